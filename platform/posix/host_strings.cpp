// POSIX half: host strings with automation-string semantics. A string is
// one block: a 32-bit byte length, the bytes, two zero bytes; its value is
// the address of the first byte.
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace klevir::plat {

HostStringValue StringAlloc(const char* bytes, uint32_t length) {
  if (length > UINT32_MAX - 8) return nullptr;
  if (ShouldFail(FaultKind::kAlloc)) return nullptr;
  char* block = static_cast<char*>(std::malloc(size_t{length} + 6));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &length, 4);
  if (bytes != nullptr) {
    std::memcpy(block + 4, bytes, length);
  } else {
    std::memset(block + 4, 0, length);
  }
  block[4 + length] = 0;
  block[5 + length] = 0;
  return block + 4;
}

uint32_t StringByteLen(HostStringValue s) {
  if (s == nullptr) return 0;
  uint32_t length;
  std::memcpy(&length, s - 4, 4);
  return length;
}

void StringFree(HostStringValue s) {
  if (s != nullptr) std::free(s - 4);
}

}  // namespace klevir::plat
