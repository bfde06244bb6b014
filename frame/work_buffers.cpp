/*
 * Hands out one of two static scratch buffers, chosen by the index's low bit.
 */
#include "frame/work_buffers.h"

namespace klevir {
namespace {
char g_work[2][kWorkBufferBytes];
}
char* TextWorkBuffer(int which) { return g_work[which & 1]; }
}  // namespace klevir
