// The ordering rule and the in-memory quicksort over RecordIndex.
#include <cstring>
#include <utility>

#include "sort/sort_engine.h"
#include "sort/sort_order.h"

namespace klevir::sort {
// Successive keys, one per table; bytes of weight 0 are skipped. A record's
// end stops the comparison: when one record has ended and the other's byte
// weighs what the terminator weighs, the ended (shorter) one comes first.
int32_t CompareWeighted(const Engine& e, const uint8_t* a, const uint8_t* b) {
  for (int32_t t = 0; t < e.table_count; ++t) {
    const uint8_t* w = e.tables + t * kTableBytes;
    const uint8_t* p = a;
    const uint8_t* q = b;
    for (;;) {
      while (*p != 0 && w[*p] == 0) ++p;
      while (*q != 0 && w[*q] == 0) ++q;
      if (*p == 0 && *q == 0) break;
      int32_t d = static_cast<int32_t>(w[*p]) - static_cast<int32_t>(w[*q]);
      if (d != 0) return d;
      if (*p == 0) return -1;
      if (*q == 0) return 1;
      ++p;
      ++q;
    }
  }
  return 0;
}

namespace {

// One range at logical depth `depth`. Only the smaller part recurses; the
// larger one is taken by the loop at the next depth, so the machine stack
// stays shallow while Max-depth counts every level. keys[i] is the key of
// idx[i] and moves with it.
//
// The partition is the two-scan exchange (a left scan stops at an entry
// that belongs right of the pivot, a right scan at one that belongs left,
// the two are swapped, until the scans meet), done in the steps that
// leave the same entries in the same places without a branch on each
// comparison: with m entries belonging left, the scans meet at lo + m,
// and their swaps pair the k-th entry from the left of lo+1..lo+m that
// belongs right with the k-th entry from the right of lo+m+1..hi that
// belongs left. Every entry of the range ends up compared (and its result
// gathered) once.
template <class Cmp>
void SortRange(const Cmp& cmp, Engine& e, int32_t lo, int32_t hi, int32_t depth) {
  uint32_t* idx = e.areas.record_index;
  uint64_t* keys = e.keys;
  uint8_t* right = e.goes_right;
  while (lo != hi) {
    if (depth > e.stats.max_depth) e.stats.max_depth = depth;
    if (hi > lo + 10) {
      int32_t mid = lo + (hi - lo) / 2;
      std::swap(idx[mid], idx[lo]);
      std::swap(keys[mid], keys[lo]);
    }
    const uint32_t pivot = idx[lo];
    const uint64_t pivot_key = keys[lo];
    const bool equal_right = (depth & 3) <= 1;
    // A record goes right of the pivot when cmp > t: with t = -1 the
    // equal ones go right (cmp >= 0), with t = 0 they stay left.
    const int32_t t_right = equal_right ? -1 : 0;
    int32_t acc = 0;
    int32_t m = 0;
    for (int32_t p = lo + 1; p <= hi; ++p) {
      const int32_t r = cmp(idx[p], keys[p], pivot, pivot_key);
      acc |= r;
      const bool goes = r > t_right;
      right[p] = goes;
      m += goes ? 0 : 1;
    }
    const int32_t i = lo + m;  // the pivot's place
    int32_t movers = 0;
    for (int32_t p = lo + 1; p <= i; ++p) {
      e.left_movers[movers] = static_cast<uint16_t>(p);
      movers += right[p];
    }
    int32_t back = 0;
    for (int32_t p = hi; p > i; --p) {
      e.right_movers[back] = static_cast<uint16_t>(p);
      back += 1 - right[p];
    }
    for (int32_t k = 0; k < movers; ++k) {
      const int32_t x = e.left_movers[k];
      const int32_t y = e.right_movers[k];
      std::swap(idx[x], idx[y]);
      std::swap(keys[x], keys[y]);
    }
    const size_t moved = static_cast<size_t>(i - lo);
    std::memmove(idx + lo, idx + lo + 1, moved * sizeof(uint32_t));
    std::memmove(keys + lo, keys + lo + 1, moved * sizeof(uint64_t));
    idx[i] = pivot;
    keys[i] = pivot_key;
    if (acc == 0) return;

    bool left = lo < i - 1;
    bool right_part = i + 1 < hi;
    if (left && right_part) {
      if (i - lo < hi - i) {
        SortRange(cmp, e, lo, i - 1, depth + 1);
        lo = i + 1;
      } else {
        SortRange(cmp, e, i + 1, hi, depth + 1);
        hi = i - 1;
      }
    } else if (left) {
      hi = i - 1;
    } else if (right_part) {
      lo = i + 1;
    } else {
      return;
    }
    ++depth;
  }
}

}  // namespace

int32_t CompareRecords(const Engine& e, const char* a, const char* b) {
  if (e.table_count == 0) return CompareBytes(a, b);
  return CompareWeighted(e, reinterpret_cast<const uint8_t*>(a),
                         reinterpret_cast<const uint8_t*>(b));
}

int32_t CompareIndexed(const Engine& e, int32_t i, int32_t j) {
  int32_t r = CompareRecords(e, e.areas.record_area + e.areas.record_index[i],
                             e.areas.record_area + e.areas.record_index[j]);
  return e.settings.reverse ? -r : r;
}

void SortIndexRange(Engine& e, int32_t lo, int32_t hi) {
  WithOrder(e, [&](const auto& order) {
    uint32_t* idx = e.areas.record_index;
    for (int32_t i = lo; i <= hi; ++i) e.keys[i] = order.Key(idx[i]);
    SortRange(order, e, lo, hi, 1);
  });
}

}  // namespace klevir::sort
