// POSIX half: kernel-style 16-bit file handles and the low-level file
// access of the sort engine, over POSIX descriptors.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"

namespace klevir::plat {
namespace {

// Handles are slots of our own, 1 to 32766: never 0 and never 0xFFFF.
constexpr int kMaxSlots = 32767;
// The offset of one lets the zero-filled array start out with all slots free while descriptor 0
// stays storable, as 1.
int g_slots[kMaxSlots];  // descriptor + 1; 0 = free
int g_next_slot = 1;

// A free slot yields 0 - 1 = -1, so callers need one test for both closed and out-of-range
// handles.
int DescriptorOf(int16_t file) {
  int slot = file;  // sign-extended: negative handles are never ours
  if (slot <= 0 || slot >= kMaxSlots) return -1;
  return g_slots[slot] - 1;
}

// The search starts after the slot handed out last and wraps from 32766 to 1, so a closed handle
// is not reused until the counter comes round. On -1 the descriptor still belongs to the caller.
int16_t TakeSlot(int fd) {
  for (int tries = 0; tries < kMaxSlots - 1; ++tries) {
    int slot = g_next_slot;
    g_next_slot = g_next_slot + 1 >= kMaxSlots ? 1 : g_next_slot + 1;
    if (g_slots[slot] == 0) {
      g_slots[slot] = fd + 1;
      return static_cast<int16_t>(slot);
    }
  }
  return -1;
}

// Must run straight after the system call, before anything else can change errno. A success leaves
// the recorded error as it was.
int Remember(int result) {
  if (result < 0) LastLowError() = errno;
  return result;
}

int Opened(int fd) {
  if (fd >= 0) CountOpenFile(1);
  return Remember(fd);
}

}  // namespace

int16_t KernelOpen(const char* name, uint16_t style) {
  if (name == nullptr || ShouldFail(FaultKind::kOpen)) return -1;
  int flags;
  // Create outranks the access bits: style 0x1001 still opens for reading and writing.
  if (style & kOfCreate) {
    flags = O_RDWR | O_CREAT | O_TRUNC;  // OF_CREATE: create or truncate
  } else {
    switch (style & 0x3) {
      case kOfWrite: flags = O_WRONLY; break;
      case kOfReadWrite: flags = O_RDWR; break;
      default: flags = O_RDONLY; break;
    }
  }
  // Share flags 0x0010 to 0x0040 mean nothing here.
  int fd = open(name, flags | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  int16_t handle = TakeSlot(fd);
  if (handle < 0) {
    close(fd);
    return -1;
  }
  CountOpenFile(1);
  return handle;
}

int32_t KernelClose(int16_t file) {
  int fd = DescriptorOf(file);
  if (fd < 0) return -1;
  g_slots[static_cast<int>(file)] = 0;
  CountOpenFile(-1);  // the slot is free whatever close says
  return close(fd) == 0 ? 0 : -1;
}

uint16_t KernelRead(int16_t file, void* buffer, uint16_t count) {
  int fd = DescriptorOf(file);
  if (fd < 0 || count == 0) return 0;
  // Counted only after the handle and count checks, so a refused or empty call does not use up a
  // planned failure.
  if (ShouldFail(FaultKind::kRead)) return 0;
  size_t total = 0;
  // One read may deliver less than asked, so this goes on until the count, the end of the file or
  // an error. With 4 bytes left, a request for 10 returns 4; bytes gathered before an error are
  // still reported.
  while (total < count) {
    ssize_t got = read(fd, static_cast<char*>(buffer) + total, count - total);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  return static_cast<uint16_t>(total);
}

uint16_t KernelWrite(int16_t file, const void* buffer, uint16_t count) {
  int fd = DescriptorOf(file);
  if (fd < 0 || count == 0) return 0;
  if (ShouldFail(FaultKind::kWrite)) return 0;
  // A full simulated disk shows up as a short count: if 300 of 1000 bytes fit, 300 are written and
  // returned.
  uint32_t fit = WritableBytes(count);
  size_t total = 0;
  while (total < fit) {
    ssize_t put = write(fd, static_cast<const char*>(buffer) + total, fit - total);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    total += static_cast<size_t>(put);
  }
  return static_cast<uint16_t>(total);
}

int32_t KernelSeek(int16_t file, int32_t offset, int origin) {
  int fd = DescriptorOf(file);
  if (fd < 0) return -1;
  if (ShouldFail(FaultKind::kSeek)) return -1;
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  // A position beyond 32 bits is refused like a negative one: the handle
  // stays where it was.
  off_t before = whence == SEEK_END ? lseek(fd, 0, SEEK_CUR) : 0;
  off_t pos = lseek(fd, offset, whence);
  if (pos < 0) return -1;
  // By now the descriptor has moved, so it is put back. From 2147483000, a relative move of 1000
  // lands on 2147484000, beyond 2147483647; subtracting the offset restores 2147483000. A seek
  // from the end needs the position saved beforehand, and one from the start cannot get here, as
  // its offset is itself 32-bit.
  if (pos > INT32_MAX) {
    lseek(fd, whence == SEEK_CUR ? pos - offset : before, SEEK_SET);
    return -1;
  }
  return static_cast<int32_t>(pos);
}

uint64_t KernelIdentity(int16_t file) {
  int fd = DescriptorOf(file);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 0;
  return (static_cast<uint64_t>(st.st_dev) << 40) ^ static_cast<uint64_t>(st.st_ino) ^ 1;
}

int LowCreate(const char* name) {
  if (FailWith(FaultKind::kOpen, EACCES)) return -1;
  return Opened(open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

int LowCreateExclusive(const char* name) {
  if (FailWith(FaultKind::kOpen, EACCES)) return -1;
  return Opened(open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
}

int LowOpenRead(const char* name) {
  if (FailWith(FaultKind::kOpen, ENOENT)) return -1;
  return Opened(open(name, O_RDONLY | O_CLOEXEC));
}

int32_t LowRead(int fd, void* buffer, uint32_t count) {
  if (FailWith(FaultKind::kRead, EIO)) return -1;
  // Only an interrupted call is repeated; unlike KernelRead, a short read goes back to the caller
  // as it is.
  for (;;) {
    ssize_t got = read(fd, buffer, count);
    if (got < 0 && errno == EINTR) continue;
    return Remember(static_cast<int32_t>(got));
  }
}

int32_t LowWrite(int fd, const void* buffer, uint32_t count) {
  uint32_t fit = 0;
  if (!LowWriteAllowed(count, &fit)) return -1;
  size_t total = 0;
  while (total < fit) {
    ssize_t put = write(fd, static_cast<const char*>(buffer) + total, fit - total);
    if (put < 0 && errno == EINTR) continue;
    // An error gives -1 even when earlier rounds moved bytes, whereas KernelWrite would return the
    // partial count.
    if (put < 0) return Remember(-1);
    if (put == 0) break;
    total += static_cast<size_t>(put);
  }
  return static_cast<int32_t>(total);
}

int32_t LowSeek(int fd, int32_t position) {
  if (FailWith(FaultKind::kSeek, EINVAL)) return -1;
  off_t pos = lseek(fd, position, SEEK_SET);
  if (pos < 0) return Remember(-1);
  return static_cast<int32_t>(pos);
}

int32_t LowLength(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Remember(-1);
  // A larger file reports 2147483647 instead of a failure.
  return st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
}

int LowClose(int fd) {
  int r = Remember(close(fd));
  if (r == 0) CountOpenFile(-1);
  return r;
}

int LowRemove(const char* name) { return Remember(unlink(name)); }

bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void* HeapAlloc(size_t size) {
  if (ShouldFail(FaultKind::kAlloc)) return nullptr;
  // malloc(0) may return null, which would look like an exhausted heap.
  return std::malloc(size == 0 ? 1 : size);
}

void HeapFree(void* block) { std::free(block); }

}  // namespace klevir::plat
