// Win32 half: the kernel file functions on 16-bit handles, the C runtime's
// low-level numeric files for the sort engine, file identity and the heap.
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/platform.h"

namespace klevir::plat {
namespace {

// A kernel handle travels as its low 16 bits. 0xFFFF is "no file"; a
// handle that does not fit in 16 bits is never handed out, so the low 16
// bits, zero-extended, give the kernel's value back.
constexpr uint16_t kNoFile = 0xFFFF;

bool KernelHandleOf(int16_t file, HFILE* out) {
  uint16_t bits = static_cast<uint16_t>(file);
  if (bits == kNoFile || bits == 0) return false;
  *out = static_cast<HFILE>(bits);
  return true;
}

HANDLE Win32HandleOf(HFILE h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }

// Runtime files are byte-exact (no text translation) and, like the POSIX
// half's O_CLOEXEC, not inherited by child processes.
constexpr int kRuntimeFlags = _O_BINARY | _O_NOINHERIT;
constexpr int kCreateMode = _S_IREAD | _S_IWRITE;

int Remember(int result) {
  if (result < 0) LastLowError() = errno;
  return result;
}

int Opened(int fd) {
  if (fd >= 0) CountOpenFile(1);
  return Remember(fd);
}

bool FileIndexOf(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
  return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, info) != 0;
}

uint64_t IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return (static_cast<uint64_t>(info.dwVolumeSerialNumber) << 40) ^ index ^ 1;
}

}  // namespace

int16_t KernelOpen(const char* name, uint16_t style) {
  if (name == nullptr || ShouldFail(FaultKind::kOpen)) return -1;
  OFSTRUCT scratch;  // discarded
  HFILE h = OpenFile(name, &scratch, style);
  if (h == HFILE_ERROR) return -1;
  if (static_cast<uint32_t>(h) >= kNoFile) {
    // Cannot travel in 16 bits: give it back rather than hand out a
    // handle that would address something else.
    _lclose(h);
    return -1;
  }
  CountOpenFile(1);
  return static_cast<int16_t>(static_cast<uint16_t>(h));
}

int32_t KernelClose(int16_t file) {
  HFILE h;
  if (!KernelHandleOf(file, &h)) return -1;
  if (_lclose(h) == HFILE_ERROR) return -1;
  CountOpenFile(-1);
  return 0;
}

uint16_t KernelRead(int16_t file, void* buffer, uint16_t count) {
  HFILE h;
  if (!KernelHandleOf(file, &h) || count == 0) return 0;
  if (ShouldFail(FaultKind::kRead)) return 0;
  UINT got = _lread(h, buffer, count);
  if (got == static_cast<UINT>(HFILE_ERROR)) return 0;
  return static_cast<uint16_t>(got);
}

uint16_t KernelWrite(int16_t file, const void* buffer, uint16_t count) {
  HFILE h;
  // A write of 0 bytes would cut the file at the current position: moving
  // nothing must change nothing.
  if (!KernelHandleOf(file, &h) || count == 0) return 0;
  if (ShouldFail(FaultKind::kWrite)) return 0;
  uint32_t fit = WritableBytes(count);
  if (fit == 0) return 0;
  UINT put = _lwrite(h, static_cast<LPCCH>(buffer), fit);
  if (put == static_cast<UINT>(HFILE_ERROR)) return 0;
  return static_cast<uint16_t>(put);
}

