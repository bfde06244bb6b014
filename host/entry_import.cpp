// Entry import: one entry of an entry file per call, optionally cleaned up
// and converted from the OEM to the ANSI code page.
#include <cstring>

#include "frame/files.h"
#include "frame/work_buffers.h"
#include "host/host_utilities.h"
#include "platform/platform.h"

namespace klevir {
namespace {

static_assert(kEntryBlockBytes + 1 <= kWorkBufferBytes, "the read block and its terminator");
static_assert(kEntryBlockBytes <= kWorkTextBytes, "the result text");

// Offset of the first marker in block[from, length), or `length`. The block
// is searched by length, so a stray zero byte hides no later entry.
size_t FindMarker(const char* block, size_t from, size_t length) {
  while (from + kEntryMarkerBytes <= length) {
    const void* lt = std::memchr(block + from, '<', length - kEntryMarkerBytes + 1 - from);
    if (lt == nullptr) break;
    size_t at = static_cast<size_t>(static_cast<const char*>(lt) - block);
    if (std::memcmp(block + at, kEntryMarker, kEntryMarkerBytes) == 0) return at;
    from = at + 1;
  }
  return length;
}

// The bytes of a proper prefix of the marker with which block[from, length)
// ends, 0 when it ends otherwise. At most one prefix can match: the marker
// holds a single "<".
size_t PartialMarkerAtEnd(const char* block, size_t from, size_t length) {
  for (size_t k = kEntryMarkerBytes - 1; k > 0; --k) {
    if (length - from >= k && std::memcmp(block + length - k, kEntryMarker, k) == 0) return k;
  }
  return 0;
}

// Whether the file, positioned behind a block that ends with the first `k`
// bytes of the marker, goes on with the rest of it: 1 yes, 0 no, -1 when the
// read failed (nothing came although the file goes on).
int MarkerContinues(int16_t file, size_t k) {
  char rest[kEntryMarkerBytes];
  size_t want = kEntryMarkerBytes - k;
  const int32_t at = DskTell(file);
  uint16_t got = DskRead(rest, static_cast<uint32_t>(want), 1, file);
  if (got == 0 && at < DskFileSize(file)) return -1;
  return got == want && std::memcmp(rest, kEntryMarker + k, want) == 0 ? 1 : 0;
}

// Moves the bytes from `in` up to the next `c` (or the terminator) down to
// `*out`; returns where the run stopped. `*out` is never ahead of `in`.
const char* MoveRunTo(const char* in, char c, char** out) {
  const char* stop = std::strchr(in, c);
  if (stop == nullptr) stop = in + std::strlen(in);
  size_t run = static_cast<size_t>(stop - in);
  if (*out != in) std::memmove(*out, in, run);
  *out += run;
  return stop;
}

}  // namespace

size_t DropLineBreaks(char* text) {
  char* out = text;
  const char* in = text;
  while (*(in = MoveRunTo(in, '\r', &out)) != 0) {
    ++in;
    if (*in != 0) ++in;  // the byte after it, never the terminator
  }
  *out = 0;
  return static_cast<size_t>(out - text);
}

size_t ExpandNewlineTags(char* text) {
  char* out = text;
  const char* in = text;
  while (*(in = MoveRunTo(in, '<', &out)) != 0) {
    if (std::strncmp(in, "<NL>", 4) == 0) {
      *out++ = '\r';
      *out++ = '\n';
      in += 4;
    } else {
      *out++ = *in++;
    }
  }
  *out = 0;
  return static_cast<size_t>(out - text);
}

size_t DropWordTags(char* text) {
  char* out = text;
  const char* in = text;
  while (*(in = MoveRunTo(in, '<', &out)) != 0) {
    if (std::strncmp(in, "<W>", 3) == 0) {
      in += 3;
    } else if (std::strncmp(in, "</W>", 4) == 0) {
      in += 4;
    } else {
      *out++ = *in++;
    }
  }
  *out = 0;
  return static_cast<size_t>(out - text);
}

int16_t ImportOneEntryImpl(TextBuffers& work, HostString* text, int16_t file, int16_t convert) {
  char* block = TextWorkBuffer(work, 0);
  char* result = TextWorkBuffer(work, 1);

  const int32_t start = DskTell(file);
  const uint16_t n = DskRead(block, kEntryBlockBytes, 1, file);
  if (n == 0) return 0;
  block[n] = 0;

  const size_t first = FindMarker(block, 0, n);
  if (first == n) return 0;
  const size_t begin = first + kEntryMarkerBytes;
  size_t end = FindMarker(block, begin, n);
  if (end == n && n == kEntryBlockBytes) {
    // A full block may end inside the next marker; ending the entry before
    // it keeps that next entry for the next call.
    size_t k = PartialMarkerAtEnd(block, begin, n);
    int continues = k > 0 ? MarkerContinues(file, k) : 0;
    if (continues < 0) {
      // A failed read: deliver nothing rather than the entry with the start
      // of the next marker, which would lose the next entry.
      DskSeek(file, start, 0);
      return 0;
    }
    if (continues > 0) end = n - k;
  }
  // The next call looks for its entry where this one ends; a file left
  // elsewhere would hand over a wrong entry next, so nothing goes over.
  const int32_t next = start + static_cast<int32_t>(end);
  if (DskSeekChecked(file, next, 0) != next) {
    DskSeek(file, start, 0);
    return 0;
  }

  // The entry text is a zero-terminated string: a zero byte inside ends it.
  block[end] = 0;
  char* entry = block + begin;
  size_t length;
  if (convert != 0) {
    DropLineBreaks(entry);
    ExpandNewlineTags(entry);
    length = DropWordTags(entry);
    plat::OemToAnsi(entry, result, length);
  } else {
    length = std::strlen(entry);
    std::memcpy(result, entry, length);
  }
  result[length] = 0;

  if (SetHostString(text, result, static_cast<uint32_t>(length)) == nullptr) {
    // Nothing delivered: leave the file where this entry is looked for, so
    // the host neither loses it nor sees the previous one twice.
    DskSeek(file, start, 0);
    return 0;
  }
  return static_cast<int16_t>(n);
}

}  // namespace klevir
