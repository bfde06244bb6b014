// The buffered reader and writer of a run (Engine::reader, Engine::writer).
//
// Reader: hands out the bytes of one file; a carriage return (13) is
// dropped, a byte 26 reads as the end of the data for that one call. Only
// a read that delivers no byte ends the file, and that end lasts: every
// later call returns it again until the next SeekRead or ResetReader. A
// short read is no end (a pipe, a FIFO or a slow disk deliver what they
// have), so a pass makes one read more than the bytes need.
// Sequential reads ask for the whole buffer; SeekRead reads from its offset
// what the caller says it will need, and the refills that follow it as
// much again, so that a merge way is reloaded with about one read of
// about the bytes it takes.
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

// The index of the first byte 10, 13 or 26 among the n bytes at src, or n.
inline uint32_t FindStopByte(const uint8_t* src, uint32_t n) {
  return klevir::FindStopByte<10, 13, 26>(src, n);
}

// Copies the bytes at src up to the first byte 10, 13 or 26, at most
// min(n, room) of them, to dst and returns their count. Whole words while
// they lie within both n and room, so that bytes after the stop may be
// written too, but nothing past dst + room.
inline uint32_t CopyPlainBytes(const uint8_t* src, uint32_t n, char* dst, uint32_t room) {
  const uint32_t limit = n < room ? n : room;
  const uint32_t k = FindStopByte(src, limit);
  uint32_t i = 0;
  for (; i < k && i + 8 <= limit; i += 8) std::memcpy(dst + i, src + i, 8);
  for (; i < k; ++i) dst[i] = static_cast<char>(src[i]);
  return k;
}

void ResetReader(Engine& e);
// Refills the buffer from the file's current place. Returns 0 when bytes
// arrived, kEndOfData, or kReadFailed after reporting it.
int RefillReader(Engine& e, int fd);
// Makes ReadChar continue at `offset`; `expect` is how many bytes from
// there the caller will read (a hint for the size of the read). 0, or
// kReadFailed after a reported failure.
int SeekRead(Engine& e, int fd, uint32_t offset, uint32_t expect);

inline int ReadChar(Engine& e, int fd) {
  Reader& r = e.reader;
  for (;;) {
    if (r.index == r.fill) {
      int got = RefillReader(e, fd);
      if (got != 0) return got;
    }
    uint8_t c = r.buffer[r.index++];
    ++r.position;
    if (c == 26) return kEndOfData;
    if (c != 13) return c;
  }
}

inline uint32_t ReadPos(const Engine& e) { return e.reader.position; }

void ResetWriter(Engine& e);
// Writes the held bytes once the buffer is full; kFailed after a reported
// write failure.
Outcome DrainWriter(Engine& e, int fd);

inline Outcome WriteBytes(Engine& e, int fd, const char* bytes, size_t n) {
  Writer& w = e.writer;
  while (n > 0) {
    size_t room = kWriteBufferBytes - w.fill;
    size_t part = n < room ? n : room;
    std::memcpy(w.buffer + w.fill, bytes, part);
    w.fill += static_cast<uint32_t>(part);
    w.position += static_cast<uint32_t>(part);
    bytes += part;
    n -= part;
    if (w.fill == kWriteBufferBytes && DrainWriter(e, fd) != Outcome::kOk)
      return Outcome::kFailed;
  }
  return Outcome::kOk;
}

// The n bytes of `text`, then the end_bytes (at most 2) of `end`: while
// both fit without filling the buffer, one copy and no drain check.
inline Outcome WriteLine(Engine& e, int fd, const char* text, size_t n, const char* end,
                            uint32_t end_bytes) {
  Writer& w = e.writer;
  if (n + end_bytes < kWriteBufferBytes - w.fill) {
    char* dst = w.buffer + w.fill;
    std::memcpy(dst, text, n);
    dst[n] = end[0];
    if (end_bytes == 2) dst[n + 1] = end[1];
    const uint32_t put = static_cast<uint32_t>(n) + end_bytes;
    w.fill += put;
    w.position += put;
    return Outcome::kOk;
  }
  if (WriteBytes(e, fd, text, n) != Outcome::kOk) return Outcome::kFailed;
  return WriteBytes(e, fd, end, end_bytes);
}

// A record of RecordArea (zero-terminated, inside the area that ends at
// `limit`) then the end_bytes (at most 2) of `end`. While the buffer has
// room for the longest record and a word more, the record is copied eight
// bytes at a time up to its terminator, without measuring it first.
inline Outcome WriteRecordLine(Engine& e, int fd, const char* record, const char* limit,
                                  const char* end, uint32_t end_bytes) {
  Writer& w = e.writer;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint32_t kRoom = static_cast<uint32_t>(kMaxRecordLength) + 16;
    if (kWriteBufferBytes - w.fill > kRoom) {
      constexpr uint64_t kOnes = 0x0101010101010101ull;
      constexpr uint64_t kHighs = 0x8080808080808080ull;
      char* dst = w.buffer + w.fill;
      uint32_t n = 0;
      for (;;) {
        if (limit - (record + n) < 8) {
          while (record[n] != 0) {
            dst[n] = record[n];
            ++n;
          }
          break;
        }
        uint64_t x;
        std::memcpy(&x, record + n, 8);
        std::memcpy(dst + n, &x, 8);
        const uint64_t zero = (x - kOnes) & ~x & kHighs;
        if (zero != 0) {
          n += static_cast<uint32_t>(std::countr_zero(zero) >> 3);
          break;
        }
        n += 8;
        if (n >= kRoom - 8) return WriteLine(e, fd, record, std::strlen(record), end, end_bytes);
      }
      dst[n] = end[0];
      if (end_bytes == 2) dst[n + 1] = end[1];
      const uint32_t put = n + end_bytes;
      w.fill += put;
      w.position += put;
      return Outcome::kOk;
    }
  }
  return WriteLine(e, fd, record, std::strlen(record), end, end_bytes);
}

// Writes what is held; kFailed after a reported write failure.
Outcome FlushWriter(Engine& e, int fd);
inline uint32_t WritePos(const Engine& e) { return e.writer.position; }

}  // namespace klevir::sort

#endif  // KLEVIR_SORT_SORT_STREAMS_H_
