#include "sort/sort_streams.h"

#include "platform/platform.h"

namespace klevir::sort {
Reader g_sort_reader;
Writer g_sort_writer;

namespace {

// Reads `want` bytes (at least one block) from the file's current place
// into the buffer, from its start.
int ReadBlock(int fd, uint32_t want) {
  Reader& r = g_sort_reader;
  int32_t got = plat::LowRead(fd, r.buffer, want);
  if (got < 0) {
    SortMessage("Error: Read error %d", plat::LowErrno());
    r.fill = 0;
    r.index = 0;
    r.ended = true;
    return kReadFailed;
  }
  r.fill = static_cast<uint32_t>(got);
  r.index = 0;
  r.ended = static_cast<uint32_t>(got) < want;
  return 0;
}
}  // namespace

void ResetReader() {
  g_sort_reader.fill = 0;
  g_sort_reader.index = 0;
  g_sort_reader.position = 0;
  g_sort_reader.ended = false;
}

int RefillReader(int fd) {
  Reader& r = g_sort_reader;
  if (r.ended) return kEndOfData;
  if (ReadBlock(fd, kReadBufferBytes) != 0) return kReadFailed;
  return r.fill == 0 ? kEndOfData : 0;
}

int SeekRead(int fd, uint32_t offset, uint32_t expect) {
  Reader& r = g_sort_reader;
  uint32_t base = offset - offset % kBlockBytes;
  uint32_t want = offset % kBlockBytes + expect;
  want = (want + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
  if (want < kBlockBytes) want = kBlockBytes;
  if (want > kReadBufferBytes) want = kReadBufferBytes;
  if (plat::LowSeek(fd, static_cast<int32_t>(base)) < 0) {
    SortMessage("Error: Read error %d", plat::LowErrno());
    r.fill = r.index = 0;
    r.ended = true;
    return kReadFailed;
  }
  if (ReadBlock(fd, want) != 0) return kReadFailed;
  r.position = offset;
  r.index = offset % kBlockBytes;
  if (r.index > r.fill) {  // the offset lies past the file's end
    r.index = r.fill;
    r.ended = true;
  }
  return 0;
}

void ResetWriter() {
  g_sort_writer.fill = 0;
  g_sort_writer.position = 0;
}

namespace {
int WriteAll(int fd, const char* bytes, uint32_t n) {
  while (n > 0) {
    int32_t put = plat::LowWrite(fd, bytes, n);
    if (put <= 0) {
      SortMessage("Error: Write error %d", plat::LowErrno());
      return 1;
    }
    bytes += put;
    n -= static_cast<uint32_t>(put);
  }
  return 0;
}
}  // namespace

int DrainWriter(int fd) {
  uint32_t n = g_sort_writer.fill;
  g_sort_writer.fill = 0;
  return WriteAll(fd, g_sort_writer.buffer, n);
}

int FlushWriter(int fd) {
  if (g_sort_writer.fill == 0) return 0;
  return DrainWriter(fd);
}

}  // namespace klevir::sort
