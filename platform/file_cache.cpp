// The file cache of the kernel handles, shared by both halves: read
// buffers and a write-behind buffer per handle, as an operating system
// keeps them for its files. Every position, size and byte seen through it
// is that of the unbuffered kernel calls.
#include <cstring>

#include "platform/platform.h"

namespace klevir::plat {
namespace {

constexpr int16_t kNoHandle = -1;


// Buffers. A handle that is read gets one; while it has one, its logical
// position lives here and the system position may run ahead. Writes first
// bring every buffered handle of the same file back to its logical
// position and drop those buffers, so nothing stale is ever read.
//
// A handle written through CachedWriteBehind gets one too, holding the bytes
// that are still to go behind its position (at most one such buffer at a
// time). They go before anything else of this layer runs, so that every
// position, size and byte seen is the one of unbuffered writes; a write of
// them that fails is remembered on the handle until it is closed.
constexpr int kBuffers = 8;
constexpr int32_t kBufferBytes = 65536;
constexpr uint32_t kDirectRead = 32768;  // larger reads bypass the buffer
constexpr uint32_t kPendingBytes = kBufferBytes - 1;  // one system write at most
constexpr uint32_t kDirectWrite = 16384;  // larger write-behind transfers go at once

struct ReadBuffer {
  bool used = false;
  bool pending = false;  // data[0, length) is still to be written at start
  int16_t file = kNoHandle;
  uint64_t identity = 0;
  int32_t pos = 0;      // logical position
  int32_t os_pos = 0;   // position of the system handle
  int32_t start = 0;    // file offset of data[0]
  int32_t length = 0;   // valid bytes in data
  uint32_t last_use = 0;
  char data[kBufferBytes];
};

// The layer's handles: their buffers and what they remember.
struct FileTable {
  ReadBuffer buffers[kBuffers];
  uint32_t use_clock = 0;
  ReadBuffer* pending = nullptr;  // the buffer with bytes still to write
  // One bit per handle value: a write-behind write of it failed.
  uint8_t write_failed[65536 / 8] = {};
};
FileTable g_files;

void NoteWriteFailed(int16_t file) {
  uint16_t bits = static_cast<uint16_t>(file);
  g_files.write_failed[bits >> 3] = static_cast<uint8_t>(g_files.write_failed[bits >> 3] | (1u << (bits & 7)));
}

// Whether a write-behind write of `file` failed; forgets it.
bool TakeWriteFailed(int16_t file) {
  uint16_t bits = static_cast<uint16_t>(file);
  bool failed = (g_files.write_failed[bits >> 3] >> (bits & 7)) & 1u;
  g_files.write_failed[bits >> 3] = static_cast<uint8_t>(g_files.write_failed[bits >> 3] & ~(1u << (bits & 7)));
  return failed;
}

// Writes the pending bytes where they belong and frees their buffer; the
// system position ends behind what was written, as unbuffered writes leave
// it. A short write is remembered on the handle.
void FlushPending() {
  ReadBuffer* b = g_files.pending;
  if (b == nullptr) return;
  g_files.pending = nullptr;
  uint16_t put = 0;
  if (b->os_pos == b->start || KernelSeek(b->file, b->start, 0) == b->start) {
    put = KernelWrite(b->file, b->data, static_cast<uint16_t>(b->length));
  }
  if (put != b->length) NoteWriteFailed(b->file);
  b->pending = false;
  b->used = false;
  b->length = 0;
}

ReadBuffer* FindBuffer(int16_t file) {
  FlushPending();
  for (ReadBuffer& b : g_files.buffers) {
    if (b.used && b.file == file) return &b;
  }
  return nullptr;
}

// Gives the system handle its logical position back and frees the slot.
// When that seek fails the slot stays, emptied: the logical position is
// kept, nothing stale can be read, and the next transfer seeks again.
bool Release(ReadBuffer& b) {
  if (b.os_pos != b.pos && KernelSeek(b.file, b.pos, 0) < 0) {
    b.length = 0;
    return false;
  }
  b.used = false;
  return true;
}

ReadBuffer* TakeBuffer(int16_t file) {
  int32_t pos = KernelSeek(file, 0, 1);
  if (pos < 0) return nullptr;
  ReadBuffer* victim = &g_files.buffers[0];
  for (ReadBuffer& b : g_files.buffers) {
    if (!b.used) {
      victim = &b;
      break;
    }
    if (b.last_use < victim->last_use) victim = &b;
  }
  if (victim->used && !Release(*victim)) return nullptr;
  victim->used = true;
  victim->file = file;
  victim->identity = KernelIdentity(file);
  victim->pos = victim->os_pos = pos;
  victim->start = pos;
  victim->length = 0;
  return victim;
}

// True when the handle's logical position is at or past the end of the
// file: a read that came back short there met the end, elsewhere it failed.
// The size is asked each time: the file may have changed since.
bool AtEnd(ReadBuffer& b) {
  int32_t end = KernelSeek(b.file, 0, 2);
  if (end < 0) return false;
  b.os_pos = end;
  return b.pos >= end;
}

// False when `file` itself cannot be given its logical position back: a
// write through it would then land elsewhere.
bool ReleaseSameFile(int16_t file) {
  uint64_t identity = 0;
  bool identity_known = false;
  bool placed = true;
  for (ReadBuffer& b : g_files.buffers) {
    if (!b.used) continue;
    if (b.file == file) {
      placed = Release(b);
      continue;
    }
    if (!identity_known) {
      identity = KernelIdentity(file);
      identity_known = true;
    }
    if (identity == 0 || b.identity == 0 || b.identity == identity) Release(b);
  }
  return placed;
}

}  // namespace

int16_t CachedOpen(const char* name, uint16_t style) {
  if (name == nullptr) return -1;
  FlushPending();  // the open may cut the file those bytes belong to
  int16_t file = KernelOpen(name, style);
  if (file == kNoHandle) return -1;
  TakeWriteFailed(file);
  // A buffer still filed under this handle number belongs to a file that is
  // gone; and an open may cut the file to zero length, so the buffers of
  // other handles of the same file go too.
  if (ReadBuffer* stale = FindBuffer(file)) stale->used = false;
  ReleaseSameFile(file);
  return file;
}

int32_t CachedClose(int16_t file, bool* lost_writes) {
  if (ReadBuffer* b = FindBuffer(file)) b->used = false;
  *lost_writes = TakeWriteFailed(file);
  return KernelClose(file);
}

int32_t CachedTell(int16_t file) {
  if (ReadBuffer* b = FindBuffer(file)) return b->pos;
  return KernelSeek(file, 0, 1);
}

// The size comes from a seek to the end. The handle's position is kept in
// its read buffer (taken here if it has none), so a seek back that fails
// cannot lose it: the next transfer seeks again.
int32_t CachedSize(int16_t file) {
  ReadBuffer* b = FindBuffer(file);
  if (b == nullptr) b = TakeBuffer(file);
  if (b == nullptr) {
    // No buffer to hold the position (the system may report one that is
    // not a 32-bit position): note it, seek to the end, seek back.
    int32_t here = KernelSeek(file, 0, 1);
    if (here == -1) return -1;
    int32_t size = KernelSeek(file, 0, 2);
    if (size != -1) KernelSeek(file, here, 0);
    return size;
  }
  int32_t size = KernelSeek(file, 0, 2);
  b->os_pos = size < 0 ? b->os_pos : size;
  return size;
}

uint16_t CachedRead(int16_t file, void* buffer, uint16_t want) {
  if (want == 0) return 0;
  ReadBuffer* b = FindBuffer(file);
  if (b == nullptr) b = TakeBuffer(file);
  if (b == nullptr) return KernelRead(file, buffer, want);
  b->last_use = ++g_files.use_clock;
  char* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < want) {
    if (b->pos >= b->start && b->pos < b->start + b->length) {
      uint32_t avail = static_cast<uint32_t>(b->start + b->length - b->pos);
      uint32_t take = want - done < avail ? want - done : avail;
      std::memcpy(out + done, b->data + (b->pos - b->start), take);
      done += take;
      b->pos += static_cast<int32_t>(take);
      continue;
    }
    if (b->os_pos != b->pos) {
      if (KernelSeek(file, b->pos, 0) < 0) break;
      b->os_pos = b->pos;
    }
    if (want - done >= kDirectRead) {
      uint16_t got = KernelRead(file, out + done, static_cast<uint16_t>(want - done));
      done += got;
      b->pos += got;
      b->os_pos = b->pos;
      break;
    }
    uint16_t got = KernelRead(file, b->data, kBufferBytes - 1);
    b->start = b->pos;
    b->length = got;
    b->os_pos = b->pos + got;
    if (got == 0) break;
  }
  // The system read of a transfer may be split in two here; a failure of
  // the second half fails the whole transfer, as one read would.
  if (done < want && done > 0 && !AtEnd(*b)) {
    b->pos -= static_cast<int32_t>(done);
    return 0;
  }
  return static_cast<uint16_t>(done);
}

