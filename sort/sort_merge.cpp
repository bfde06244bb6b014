// Passes two and three: k-way merges with L records of lookahead per way.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sort/sort_engine.h"
#include "sort/sort_order.h"
#include "sort/sort_streams.h"

namespace klevir::sort {
namespace {

// A temporary file that ends inside a record, or a record longer than its
// cell, can only be damaged: the pass ends with a read error.
void ReportDamaged() { SortMessage("Error: Read error %d", EIO); }

// Loads the next records of batch b (ending at `end`) into the cells of
// slot w, from `from`. 0, or 1 after a reported failure.
int LoadWay(int fd, int32_t b, int32_t w, uint32_t from, uint32_t end) {
  Engine& e = TheEngine();
  const uint32_t cell = e.cell;
  const uint32_t lookahead = static_cast<uint32_t>(e.stats.lookahead);
  uint32_t& count = e.areas.lookahead_count[b];
  count = 0;
  if (from < end) {
    uint32_t expect = end - from < e.slot ? end - from : e.slot;
    if (SeekRead(fd, from, expect) != 0) return 1;
  } else {
    e.areas.batch_next_pos[b] = from;
    return 0;
  }
  Reader& r = TheReader();
  char* dst = e.areas.record_area + static_cast<size_t>(w) * e.slot;
  while (count < lookahead && ReadPos() < end) {
    ++count;
    uint32_t used = 0;
    for (;;) {
      // Plain bytes straight from the buffer, up to the line feed or an
      // unusual byte (13, 26), which ReadChar then takes.
      const uint8_t* src = r.buffer + r.index;
      const uint32_t k = FindStopByte(src, r.fill - r.index);
      if (k > 0) {
        if (used + k >= cell) {
          ReportDamaged();
          return 1;
        }
        std::memcpy(dst + used, src, k);
        used += k;
        r.index += k;
        r.position += k;
      }
      int c = ReadChar(fd);
      if (c == 10) break;
      if (c == kReadFailed) return 1;
      if (c == kEndOfData || used + 1 >= cell) {
        ReportDamaged();
        return 1;
      }
      dst[used++] = static_cast<char>(c);
    }
    dst[used] = 0;
    dst += cell;
  }
  e.areas.batch_next_pos[b] = ReadPos();
  return 0;
}

// Moves the head in entry 0 before the first of heads 1..a-1 that is not
// smaller than it. Heads 1..a-1 are in order, so a binary search finds the
// place of the linear scan; the common case, the same way going on, costs
// one comparison.
template <class Cmp>
inline void InsertHeadWith(const Cmp& cmp, uint32_t* idx, int32_t a) {
  if (a <= 1) return;
  const uint32_t head = idx[0];
  if (cmp(head, idx[1]) <= 0) return;
  int32_t lo = 2;
  int32_t hi = a;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (cmp(head, idx[mid]) <= 0) hi = mid;
    else lo = mid + 1;
  }
  std::memmove(idx, idx + 1, static_cast<size_t>(lo - 1) * sizeof(uint32_t));
  idx[lo - 1] = head;
}

}  // namespace

void InsertHead(int32_t a) {
  WithOrder([&](const auto& order) { InsertHeadWith(order, TheEngine().areas.record_index, a); });
}

