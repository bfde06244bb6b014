// The two text work buffers. Tagged indexing, the markup exports and the
// host utilities use them as scratch within one call; nothing in them
// outlives the call. The library context owns the one pair.
#ifndef KLEVIR_FRAME_WORK_BUFFERS_H_
#define KLEVIR_FRAME_WORK_BUFFERS_H_

#include <cstddef>

namespace klevir {

inline constexpr size_t kWorkBufferBytes = 30016;
inline constexpr size_t kWorkTextBytes = 30000;  // what callers use of each
inline constexpr size_t kHostTextLimit = kWorkTextBytes - 1;  // 29999 bytes of a host string

struct TextBuffers {
  char work[2][kWorkBufferBytes];
};

// which = 0 or 1.
inline char* TextWorkBuffer(TextBuffers& buffers, int which) { return buffers.work[which & 1]; }

}  // namespace klevir

#endif  // KLEVIR_FRAME_WORK_BUFFERS_H_
