// The ordering rule and the in-memory quicksort over RecordIndex.
#include <cstring>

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
// stays shallow while Max-depth counts every level.
template <class Cmp>
void SortRange(const Cmp& cmp, uint32_t* idx, int32_t lo, int32_t hi, int32_t depth,
               int32_t* max_depth) {
  while (lo != hi) {
    if (depth > *max_depth) *max_depth = depth;
    if (hi > lo + 10) {
      int32_t mid = lo + (hi - lo) / 2;
      uint32_t t = idx[mid];
      idx[mid] = idx[lo];
      idx[lo] = t;
    }
    const uint32_t pivot = idx[lo];
    const bool equal_right = (depth & 3) <= 1;
    // A record goes right of the pivot when cmp > t: with t = -1 the
    // equal ones go right (cmp >= 0), with t = 0 they stay left.
    const int32_t t_right = equal_right ? -1 : 0;
    int32_t i = lo + 1;
    int32_t j = hi;
    int32_t acc = 0;
    if (i != j) {
      for (;;) {
        while (i < j) {
          int32_t r = cmp(idx[i], pivot);
          if (r > t_right) break;
          acc |= r;
          ++i;
        }
        while (i < j) {
          int32_t r = cmp(idx[j], pivot);
          if (r <= t_right) break;
          acc |= r;
          --j;
        }
        if (i == j) break;
        uint32_t t = idx[i];
        idx[i] = idx[j];
        idx[j] = t;
      }
    }
    int32_t r = cmp(idx[i], pivot);
    acc |= r;
    if (r > t_right) --i;
    std::memmove(idx + lo, idx + lo + 1, static_cast<size_t>(i - lo) * sizeof(uint32_t));
    idx[i] = pivot;
    if (acc == 0) return;

    bool left = lo < i - 1;
    bool right = i + 1 < hi;
    if (left && right) {
      if (i - lo < hi - i) {
        SortRange(cmp, idx, lo, i - 1, depth + 1, max_depth);
        lo = i + 1;
      } else {
        SortRange(cmp, idx, i + 1, hi, depth + 1, max_depth);
        hi = i - 1;
      }
    } else if (left) {
      hi = i - 1;
    } else if (right) {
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
    SortRange(order, e.areas.record_index, lo, hi, 1, &e.stats.max_depth);
  });
}

}  // namespace klevir::sort