namespace {

int WritePending(int fd) {
  Engine& e = TheEngine();
  if (e.settings.count != 0) {
    char prefix[24];
    int n = std::snprintf(prefix, sizeof prefix, "%8ld: ", static_cast<long>(e.group_size));
    if (WriteBytes(fd, prefix, static_cast<size_t>(n)) != 0) return 1;
  }
  return WriteLine(fd, e.pending, "\r\n", 2);
}

int EmitRecord(int fd, const char* record) {
  Engine& e = TheEngine();
  if (e.settings.unique == 0) {
    return WriteLine(fd, record, "\r\n", 2);
  }
  if (e.first_record) {
    e.first_record = false;
  } else if (CompareRecords(record, e.pending) != 0) {
    if (WritePending(fd) != 0) return 1;
  } else {
    ++e.group_size;
    return 0;
  }
  size_t n = std::strlen(record);
  if (n > sizeof e.pending - 1) n = sizeof e.pending - 1;  // a cell never holds more
  std::memcpy(e.pending, record, n);
  e.pending[n] = 0;
  e.group_size = 1;
  return 0;
}

// Merges the batches first..first+a-1 of `src` (bounds in `bounds`) into
// `dst`, pass three's output when `to_output`.
template <class Cmp>
int MergeWaysWith(const Cmp& cmp, int src, int dst, const uint32_t* bounds, int32_t first,
                  int32_t a, bool to_output, const char* progress) {
  Engine& e = TheEngine();
  uint32_t* idx = e.areas.record_index;
  const uint32_t slot = e.slot;
  for (int32_t w = 0; w < a; ++w) {
    idx[w] = static_cast<uint32_t>(w) * slot;
    int32_t b = first + w;
    if (LoadWay(src, b, w, bounds[b], bounds[b + 1]) != 0) return 1;
  }
  SortIndexRange(0, a - 1);
  while (a > 0) {
    if (e.records_merged % kProgressEvery == 0) {
      SortMessage(progress, static_cast<long>(e.records_merged));
    }
    const char* record = e.areas.record_area + idx[0];
    if (to_output) {
      if (EmitRecord(dst, record) != 0) return 1;
    } else {
      if (WriteLine(dst, record, "\n", 1) != 0) return 1;
    }
    int32_t w = static_cast<int32_t>(idx[0] / slot);
    int32_t b = first + w;
    if (--e.areas.lookahead_count[b] > 0) {
      idx[0] += e.cell;
      InsertHeadWith(cmp, idx, a);
    } else {
      if (LoadWay(src, b, w, e.areas.batch_next_pos[b], bounds[b + 1]) != 0) return 1;
      if (e.areas.lookahead_count[b] > 0) {
        idx[0] = static_cast<uint32_t>(w) * slot;
        InsertHeadWith(cmp, idx, a);
      } else {
        std::memmove(idx, idx + 1, static_cast<size_t>(a - 1) * sizeof(uint32_t));
        --a;
      }
    }
    ++e.records_merged;
  }
  return 0;
}

int MergeWays(int src, int dst, const uint32_t* bounds, int32_t first, int32_t a, bool to_output,
              const char* progress) {
  return WithOrder([&](const auto& order) {
    return MergeWaysWith(order, src, dst, bounds, first, a, to_output, progress);
  });
}

}  // namespace

void LookaheadFigures(int32_t batches, int32_t cell, int32_t* ways, int32_t* lookahead) {
  int32_t k = 1;
  while (k * k < batches) ++k;
  int64_t per_way = static_cast<int64_t>(cell) * k;
  *ways = k;
  if (per_way <= 0) *lookahead = 0;  // no records: nothing to merge
  else if (per_way == 1) *lookahead = kLookaheadForOneByteCells;
  else *lookahead = static_cast<int32_t>(kRecordAreaBytes / per_way);
}

int SortPassTwo() {
  Engine& e = TheEngine();
  const int src = e.temp[0].fd;
  const int dst = e.temp[1].fd;
  ResetReader();
  ResetWriter();
  int32_t k = 0;
  LookaheadFigures(e.stats.batches1, e.stats.max_len, &k, &e.stats.lookahead);
  e.ways = k;
  e.cell = static_cast<uint32_t>(e.stats.max_len);
  e.slot = static_cast<uint32_t>(e.stats.lookahead) * e.cell;
  if (e.stats.lookahead == 0) {
    SortMessage("Error: the file is too big. (Lookahead = 0)");
    return 1;
  }
  SortMessage("PASS TWO:");
  e.records_merged = 0;
  int32_t g = 0;
  for (int32_t first = 0; first < e.stats.batches1;) {
    e.group_start[g++] = WritePos();
    int32_t last = first + k < e.stats.batches1 ? first + k : e.stats.batches1;
    if (MergeWays(src, dst, e.areas.batch_start, first, last - first, false, "PASS TWO  %ld") != 0)
      return 1;
    first = last;
  }
  e.group_start[g] = WritePos();
  e.stats.batches2 = g;
  SortMessage("PASS TWO  %ld", static_cast<long>(e.records_merged));
  return FlushWriter(dst) != 0 ? 1 : 0;
}

int SortPassThree() {
  Engine& e = TheEngine();
  const int src = e.temp[1].fd;
  const int dst = e.output_fd;
  SortMessage("PASS THREE:");
  ResetReader();
  ResetWriter();
  e.records_merged = 0;
  if (MergeWays(src, dst, e.group_start, 0, e.stats.batches2, true, "PASS THREE  %ld") != 0)
    return 1;
  SortMessage("PASS THREE  %ld", static_cast<long>(e.records_merged));
  if (e.settings.unique != 0 && !e.first_record && WritePending(dst) != 0) return 1;
  return FlushWriter(dst) != 0 ? 1 : 0;
}

}  // namespace klevir::sort
