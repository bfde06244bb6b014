// Pass one: the input cut into sorted batches in the first temporary file.
#include <cstring>

#include "sort/sort_engine.h"
#include "sort/sort_streams.h"

namespace klevir::sort {
namespace {

// Reads one batch whose first character `c` has been read. Returns the
// number of records, or -1 after a reported failure.
int32_t ReadBatch(Engine& e, int fd, int c) {
  char* area = e.areas.record_area;
  uint32_t* index = e.areas.record_index;
  Reader& r = e.reader;
  int32_t n = 0;
  uint32_t offset = 0;
  for (;;) {
    const uint32_t start = offset;
    index[n++] = start;
    // The terminator counts too: "abc" gives 4, the cell size pass two needs for it.
    int32_t length = 1;
    // End of data also ends a record, so "a\nb" and "a\nb\n" both give two records.
    while (c != 10 && c != kEndOfData) {
      if (c == kReadFailed) return -1;
      if (++length > kMaxRecordLength) {
        area[start + kTooLongShownBytes] = 0;
        SortMessage(e, "Error: Record too long:  %s ...", area + start);
        return -1;
      }
      area[offset++] = static_cast<char>(c);
      // Copy the plain bytes that follow straight from the read buffer.
      uint32_t room = static_cast<uint32_t>(kMaxRecordLength - length);
      uint32_t avail = r.fill - r.index;
      // Capping the run at the room left keeps length within kMaxRecordLength; one more byte then
      // fails the check above.
      uint32_t run = avail < room ? avail : room;
      const uint32_t k = CopyPlainBytes(r.buffer + r.index, run, area + offset, run);
      if (k > 0) {
        offset += k;
        length += static_cast<int32_t>(k);
        r.index += k;
        r.position += k;
      }
      c = ReadChar(e, fd);
    }
    area[offset++] = 0;
    if (length > e.stats.max_len) e.stats.max_len = length;
    // Tested only between records: a record starts below kBatchFullOffset and takes at most
    // kMaxRecordLength bytes with its terminator, so the area must hold the sum of both. The next
    // character stays unread for SortPassOne to fetch.
    if (n == kRecordIndexEntries || offset >= kBatchFullOffset) return n;
    c = ReadChar(e, fd);
    if (c == kReadFailed) return -1;
    if (c == kEndOfData) return n;
  }
}

// Only the index was sorted; the records are still in reading order in the area, so they are
// fetched through it.
Outcome WriteBatch(Engine& e, int fd, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const char* record = e.areas.record_area + e.areas.record_index[i];
    if (WriteRecordLine(e, fd, record, e.areas.record_area + kRecordAreaBytes, "\n", 1) !=
        Outcome::kOk)
      return Outcome::kFailed;
  }
  return Outcome::kOk;
}

}  // namespace

Outcome SortPassOne(Engine& e) {
  const int in = e.input_fd;
  const int out = e.temp[0].fd;
  SortMessage(e, "PASS ONE:");
  e.stats.max_len = 0;
  e.stats.max_depth = 0;
  e.stats.batches1 = 0;
  e.records_read = 0;
  ResetReader(e);
  ResetWriter(e);
  int32_t& batches = e.stats.batches1;
  int c = ReadChar(e, in);
  while (c != kEndOfData) {
    if (c == kReadFailed) return Outcome::kFailed;
    SortMessage(e, "PASS ONE %ld", static_cast<long>(e.records_read));
    // Stored before the limit check, so batch_start needs kMaxBatches + 1 entries.
    e.areas.batch_start[batches] = WritePos(e);
    if (++batches > kMaxBatches) {
      SortMessage(e, "Error: the file is too big. (Too many batches.)");
      return Outcome::kFailed;
    }
    int32_t n = ReadBatch(e, in, c);
    if (n < 0) return Outcome::kFailed;
    e.records_read += n;
    SortIndexRange(e, 0, n - 1);
    if (WriteBatch(e, out, n) != Outcome::kOk) return Outcome::kFailed;
    // After a batch that ended with the input, this relies on ReadChar returning kEndOfData again.
    c = ReadChar(e, in);
  }
  SortMessage(e, "PASS ONE %ld", static_cast<long>(e.records_read));
  // Closes the last batch: batch b spans batch_start[b] to batch_start[b + 1], and pass two takes
  // its mean record length from this total.
  e.areas.batch_start[batches] = WritePos(e);
  return FlushWriter(e, out);
}

}  // namespace klevir::sort
