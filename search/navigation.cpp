#include "search/navigation.h"

#include <bit>
#include <cstring>

namespace klevir {
namespace {

// Bits of the bitmap: 8 * mapBytes, at most 524,280.
int32_t MapBits(const SearchResult& result) { return int32_t{result.mapBytes} * 8; }

static_assert(std::endian::native == std::endian::little);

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

void SetCursor(SearchResult& result, int32_t bit) {
  result.matchByte = static_cast<uint16_t>(bit >> 3);
  result.matchBit = static_cast<int16_t>(bit & 7);
}

}  // namespace

int16_t NextOccurMatch(SearchResult& result, int32_t* position) {
  int32_t p = *position;
  if (p < -1 || p >= MapBits(result)) return 0;
  int32_t found = FindSetFrom(result, p + 1);
  if (found < 0) return 0;
  SetCursor(result, found);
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
  SetCursor(result, found);
  *position = found;
  return 1;
}

int32_t QMatches(const SearchResult& result) {
  int32_t count = 0;
  for (uint32_t at = 0; at < result.mapBytes; at += 8) {
    count += std::popcount(LoadWord(result.resultMap, result.mapBytes, at));
  }
  return count;
}

int32_t SetMatchNumber(const SearchResult& result, int32_t n) {
  if (n < 1) return -1;
  int32_t left = n;
  for (uint32_t at = 0; at < result.mapBytes; at += 8) {
    uint64_t w = LoadWord(result.resultMap, result.mapBytes, at);
    int c = std::popcount(w);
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
  result.matchByte = 0;
  result.matchBit = 0;
  std::memset(result.resultMap, fill != 0 ? 0xFF : 0, result.mapBytes);
}

}  // namespace klevir
