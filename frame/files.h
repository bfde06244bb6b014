// File, memory and host-string access: the thin layer through which every
// other subsystem touches files, the heap and the host's strings.
//
// Files are addressed by signed 16-bit handles, -1 for none; only the low
// 16 bits of a handle count. Transfers move (size * count) mod 65536 bytes.
// Transfers go through the platform's file cache (read buffers, the
// write-behind buffer of DskWriteBehind); the positions and bytes seen are
// exactly those of unbuffered access.
#ifndef KLEVIR_FRAME_FILES_H_
#define KLEVIR_FRAME_FILES_H_

#include <cstddef>
#include <cstdint>

#include "frame/outcome.h"

#include "platform/host_string.h"

namespace klevir {

inline constexpr int16_t kNoFile = -1;
inline constexpr uint16_t kStyleCreate = 0x1000;  // create or truncate, read+write

int32_t OpenFileHandle(const char* name, uint16_t style);  // handle or -1
// kFailed when the system refuses the close (an unknown handle included);
// kLostWrites when a write-behind write of the handle failed.
Outcome CloseFileHandle(int16_t file);

// Current position, by a relative seek of 0.
int32_t DskTell(int16_t file);
// Size of the file; the position is left where it was.
int32_t DskFileSize(int16_t file);
// Returns the bytes moved (16-bit), 0 when the transfer fails.
uint16_t DskRead(void* buffer, uint32_t size, uint32_t count, int16_t file);
uint16_t DskWrite(const void* buffer, uint32_t size, uint32_t count, int16_t file);
// As DskWrite, for a stream of small writes (the word list): the bytes are
// kept behind the handle and go to the file in large writes, before
// anything else of this layer touches any file (a transfer, seek, tell,
// size, open or close, or dropping the buffers). Returns the bytes taken.
// A failed write of them is remembered on the handle: its close then
// returns -1.
uint16_t DskWriteBehind(const void* buffer, uint32_t size, uint32_t count, int16_t file);
// origin 0 = start, 1 = current, 2 = end. Always 0; failures unreported.
int16_t DskSeek(int16_t file, int32_t offset, int16_t origin);
// Reads one line (up to and including the first line feed) into `buffer`
// of `bufferSize` bytes (at most 65536), zero-terminated. Null at the end.
// A longer line arrives in pieces of bufferSize - 1 bytes.
char* DskReadLine(char* buffer, int32_t bufferSize, int16_t file);

// Seek that reports: the new position or -1 (for callers that must know).
int32_t DskSeekChecked(int16_t file, int32_t offset, int16_t origin);

void* MemAlloc(uint16_t size);  // null when the heap is exhausted
void MemFree(void* block);      // null allowed

// Copies the host string into `buffer` (at most bufferSize - 1 bytes, by
// length) and terminates it. Always 0.
int32_t GetHostString(const HostString* var, char* buffer, int32_t bufferSize);
// Replaces the host string by a new one of exactly `length` bytes. The new
// string is made before the old one is freed, so a failed allocation leaves
// the host's text in place (and returns null).
HostStringValue SetHostString(HostString* var, const char* bytes, uint32_t length);

// Writes what is pending and drops every read buffer (before files are
// changed behind this layer's back, and in tests).
void DropFileBuffers();

}  // namespace klevir

#endif  // KLEVIR_FRAME_FILES_H_
