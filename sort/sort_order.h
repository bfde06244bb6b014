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

// The first eight bytes of the record at `record` (inside one block ending
// at `limit`) as a big-endian number, the bytes from its terminator on
// taken as 0: two records whose keys differ compare bytewise as their keys
// do; equal keys whose last byte is 0 mean equal records (both ended in
// the first eight bytes); otherwise the records agree in eight bytes that
// are not their ends.
inline uint64_t PrefixKey(const char* record, const char* limit) {
  uint64_t x = 0;
  if (limit - record >= 8) {
    std::memcpy(&x, record, 8);
  } else {
    for (int k = 0; k < limit - record; ++k)
      x |= static_cast<uint64_t>(static_cast<uint8_t>(record[k])) << (8 * k);
  }
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    // The lowest flag marks the first byte 0 exactly; keep the bytes before.
    const uint64_t zero = (x - kOnes) & ~x & kHighs;
    if (zero != 0) x &= ((zero & (~zero + 1)) >> 7) - 1;
#if defined(__GNUC__)
    return __builtin_bswap64(x);
#else
    uint64_t key = 0;
    for (int k = 0; k < 8; ++k) key = key << 8 | ((x >> (8 * k)) & 0xFF);
    return key;
#endif
  } else {
    uint64_t key = 0;
    for (int k = 0; k < 8; ++k) {
      const uint64_t byte = (x >> (8 * k)) & 0xFF;
      if (byte == 0) break;
      key |= byte << (56 - 8 * k);
    }
    return key;
  }
}

// Two records whose first eight bytes agree and end neither: compared from
// the ninth byte on (by the sign). Kept out of line, so that the hot loops
// that call it stay small.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
inline int32_t CompareAfterKeys(const char* a, const char* b, const char* limit) {
  return CompareBytesWithin(a + 8, b + 8, limit);
}

// Orders two offsets into RecordArea as CompareIndexed does (by the sign).
// The hot loops keep a key per offset (Key): compared with it, records
// are read only when their first eight bytes agree. Under sort tables the
// key is 0 and the records are always read.
template <bool kTables, bool kReverse>
struct Order {
  const Engine& e;
  const char* area;
  uint64_t Key(uint32_t x) const {
    if constexpr (kTables) {
      return 0;
    } else {
      return PrefixKey(area + x, area + kRecordAreaBytes);
    }
  }
  int32_t operator()(uint32_t x, uint32_t y) const {
    const char* a = area + x;
    const char* b = area + y;
    int32_t r = kTables ? CompareWeighted(e, reinterpret_cast<const uint8_t*>(a),
                                          reinterpret_cast<const uint8_t*>(b))
                        : CompareBytesWithin(a, b, area + kRecordAreaBytes);
    return kReverse ? -r : r;
  }
  // The same order, given the keys of both offsets.
  int32_t operator()(uint32_t x, uint64_t kx, uint32_t y, uint64_t ky) const {
    if constexpr (kTables) {
      return (*this)(x, y);
    } else {
      int32_t r = (kx > ky) - (kx < ky);
      if (r == 0 && (kx & 0xFF) != 0) [[unlikely]] {
        r = CompareAfterKeys(area + x, area + y, area + kRecordAreaBytes);
      }
      return kReverse ? -r : r;
    }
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
