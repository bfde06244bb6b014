// The engine's one buffered reader and one buffered writer.
//
// Reader: hands out the bytes of one file; a carriage return (13) is
// dropped, a byte 26 reads as the end of the data for that one call. The
// end met by a read that delivers fewer bytes than it asked for lasts: every
// later call returns it again until the next SeekRead or ResetReader.
// Reads are block aligned (1024); sequential reads ask for the whole
// buffer, SeekRead for what the caller says it will need, so a merge way
// is reloaded with one read. On regular files the bytes handed out are
// those of 1024-byte reads.
//
// Writer: collects bytes and writes them in large blocks; the position
// counts every byte passed since ResetWriter. A write that moves fewer
// bytes than asked is retried; one that moves nothing is a write error.
#ifndef KLEVIR_SORT_SORT_STREAMS_H_
#define KLEVIR_SORT_SORT_STREAMS_H_

#include <bit>
#include <cstdint>
#include <cstring>

#include "frame/byte_scan.h"
#include "sort/sort_engine.h"

namespace klevir::sort {

inline constexpr uint32_t kBlockBytes = 1024;
inline constexpr uint32_t kReadBufferBytes = 64 * 1024;
inline constexpr uint32_t kWriteBufferBytes = 64 * 1024;

struct Reader {
  uint32_t fill;      // valid bytes in buffer
  uint32_t index;     // next byte to hand out
  uint32_t position;  // file offset of buffer[index]
  bool ended;         // the last read was short: the end lasts
  uint8_t buffer[kReadBufferBytes];
};

struct Writer {
  uint32_t fill;
  uint32_t position;
  char buffer[kWriteBufferBytes];
};

// The one reader and the one writer (sort_streams.cpp).
extern Reader g_sort_reader;
extern Writer g_sort_writer;

inline Reader& TheReader() { return g_sort_reader; }
inline Writer& TheWriter() { return g_sort_writer; }

// The index of the first byte 10, 13 or 26 among the n bytes at src, or n.
inline uint32_t FindStopByte(const uint8_t* src, uint32_t n) {
  return klevir::FindStopByte<10, 13, 26>(src, n);
}

void ResetReader();
// Refills the buffer from the file's current place. Returns 0 when bytes
// arrived, kEndOfData, or kReadFailed after reporting it.
int RefillReader(int fd);
// Makes ReadChar continue at `offset`; `expect` is how many bytes from
// there the caller will read (a hint for the size of the read). 0, or
// kReadFailed after a reported failure.
int SeekRead(int fd, uint32_t offset, uint32_t expect);

inline int ReadChar(int fd) {
  Reader& r = TheReader();
  for (;;) {
    if (r.index == r.fill) {
      int got = RefillReader(fd);
      if (got != 0) return got;
    }
    uint8_t c = r.buffer[r.index++];
    ++r.position;
    if (c == 26) return kEndOfData;
    if (c != 13) return c;
  }
}

inline uint32_t ReadPos() { return TheReader().position; }

void ResetWriter();
// Writes the held bytes once the buffer is full; 0, or 1 after a reported
// write failure.
int DrainWriter(int fd);

inline int WriteBytes(int fd, const char* bytes, size_t n) {
  Writer& w = TheWriter();
  while (n > 0) {
    size_t room = kWriteBufferBytes - w.fill;
    size_t part = n < room ? n : room;
    std::memcpy(w.buffer + w.fill, bytes, part);
    w.fill += static_cast<uint32_t>(part);
    w.position += static_cast<uint32_t>(part);
    bytes += part;
    n -= part;
    if (w.fill == kWriteBufferBytes && DrainWriter(fd) != 0) return 1;
  }
  return 0;
}

// Appends the bytes of a zero-terminated text; 0, or 1 after a reported
// write failure.
inline int WriteString(int fd, const char* text) { return WriteBytes(fd, text, std::strlen(text)); }

// WriteString(text) then WriteBytes(end, end_bytes) (end_bytes at most 2):
// while both fit without filling the buffer, one copy and no drain check.
inline int WriteLine(int fd, const char* text, const char* end, uint32_t end_bytes) {
  Writer& w = TheWriter();
  const size_t n = std::strlen(text);
  if (n + end_bytes < kWriteBufferBytes - w.fill) {
    char* dst = w.buffer + w.fill;
    std::memcpy(dst, text, n);
    dst[n] = end[0];
    if (end_bytes == 2) dst[n + 1] = end[1];
    const uint32_t put = static_cast<uint32_t>(n) + end_bytes;
    w.fill += put;
    w.position += put;
    return 0;
  }
  if (WriteBytes(fd, text, n) != 0) return 1;
  return WriteBytes(fd, end, end_bytes);
}

// Writes what is held; 0, or 1 after a reported write failure.
int FlushWriter(int fd);
inline uint32_t WritePos() { return TheWriter().position; }

}  // namespace klevir::sort

#endif  // KLEVIR_SORT_SORT_STREAMS_H_
