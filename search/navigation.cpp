#include "search/navigation.h"

#include <bit>
#include <cstring>

namespace klevir {
namespace {

// Bits of the bitmap: 8 * mapBytes, at most 524,280.
int32_t MapBits(const SearchResult& result) { return int32_t{result.mapBytes} * 8; }

static_assert(std::endian::native == std::endian::little);

// Set bits of a word, by bit-field sums (the machine's own count is not an
// instruction every target of this library has; the library call that
// stands in for it costs more than this).
constexpr uint64_t kOnes1 = 0x5555555555555555ull;
constexpr uint64_t kOnes2 = 0x3333333333333333ull;
constexpr uint64_t kOnes4 = 0x0F0F0F0F0F0F0F0Full;
constexpr uint64_t kByteSum = 0x0101010101010101ull;

// Per byte of the word, its count of set bits (0 to 8).
constexpr uint64_t ByteCounts(uint64_t w) {
  w -= (w >> 1) & kOnes1;
  w = (w & kOnes2) + ((w >> 2) & kOnes2);
  return (w + (w >> 4)) & kOnes4;
}
constexpr int CountOnes(uint64_t w) { return static_cast<int>((ByteCounts(w) * kByteSum) >> 56); }
static_assert(CountOnes(0) == 0 && CountOnes(~uint64_t{0}) == 64 &&
              CountOnes(0x8000000000000001ull) == 2);

// Set bits of map[0, bytes): the byte counts of up to 31 words add up
// without a carry between bytes (31 * 8 < 256); four zero words in a row
// are passed over in one test.
int32_t CountMapBits(const uint8_t* map, uint32_t bytes) {
  int32_t total = 0;
  uint32_t at = 0;
  while (at + 8 <= bytes) {
    uint64_t sums = 0;
    uint32_t stop = bytes - at >= 31 * 8 ? at + 31 * 8 : at + (bytes - at) / 8 * 8;
    while (at + 32 <= stop) {
      uint64_t w[4];
      std::memcpy(w, map + at, 32);
      at += 32;
      if ((w[0] | w[1] | w[2] | w[3]) == 0) continue;
      sums += ByteCounts(w[0]) + ByteCounts(w[1]) + ByteCounts(w[2]) + ByteCounts(w[3]);
    }
    for (; at < stop; at += 8) {
      uint64_t w;
      std::memcpy(&w, map + at, 8);
      sums += ByteCounts(w);
    }
    // Bytes to 16-bit lanes, then the lanes added in the top one.
    sums = (sums & 0x00FF00FF00FF00FFull) + ((sums >> 8) & 0x00FF00FF00FF00FFull);
    total += static_cast<int32_t>((sums * 0x0001000100010001ull) >> 48);
  }
  for (; at < bytes; ++at) total += CountOnes(map[at]);
  return total;
}

// Loads up to 8 bytes of the bitmap from byte `at` (little-endian, so bit
// k of the value is bitmap bit at * 8 + k); missing bytes read as zero.
uint64_t LoadWord(const uint8_t* map, uint32_t mapBytes, uint32_t at) {
  uint64_t w = 0;
  uint32_t n = mapBytes - at < 8 ? mapBytes - at : 8;
  std::memcpy(&w, map + at, n);
  return w;
}

// The lowest set bit at or above `from`, -1 when none. 0 <= from.
int32_t FindSetFrom(const SearchResult& result, int32_t from) {
  const uint32_t bytes = result.mapBytes;
  uint32_t at = static_cast<uint32_t>(from) / 8;
  if (at >= bytes) return -1;
  uint64_t w = LoadWord(result.resultMap, bytes, at) & (~uint64_t{0} << (from % 8));
  for (;;) {
    if (w != 0) return static_cast<int32_t>(at * 8 + static_cast<uint32_t>(std::countr_zero(w)));
    at += 8;
    if (at >= bytes) return -1;
    w = LoadWord(result.resultMap, bytes, at);
  }
}

// The highest set bit below `before`, -1 when none. 0 < before <= MapBits.
int32_t FindSetBefore(const SearchResult& result, int32_t before) {
  const uint8_t* map = result.resultMap;
  int32_t last = before - 1;
  uint32_t at = static_cast<uint32_t>(last) / 8;
  uint32_t b = map[at] & ((2u << (last % 8)) - 1);
  for (;;) {
    if (b != 0) return static_cast<int32_t>(at * 8 + 31 - static_cast<uint32_t>(std::countl_zero(b)));
    while (at >= 8 && LoadWord(map, result.mapBytes, at - 8) == 0) at -= 8;  // zero words at once
    if (at == 0) return -1;
    --at;
    b = map[at];
  }
}

}  // namespace

int16_t NextOccurMatch(SearchResult& result, int32_t* position) {
  int32_t p = *position;
  if (p < -1 || p >= MapBits(result)) return 0;
  int32_t found = FindSetFrom(result, p + 1);
  if (found < 0) return 0;
  *position = found;
  return 1;
}

int32_t FirstOccurMatch(SearchResult& result, int32_t* position) {
  *position = -1;
  return NextOccurMatch(result, position) != 0 ? 1 : 0;
}

int16_t PrevOccurMatch(SearchResult& result, int32_t* position) {
  int32_t p = *position;
  if (p <= 0) return 0;
  if (p > MapBits(result)) p = MapBits(result);
  int32_t found = FindSetBefore(result, p);
  if (found < 0) return 0;
  *position = found;
  return 1;
}

int32_t QMatches(const SearchResult& result) {
  return CountMapBits(result.resultMap, result.mapBytes);
}

int32_t SetMatchNumber(const SearchResult& result, int32_t n) {
  if (n < 1) return -1;
  int32_t left = n;
  for (uint32_t at = 0; at < result.mapBytes; at += 8) {
    uint64_t w = LoadWord(result.resultMap, result.mapBytes, at);
    int c = CountOnes(w);
    if (left > c) {
      left -= c;
      continue;
    }
    for (; left > 1; --left) w &= w - 1;  // drop the lower matches
    return static_cast<int32_t>(at * 8 + static_cast<uint32_t>(std::countr_zero(w)));
  }
  return -1;
}

void SetSearchPageLow(SearchResult& result, int32_t record) {
  if (record < 0 || record >= MapBits(result)) return;
  result.resultMap[record >> 3] &= static_cast<uint8_t>(~(1u << (record & 7)));
}

int32_t QSearchPage(const SearchResult& result, int32_t record) {
  if (record < 0 || record >= MapBits(result)) return 0;
  return result.resultMap[record >> 3] & (1u << (record & 7));
}

void InsertPageAddress(SearchResult& result, int32_t record) {
  if (record < 0 || record >= MapBits(result)) return;
  result.resultMap[record >> 3] |= static_cast<uint8_t>(1u << (record & 7));
}

void MakeEmptySearch(SearchState& state, SearchFile& sf, int16_t fill) {
  FreeTermLists(state, sf.query);
  SearchResult& result = sf.result;
  std::memset(result.resultMap, fill != 0 ? 0xFF : 0, result.mapBytes);
}

}  // namespace klevir
