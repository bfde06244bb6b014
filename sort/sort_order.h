// The ordering of records inside the engine's hot loops: the comparison of
// CompareRecords and CompareIndexed as an inlined function object, one
// instance per combination of sort tables and the reverse flag.
#ifndef KLEVIR_SORT_SORT_ORDER_H_
#define KLEVIR_SORT_SORT_ORDER_H_

#include <bit>
#include <cstdint>
#include <cstring>

#include "sort/sort_engine.h"

namespace klevir::sort {

// Byte by byte, unsigned; -1, 0 or 1.
inline int32_t CompareBytes(const char* a, const char* b) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* q = reinterpret_cast<const uint8_t*>(b);
  while (*p == *q && *p != 0) {
    ++p;
    ++q;
  }
  return (*p > *q) - (*p < *q);
}

// As CompareBytes for two records inside one block that ends at `limit`,
// but only the sign tells (the difference of the deciding bytes): eight
// bytes at a time while both records have eight bytes of the block ahead
// (bytes past a terminator are read but never decide).
inline int32_t CompareBytesWithin(const char* a, const char* b, const char* limit) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    while (limit - a >= 8 && limit - b >= 8) {
      uint64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      // The lowest flagged byte is the first that differs or ends a.
      uint64_t stop = (x ^ y) | ((x - kOnes) & ~x & kHighs);
      if (stop != 0) {
        int shift = std::countr_zero(stop) & ~7;
        uint32_t p = static_cast<uint32_t>(x >> shift) & 0xFF;
        uint32_t q = static_cast<uint32_t>(y >> shift) & 0xFF;
        return static_cast<int32_t>(p) - static_cast<int32_t>(q);
      }
      a += 8;
      b += 8;
    }
  }
  return CompareBytes(a, b);
}

// Under the loaded sort tables (at least one).
int32_t CompareWeighted(const Engine& e, const uint8_t* a, const uint8_t* b);

// Orders two offsets into RecordArea as CompareIndexed does (by the sign).
template <bool kTables, bool kReverse>
struct Order {
  const Engine& e;
  const char* area;
  int32_t operator()(uint32_t x, uint32_t y) const {
    const char* a = area + x;
    const char* b = area + y;
    int32_t r = kTables ? CompareWeighted(e, reinterpret_cast<const uint8_t*>(a),
                                          reinterpret_cast<const uint8_t*>(b))
                        : CompareBytesWithin(a, b, area + kRecordAreaBytes);
    return kReverse ? -r : r;
  }
};

// Calls body(order) with the Order of the current run.
template <class Body>
auto WithOrder(const Engine& e, Body&& body) {
  const char* area = e.areas.record_area;
  if (e.table_count > 0) {
    if (e.settings.reverse) return body(Order<true, true>{e, area});
    return body(Order<true, false>{e, area});
  }
  if (e.settings.reverse) return body(Order<false, true>{e, area});
  return body(Order<false, false>{e, area});
}

}  // namespace klevir::sort

#endif  // KLEVIR_SORT_SORT_ORDER_H_
