// The platform interface: everything the library needs of the operating
// system, in one place. platform/posix/ and platform/win32/ each implement
// all of it; no other folder knows which one it runs on.
#ifndef KLEVIR_PLATFORM_PLATFORM_H_
#define KLEVIR_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>

#include "platform/host_string.h"

namespace klevir::plat {

// ---- Kernel files on 16-bit handles -------------------------------------
// The OpenFile family: a handle is a signed 16-bit value, -1 for none.

inline constexpr uint16_t kOfRead = 0x0000;
inline constexpr uint16_t kOfWrite = 0x0001;
inline constexpr uint16_t kOfReadWrite = 0x0002;
inline constexpr uint16_t kOfCreate = 0x1000;

// Opens `name` with OpenFile style flags. Returns the handle or -1.
int16_t KernelOpen(const char* name, uint16_t style);
// 0 on success, -1 on failure (unknown handle included).
int32_t KernelClose(int16_t file);
// Moves up to `count` bytes. Returns the bytes moved, 0 on failure.
uint16_t KernelRead(int16_t file, void* buffer, uint16_t count);
uint16_t KernelWrite(int16_t file, const void* buffer, uint16_t count);
// origin 0 = start, 1 = current, 2 = end. Returns the new position or -1.
int32_t KernelSeek(int16_t file, int32_t offset, int origin);
// An identity of the open file (device and inode, volume and index), used
// to tell whether two handles address the same file. 0 when unknown.
uint64_t KernelIdentity(int16_t file);

// ---- The file cache of the kernel handles (file_cache.cpp, both halves) ---
// Read buffers and a write-behind buffer per handle, kept coherent across
// handles of one file: every position, size and byte seen through these is
// that of the Kernel* calls above, done one by one.

int16_t CachedOpen(const char* name, uint16_t style);  // handle or -1
// The result of KernelClose; *lost_writes tells whether a write-behind
// write of the handle failed or came up short since it was opened.
int32_t CachedClose(int16_t file, bool* lost_writes);
int32_t CachedTell(int16_t file);  // -1 on failure
// The size of the file; the position stays where it was.
int32_t CachedSize(int16_t file);
uint16_t CachedRead(int16_t file, void* buffer, uint16_t count);
uint16_t CachedWrite(int16_t file, const void* buffer, uint16_t count);
// Keeps the bytes behind the handle, to be written before anything else
// of the cache runs; returns the bytes taken.
uint16_t CachedWriteBehind(int16_t file, const void* buffer, uint16_t count);
int32_t CachedSeek(int16_t file, int32_t offset, int origin);  // new position or -1
// Writes what is pending and drops every read buffer (before files are
// changed behind the cache's back).
void DropFileCache();

// ---- Low-level byte-exact files on numeric handles ------------------------
// What the sort engine uses: no text translation, -1 for failure.

int LowCreate(const char* name);           // create or truncate, read+write
int LowCreateExclusive(const char* name);  // fails when the name exists
int LowOpenRead(const char* name);
int32_t LowRead(int fd, void* buffer, uint32_t count);
int32_t LowWrite(int fd, const void* buffer, uint32_t count);
int32_t LowSeek(int fd, int32_t position);  // absolute; new position or -1
int32_t LowLength(int fd);                  // -1 on failure
int LowClose(int fd);
int LowRemove(const char* name);  // 0 on success
int LowErrno();                   // error number of the last failure
// True when both names exist and address one file (also through links or
// other spellings of the path).
bool SameFile(const char* a, const char* b);

// ---- Heap ----------------------------------------------------------------
void* HeapAlloc(size_t size);  // null when exhausted
void HeapFree(void* block);

// ---- Host strings (automation strings) --------------------------------------
HostStringValue StringAlloc(const char* bytes, uint32_t length);  // null on failure
uint32_t StringByteLen(HostStringValue s);
void StringFree(HostStringValue s);
// The bytes of a host string (its first byte).
inline const char* StringBytes(HostStringValue s) {
  return reinterpret_cast<const char*>(s);
}

// ---- Progress window -------------------------------------------------------
// One top-level window of the class registered at process attach, painted
// with the status text. Handles are opaque; 0 for none.

using WindowHandle = uintptr_t;

// Registers the window class (process attach). Safe to call again.
void RegisterIndexWindowClass();
// Creates, shows and paints a window showing `text`; returns 0 when that
// fails. `painted` receives the result of the synchronous update.
WindowHandle CreateIndexWindowPlatform(const char* title, const char* text, bool* painted);
void DestroyWindowPlatform(WindowHandle window);
// Gives the window `text` (the window keeps its own copy: later paints,
// also those the system asks for, draw it), invalidates the client area
// with erase and paints it at once.
void RepaintWindow(WindowHandle window, const char* text);

// Loads string `id` of the module's string table into `buffer` of
// `capacity` characters (at most capacity - 1 arrive). Returns the
// characters copied, 0 when the table lacks the id.
int LoadStatusString(unsigned id, char* buffer, int capacity);

// ---- Character sets and the font dialog -----------------------------------
// OEM code page to ANSI code page, `length` bytes, `out` may equal `in`.
void OemToAnsi(const char* in, char* out, size_t length);

struct FontRequest {
  uint32_t struct_size;  // the 32-bit single-byte CHOOSEFONT size, 60
  uint32_t flags;        // CF_SCREENFONTS | CF_EFFECTS
  int32_t point_size;    // tenths of a point
  uint32_t colour;
  char face_name[32];  // "Arial"
};
struct FontChoice {
  char face_name[32];
  int32_t point_size;  // tenths of a point
  uint32_t colour;
  uint32_t font_type;  // BOLD_FONTTYPE 0x100, ITALIC_FONTTYPE 0x200
  uint8_t underline;
};
// Shows the common font dialog; false when it was cancelled or failed.
bool ChooseFontPlatform(const FontRequest& request, FontChoice* choice);

// ---- Fault injection (tests only) -----------------------------------------
// A test sets a countdown; the n-th call of that kind (1 = the next) then
// fails as the platform would fail it. -1 disables. disk_bytes_left limits
// the bytes all writes together may still move (a disk that fills up).
struct FaultPlan {
  int32_t open_fail_at = -1;
  int32_t open_fail_more = 0;  // opens that fail right after the planned one
  int32_t read_fail_at = -1;
  int32_t write_fail_at = -1;
  int32_t seek_fail_at = -1;
  int32_t seek_fail_more = 0;  // seeks that fail right after the planned one
  int32_t alloc_fail_at = -1;
  int32_t paint_fail_at = -1;  // a window's synchronous update reports failure
  int64_t disk_bytes_left = -1;
};
FaultPlan& Faults();
void ResetFaults();
enum class FaultKind { kOpen, kRead, kWrite, kSeek, kAlloc, kPaint };
// Counts one call of `kind`; true when it is to fail.
bool ShouldFail(FaultKind kind);
// Counts one call of `kind`; when it is to fail, `error` becomes the error
// number that LowErrno reports.
bool FailWith(FaultKind kind, int error);
// The error number of the last failed low-level call (both halves).
int& LastLowError();
// For a low-level write of `count` bytes: false, with the error recorded,
// when it is to fail outright (an injected failure, a full disk); else the
// bytes it may move in *fit.
bool LowWriteAllowed(uint32_t count, uint32_t* fit);
// Bytes of a write of `count` that still fit on the simulated disk.
uint32_t WritableBytes(uint32_t count);
// Files the platform holds open for the library, kernel and low-level
// handles together (tests: an operation leaves none behind). The halves
// count every successful open (+1) and close (-1).
int32_t OpenFiles();
void CountOpenFile(int32_t delta);

}  // namespace klevir::plat

#endif  // KLEVIR_PLATFORM_PLATFORM_H_
