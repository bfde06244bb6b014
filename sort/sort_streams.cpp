/*
 * Moves bytes between files and the engine's two buffers. RefillReader loads sequentially and
 * SeekRead from an offset, both through ReadInto, while DrainWriter and FlushWriter empty the
 * write buffer through WriteAll. One reader and one writer serve whichever descriptor is passed
 * in, so call ResetReader or SeekRead before reading another file, and flush held output before
 * writing to another.
 */
#include "sort/sort_streams.h"

#include "platform/platform.h"

namespace klevir::sort {
namespace {

// Reads up to `want` bytes from the file's current place into the buffer
// from `from` on. Returns the count (0 at the end of the file), or
// kReadFailed after reporting it.
int32_t ReadInto(Engine& e, int fd, uint32_t from, uint32_t want) {
  Reader& r = e.reader;
  int32_t got = plat::LowRead(fd, r.buffer + from, want);
  if (got < 0) {
    SortMessage(e, "Error: Read error %d", plat::LowErrno());
    // Leaves the buffer empty and ended, so a later RefillReader returns kEndOfData without trying
    // the file again.
    r.fill = 0;
    r.index = 0;
    r.ended = true;
    return kReadFailed;
  }
  return got;
}
}  // namespace

void ResetReader(Engine& e) {
  e.reader.fill = 0;
  e.reader.index = 0;
  e.reader.position = 0;
  e.reader.refill = kReadBufferBytes;
  e.reader.ended = false;
}

int RefillReader(Engine& e, int fd) {
  Reader& r = e.reader;
  if (r.ended) return kEndOfData;
  int32_t got = ReadInto(e, fd, 0, r.refill);
  if (got == kReadFailed) return kReadFailed;
  r.fill = static_cast<uint32_t>(got);
  r.index = 0;
  if (got == 0) {
    r.ended = true;
    return kEndOfData;
  }
  return 0;
}

int SeekRead(Engine& e, int fd, uint32_t offset, uint32_t expect) {
  Reader& r = e.reader;
  // A read of no bytes would return 0 and pass for the end of the file, so at least 1 is asked
  // for.
  uint32_t want = expect < 1 ? 1 : expect;
  if (want > kReadBufferBytes) want = kReadBufferBytes;
  if (plat::LowSeek(fd, static_cast<int32_t>(offset)) < 0) {
    SortMessage(e, "Error: Read error %d", plat::LowErrno());
    r.fill = r.index = 0;
    r.ended = true;
    return kReadFailed;
  }
  r.fill = 0;
  r.index = 0;
  r.ended = false;
  r.refill = want;
  r.position = offset;
  int32_t got = ReadInto(e, fd, 0, want);
  if (got == kReadFailed) return kReadFailed;
  r.fill = static_cast<uint32_t>(got);
  if (got == 0) r.ended = true;  // the offset lies at or past the file's end
  return 0;
}

void ResetWriter(Engine& e) {
  e.writer.fill = 0;
  e.writer.position = 0;
}

namespace {
Outcome WriteAll(const Engine& e, int fd, const char* bytes, uint32_t n) {
  while (n > 0) {
    int32_t put = plat::LowWrite(fd, bytes, n);
    // Without the zero case, a write that moves nothing would repeat forever.
    if (put <= 0) {
      SortMessage(e, "Error: Write error %d", plat::LowErrno());
      return Outcome::kFailed;
    }
    bytes += put;
    n -= static_cast<uint32_t>(put);
  }
  return Outcome::kOk;
}
}  // namespace

Outcome DrainWriter(Engine& e, int fd) {
  uint32_t n = e.writer.fill;
  // Emptied before writing, so bytes lost in a failed write are not sent again by a later flush.
  e.writer.fill = 0;
  return WriteAll(e, fd, e.writer.buffer, n);
}

Outcome FlushWriter(Engine& e, int fd) {
  if (e.writer.fill == 0) return Outcome::kOk;
  return DrainWriter(e, fd);
}

}  // namespace klevir::sort
