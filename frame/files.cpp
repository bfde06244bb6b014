/*
 * Forwards file, heap and host-string work to the platform layer and adds the rules callers rely
 * on. Reads, writes and write-behind share one 16-bit byte count, worked out in Transfer.
 * DskReadLine is a block read followed by a seek back, so the handle's position carries it from
 * line to line.
 */
#include "frame/files.h"

#include <cstring>

#include "platform/platform.h"

namespace klevir {
namespace {

// The product keeps only its low 16 bits: 30000 by 1 stays 30000, while 256 by 256 makes 65536 and
// moves 0 bytes.
uint16_t Transfer(uint32_t size, uint32_t count) {
  return static_cast<uint16_t>((size * count) & 0xFFFF);
}

}  // namespace

int32_t OpenFileHandle(const char* name, uint16_t style) { return plat::CachedOpen(name, style); }

Outcome CloseFileHandle(int16_t file) {
  bool lost = false;
  // A refused close wins: the lost-write flag is looked at only after the close itself went
  // through.
  if (plat::CachedClose(file, &lost) != 0) return Outcome::kFailed;
  return lost ? Outcome::kLostWrites : Outcome::kOk;
}

int32_t DskTell(int16_t file) { return plat::CachedTell(file); }

int32_t DskFileSize(int16_t file) { return plat::CachedSize(file); }

uint16_t DskRead(void* buffer, uint32_t size, uint32_t count, int16_t file) {
  return plat::CachedRead(file, buffer, Transfer(size, count));
}

uint16_t DskWrite(const void* buffer, uint32_t size, uint32_t count, int16_t file) {
  return plat::CachedWrite(file, buffer, Transfer(size, count));
}

uint16_t DskWriteBehind(const void* buffer, uint32_t size, uint32_t count, int16_t file) {
  return plat::CachedWriteBehind(file, buffer, Transfer(size, count));
}

int32_t DskSeekChecked(int16_t file, int32_t offset, int16_t origin) {
  return plat::CachedSeek(file, offset, origin);
}

int16_t DskSeek(int16_t file, int32_t offset, int16_t origin) {
  DskSeekChecked(file, offset, origin);
  return 0;
}

char* DskReadLine(char* buffer, int32_t bufferSize, int16_t file) {
  if (buffer == nullptr || bufferSize < 2) return nullptr;
  // Without the cap a size of 65537 would ask for 65536 bytes, which Transfer turns into 0, and
  // the caller would take that for the end of the file.
  if (bufferSize > 65536) bufferSize = 65536;
  uint16_t n = DskRead(buffer, static_cast<uint32_t>(bufferSize - 1), 1, file);
  if (n == 0) return nullptr;
  const void* lf = std::memchr(buffer, 0x0A, n);
  uint16_t line = lf != nullptr ? static_cast<uint16_t>(static_cast<const char*>(lf) - buffer + 1) : n;
  buffer[line] = 0;
  // With 100 bytes read and the line feed at index 9, the line is 10 bytes long and the file moves
  // back 90.
  if (line != n) DskSeek(file, -static_cast<int32_t>(n - line), 1);
  return buffer;
}

void* MemAlloc(uint16_t size) { return plat::HeapAlloc(size); }

void MemFree(void* block) {
  if (block != nullptr) plat::HeapFree(block);
}

int32_t GetHostString(const HostString* var, char* buffer, int32_t bufferSize) {
  if (buffer == nullptr || bufferSize <= 0) return 0;
  HostStringValue s = var != nullptr ? *var : nullptr;
  uint32_t length = plat::StringByteLen(s);
  if (length > static_cast<uint32_t>(bufferSize - 1)) length = static_cast<uint32_t>(bufferSize - 1);
  if (length > 0) std::memcpy(buffer, plat::StringBytes(s), length);
  buffer[length] = 0;
  return 0;
}

HostStringValue SetHostString(HostString* var, const char* bytes, uint32_t length) {
  if (var == nullptr) return nullptr;
  HostStringValue fresh = plat::StringAlloc(bytes, length);
  if (fresh == nullptr) return nullptr;
  plat::StringFree(*var);
  *var = fresh;
  return fresh;
}

void DropFileBuffers() { plat::DropFileCache(); }

}  // namespace klevir
