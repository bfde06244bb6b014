// Passes two and three: k-way merges with L records of lookahead per way.
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "sort/sort_engine.h"
#include "sort/sort_order.h"
#include "sort/sort_streams.h"

namespace klevir::sort {
namespace {

// A temporary file that ends inside a record, or a record longer than its
// cell, can only be damaged: the pass ends with a read error.
void ReportDamaged(const Engine& e) { SortMessage(e, "Error: Read error %d", EIO); }

// Loads the next records of batch b (ending at `end`) into the cells of
// slot w, from `from`. kFailed after a reported failure.
Outcome LoadWay(Engine& e, int fd, int32_t b, int32_t w, uint32_t from, uint32_t end) {
  const uint32_t cell = e.cell;
  const uint32_t lookahead = static_cast<uint32_t>(e.stats.lookahead);
  uint32_t& count = e.areas.lookahead_count[b];
  count = 0;
  if (from < end) {
    const uint32_t guess = e.way_bytes != 0 ? e.way_bytes : e.slot;
    uint32_t expect = end - from < guess ? end - from : guess;
    if (SeekRead(e, fd, from, expect) != 0) return Outcome::kFailed;
  } else {
    e.areas.batch_next_pos[b] = from;
    return Outcome::kOk;
  }
  Reader& r = e.reader;
  char* dst = e.areas.record_area + static_cast<size_t>(w) * e.slot;
  while (count < lookahead && ReadPos(e) < end) {
    ++count;
    uint32_t used = 0;
    for (;;) {
      // Plain bytes straight from the buffer, up to the line feed or an
      // unusual byte (13, 26), which ReadChar then takes.
      const uint32_t k =
          CopyPlainBytes(r.buffer + r.index, r.fill - r.index, dst + used, cell - used);
      if (k > 0) {
        if (used + k >= cell) {
          ReportDamaged(e);
          return Outcome::kFailed;
        }
        used += k;
        r.index += k;
        r.position += k;
      }
      int c = ReadChar(e, fd);
      if (c == 10) break;
      if (c == kReadFailed) return Outcome::kFailed;
      if (c == kEndOfData || used + 1 >= cell) {
        ReportDamaged(e);
        return Outcome::kFailed;
      }
      dst[used++] = static_cast<char>(c);
    }
    dst[used] = 0;
    dst += cell;
  }
  e.areas.batch_next_pos[b] = ReadPos(e);
  return Outcome::kOk;
}

// Moves the head in entry 0 before the first of heads 1..a-1 that is not
// smaller than it. Heads 1..a-1 are in order, so a binary search finds the
// place of the linear scan; the common case, the same way going on, costs
// one comparison. keys[h] is the key of head h and moves with it.
template <class Cmp>
inline void InsertHeadWith(const Cmp& cmp, uint32_t* idx, uint64_t* keys, int32_t a) {
  if (a <= 1) return;
  const uint32_t head = idx[0];
  const uint64_t key = keys[0];
  if (cmp(head, key, idx[1], keys[1]) <= 0) return;
  // The place lies in [base, base + n]; each step halves n without a
  // branch on the comparison's outcome.
  int32_t base = 2;
  int32_t n = a - 2;
  while (n > 1) {
    const int32_t half = n / 2;
    const int32_t m = base + half - 1;
    base += cmp(head, key, idx[m], keys[m]) > 0 ? half : 0;
    n -= half;
  }
  if (n == 1) base += cmp(head, key, idx[base], keys[base]) > 0 ? 1 : 0;
  std::memmove(idx, idx + 1, static_cast<size_t>(base - 1) * sizeof(uint32_t));
  std::memmove(keys, keys + 1, static_cast<size_t>(base - 1) * sizeof(uint64_t));
  idx[base - 1] = head;
  keys[base - 1] = key;
}

}  // namespace

void InsertHead(Engine& e, int32_t a) {
  WithOrder(e, [&](const auto& order) {
    for (int32_t h = 0; h < a; ++h) e.keys[h] = order.Key(e.areas.record_index[h]);
    InsertHeadWith(order, e.areas.record_index, e.keys, a);
  });
}

namespace {

Outcome WritePending(Engine& e, int fd) {
  if (e.settings.count) {
    char prefix[24];
    int n = std::snprintf(prefix, sizeof prefix, "%8ld: ", static_cast<long>(e.group_size));
    if (WriteBytes(e, fd, prefix, static_cast<size_t>(n)) != Outcome::kOk)
      return Outcome::kFailed;
  }
  return WriteLine(e, fd, e.pending, std::strlen(e.pending), "\r\n", 2);
}

Outcome EmitRecord(Engine& e, int fd, const char* record) {
  if (!e.settings.unique) {
    return WriteRecordLine(e, fd, record, e.areas.record_area + kRecordAreaBytes, "\r\n", 2);
  }
  if (e.first_record) {
    e.first_record = false;
  } else if (CompareRecords(e, record, e.pending) != 0) {
    if (WritePending(e, fd) != Outcome::kOk) return Outcome::kFailed;
  } else {
    ++e.group_size;
    return Outcome::kOk;
  }
  size_t n = std::strlen(record);
  if (n > sizeof e.pending - 1) n = sizeof e.pending - 1;  // a cell never holds more
  std::memcpy(e.pending, record, n);
  e.pending[n] = 0;
  e.group_size = 1;
  return Outcome::kOk;
}

// Merges the batches first..first+a-1 of `src` (bounds in `bounds`) into
// `dst`, pass three's output when `to_output`.
template <class Cmp>
Outcome MergeWaysWith(Engine& e, const Cmp& cmp, int src, int dst, const uint32_t* bounds,
                         int32_t first, int32_t a, bool to_output, const char* progress) {
  uint32_t* idx = e.areas.record_index;
  uint64_t* keys = e.keys;
  const uint32_t slot = e.slot;
  for (int32_t w = 0; w < a; ++w) {
    idx[w] = static_cast<uint32_t>(w) * slot;
    int32_t b = first + w;
    if (LoadWay(e, src, b, w, bounds[b], bounds[b + 1]) != Outcome::kOk)
      return Outcome::kFailed;
  }
  SortIndexRange(e, 0, a - 1);
  while (a > 0) {
    if (e.records_merged % kProgressEvery == 0) {
      SortMessage(e, progress, static_cast<long>(e.records_merged));
    }
    const char* record = e.areas.record_area + idx[0];
    if (to_output) {
      if (EmitRecord(e, dst, record) != Outcome::kOk) return Outcome::kFailed;
    } else {
      if (WriteRecordLine(e, dst, record, e.areas.record_area + kRecordAreaBytes, "\n", 1) !=
          Outcome::kOk)
        return Outcome::kFailed;
    }
    int32_t w = static_cast<int32_t>(idx[0] / slot);
    int32_t b = first + w;
    if (--e.areas.lookahead_count[b] > 0) {
      idx[0] += e.cell;
      keys[0] = cmp.Key(idx[0]);
      InsertHeadWith(cmp, idx, keys, a);
    } else {
      if (LoadWay(e, src, b, w, e.areas.batch_next_pos[b], bounds[b + 1]) != Outcome::kOk)
        return Outcome::kFailed;
      if (e.areas.lookahead_count[b] > 0) {
        idx[0] = static_cast<uint32_t>(w) * slot;
        keys[0] = cmp.Key(idx[0]);
        InsertHeadWith(cmp, idx, keys, a);
      } else {
        std::memmove(idx, idx + 1, static_cast<size_t>(a - 1) * sizeof(uint32_t));
        std::memmove(keys, keys + 1, static_cast<size_t>(a - 1) * sizeof(uint64_t));
        --a;
      }
    }
    ++e.records_merged;
  }
  return Outcome::kOk;
}

Outcome MergeWays(Engine& e, int src, int dst, const uint32_t* bounds, int32_t first,
                     int32_t a, bool to_output, const char* progress) {
  return WithOrder(e, [&](const auto& order) {
    return MergeWaysWith(e, order, src, dst, bounds, first, a, to_output, progress);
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

Outcome SortPassTwo(Engine& e) {
  const int src = e.temp[0].fd;
  const int dst = e.temp[1].fd;
  ResetReader(e);
  ResetWriter(e);
  int32_t k = 0;
  LookaheadFigures(e.stats.batches1, e.stats.max_len, &k, &e.stats.lookahead);
  e.ways = k;
  e.cell = static_cast<uint32_t>(e.stats.max_len);
  e.slot = static_cast<uint32_t>(e.stats.lookahead) * e.cell;
  // Cells are as long as the longest record; a way's reload reads about
  // what L records of the average length take, an eighth more, so that
  // most reloads need one read and few read much more than they use.
  const uint64_t records = e.records_read > 0 ? static_cast<uint64_t>(e.records_read) : 1;
  const uint64_t mean = (e.areas.batch_start[e.stats.batches1] + records - 1) / records;
  const uint64_t way = static_cast<uint64_t>(e.stats.lookahead) * mean;
  e.way_bytes = static_cast<uint32_t>(std::min<uint64_t>(e.slot, way + way / 8 + 64));
  if (e.stats.lookahead == 0) {
    SortMessage(e, "Error: the file is too big. (Lookahead = 0)");
    return Outcome::kFailed;
  }
  SortMessage(e, "PASS TWO:");
  e.records_merged = 0;
  int32_t g = 0;
  for (int32_t first = 0; first < e.stats.batches1;) {
    e.group_start[g++] = WritePos(e);
    int32_t last = first + k < e.stats.batches1 ? first + k : e.stats.batches1;
    if (MergeWays(e, src, dst, e.areas.batch_start, first, last - first, false,
                  "PASS TWO  %ld") != Outcome::kOk)
      return Outcome::kFailed;
    first = last;
  }
  e.group_start[g] = WritePos(e);
  e.stats.batches2 = g;
  SortMessage(e, "PASS TWO  %ld", static_cast<long>(e.records_merged));
  return FlushWriter(e, dst);
}

Outcome SortPassThree(Engine& e) {
  const int src = e.temp[1].fd;
  const int dst = e.output_fd;
  SortMessage(e, "PASS THREE:");
  ResetReader(e);
  ResetWriter(e);
  e.records_merged = 0;
  if (MergeWays(e, src, dst, e.group_start, 0, e.stats.batches2, true, "PASS THREE  %ld") !=
      Outcome::kOk)
    return Outcome::kFailed;
  SortMessage(e, "PASS THREE  %ld", static_cast<long>(e.records_merged));
  if (e.settings.unique && !e.first_record && WritePending(e, dst) != Outcome::kOk)
    return Outcome::kFailed;
  return FlushWriter(e, dst);
}

}  // namespace klevir::sort