uint16_t CachedWrite(int16_t file, const void* buffer, uint16_t want) {
  FlushPending();
  if (!ReleaseSameFile(file)) return 0;
  if (want == 0) return 0;
  return KernelWrite(file, buffer, want);
}

uint16_t CachedWriteBehind(int16_t file, const void* buffer, uint16_t want) {
  if (want == 0) return 0;
  ReadBuffer* b = g_files.pending;
  if (b != nullptr && b->file == file && want <= kPendingBytes - static_cast<uint32_t>(b->length)) {
    std::memcpy(b->data + b->length, buffer, want);
    b->length += want;
    b->pos += want;
    return want;
  }
  // Anything pending goes first; then the handle is where its next byte
  // goes, with no buffer of the file left that could be read stale.
  FlushPending();
  if (!ReleaseSameFile(file)) {
    NoteWriteFailed(file);
    return 0;
  }
  if (want > kDirectWrite) {
    uint16_t put = KernelWrite(file, buffer, want);
    if (put != want) NoteWriteFailed(file);
    return put;
  }
  b = TakeBuffer(file);
  if (b == nullptr) {
    uint16_t put = KernelWrite(file, buffer, want);
    if (put != want) NoteWriteFailed(file);
    return put;
  }
  b->pending = true;
  std::memcpy(b->data, buffer, want);
  b->length = want;
  b->pos = b->start + want;
  g_files.pending = b;
  return want;
}

int32_t CachedSeek(int16_t file, int32_t offset, int origin) {
  ReadBuffer* b = FindBuffer(file);
  if (b != nullptr && (origin == 0 || origin == 1)) {
    int64_t target = origin == 1 ? int64_t{b->pos} + offset : offset;
    if (target < 0) return -1;  // refused by the system too; nothing moves
    if (target <= INT32_MAX) {
      b->pos = static_cast<int32_t>(target);
      return b->pos;
    }
  }
  // Seeks from the end, other origins and targets beyond 32 bits are the
  // system's to decide: the handle goes back to unbuffered access first.
  // If it cannot be put back at its position, the seek fails.
  if (b != nullptr && !Release(*b)) return -1;
  return KernelSeek(file, offset, origin);
}

void DropFileCache() {
  FlushPending();
  for (ReadBuffer& b : g_files.buffers) {
    if (b.used) Release(b);
  }
}

}  // namespace klevir::plat