int32_t KernelSeek(int16_t file, int32_t offset, int origin) {
  HFILE h;
  if (!KernelHandleOf(file, &h)) return -1;
  if (ShouldFail(FaultKind::kSeek)) return -1;
  if (origin != 1 && origin != 2) {
    LONG pos = _llseek(h, offset, FILE_BEGIN);
    return pos == HFILE_ERROR ? -1 : static_cast<int32_t>(pos);
  }
  // A position beyond 32 bits would wrap in the system's answer: such a
  // target is refused like a negative one, and the handle stays put.
  LONG here = _llseek(h, 0, FILE_CURRENT);
  if (here == HFILE_ERROR) return -1;
  LONG base = here;
  if (origin == 2) {
    base = _llseek(h, 0, FILE_END);
    if (base == HFILE_ERROR) return -1;
  }
  int64_t target = int64_t{base} + offset;
  if (target < 0 || target > INT32_MAX) {
    if (origin == 2) _llseek(h, here, FILE_BEGIN);
    return -1;
  }
  LONG pos = _llseek(h, static_cast<LONG>(target), FILE_BEGIN);
  return pos == HFILE_ERROR ? -1 : static_cast<int32_t>(pos);
}

uint64_t KernelIdentity(int16_t file) {
  HFILE h;
  BY_HANDLE_FILE_INFORMATION info;
  if (!KernelHandleOf(file, &h) || !FileIndexOf(Win32HandleOf(h), &info)) return 0;
  return IdentityOf(info);
}

int LowCreate(const char* name) {
  if (FailWith(FaultKind::kOpen, EACCES)) return -1;
  return Opened(_open(name, _O_RDWR | _O_CREAT | _O_TRUNC | kRuntimeFlags, kCreateMode));
}

int LowCreateExclusive(const char* name) {
  if (FailWith(FaultKind::kOpen, EACCES)) return -1;
  return Opened(_open(name, _O_RDWR | _O_CREAT | _O_EXCL | kRuntimeFlags, kCreateMode));
}

int LowOpenRead(const char* name) {
  if (FailWith(FaultKind::kOpen, ENOENT)) return -1;
  return Opened(_open(name, _O_RDONLY | kRuntimeFlags));
}

int32_t LowRead(int fd, void* buffer, uint32_t count) {
  if (FailWith(FaultKind::kRead, EIO)) return -1;
  // The runtime moves at most INT_MAX bytes per call; callers ask for
  // buffer-sized pieces far below that.
  if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;
  return Remember(_read(fd, buffer, count));
}

int32_t LowWrite(int fd, const void* buffer, uint32_t count) {
  uint32_t fit = 0;
  if (!LowWriteAllowed(count, &fit)) return -1;
  uint32_t total = 0;
  while (total < fit) {
    int put = _write(fd, static_cast<const char*>(buffer) + total, fit - total);
    if (put < 0) return Remember(-1);
    if (put == 0) break;
    total += static_cast<uint32_t>(put);
  }
  return static_cast<int32_t>(total);
}

int32_t LowSeek(int fd, int32_t position) {
  if (FailWith(FaultKind::kSeek, EINVAL)) return -1;
  long pos = _lseek(fd, position, SEEK_SET);
  if (pos < 0) return Remember(-1);
  return static_cast<int32_t>(pos);
}

int32_t LowLength(int fd) {
  long length = _filelength(fd);
  if (length < 0) return Remember(-1);
  return static_cast<int32_t>(length);
}

int LowClose(int fd) {
  int r = Remember(_close(fd));
  if (r == 0) CountOpenFile(-1);
  return r;
}

int LowRemove(const char* name) { return Remember(_unlink(name)); }

bool SameFile(const char* a, const char* b) {
  auto open = [](const char* name) {
    // No access asked for: works on files others hold open, and on
    // directories with the backup flag.
    return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  };
  HANDLE ha = open(a);
  HANDLE hb = open(b);
  BY_HANDLE_FILE_INFORMATION ia, ib;
  bool same = FileIndexOf(ha, &ia) && FileIndexOf(hb, &ib) &&
              ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
              ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
  if (ha != INVALID_HANDLE_VALUE) CloseHandle(ha);
  if (hb != INVALID_HANDLE_VALUE) CloseHandle(hb);
  return same;
}

void* HeapAlloc(size_t size) {
  if (ShouldFail(FaultKind::kAlloc)) return nullptr;
  return ::HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
}

void HeapFree(void* block) {
  if (block != nullptr) ::HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace klevir::plat
