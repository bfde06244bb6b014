// The scan for the end of a piece of a line: the first of a few control
// bytes (all below 32) in a run of text bytes. The word list reader looks
// for the end of a line's word, the sort for the end of a record.
#ifndef KLEVIR_FRAME_BYTE_SCAN_H_
#define KLEVIR_FRAME_BYTE_SCAN_H_

#include <bit>
#include <cstdint>
#include <cstring>

namespace klevir {

// The index of the first byte of src[0, n) that is one of kStops, or n.
// Reads nothing outside src[0, n).
//
// Eight bytes at a time: the lowest flag of (x - 32s) & ~x & highs marks
// exactly the first byte below 32 (higher flags may be false). A candidate
// that is none of the stop bytes (another control byte) resumes the scan
// just after it. The tail, and every byte on a big-endian machine, goes one
// by one.
template <uint8_t... kStops>
inline uint32_t FindStopByte(const uint8_t* src, uint32_t n) {
  static_assert(sizeof...(kStops) > 0 && ((kStops < 32) && ...),
                "the word scan finds bytes below 32 only");
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  auto is_stop = [](uint8_t c) { return ((c == kStops) || ...); };
  uint32_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (k + 8 <= n) {
      uint64_t x;
      std::memcpy(&x, src + k, 8);
      const uint64_t low = (x - kOnes * 32) & ~x & kHighs;
      if (low == 0) {
        k += 8;
        continue;
      }
      const uint32_t at = k + static_cast<uint32_t>(std::countr_zero(low) >> 3);
      if (is_stop(src[at])) return at;
      k = at + 1;
    }
  }
  while (k < n && !is_stop(src[k])) ++k;
  return k;
}

}  // namespace klevir

#endif  // KLEVIR_FRAME_BYTE_SCAN_H_
