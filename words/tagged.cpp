/*
 * Indexes records whose text carries tags, so that words are listed under the tag code in force
 * where they stand. InitTagTable gives the names of a list consecutive codes, and ParseTag looks
 * tags up in that table, which must therefore be filled before records are saved. SaveTaggedRecord
 * rewrites the text into a plain copy with two-byte markers at code changes, indexes the stretches
 * between markers, then adds the reference values from the original text. Word groups bypass the
 * copy and go straight to the line writer.
 */
#include <cstdlib>
#include <cstring>

#include "frame/work_buffers.h"
#include "platform/platform.h"
#include "words/indexing.h"

namespace klevir {
namespace {

bool StartsWith(const char* text, size_t length, size_t pos, const char* prefix) {
  size_t n = std::strlen(prefix);
  return pos + n <= length && std::memcmp(text + pos, prefix, n) == 0;
}

}  // namespace

void ClearTagTable(TagTable& tags) {
  for (char*& name : tags.names) {
    plat::HeapFree(name);
    // The next clear must not release the block again, and a null entry is what ends every lookup.
    name = nullptr;
  }
}

int32_t InitTagTable(TagTable& tags, const char* tagList) {
  ClearTagTable(tags);
  int code = kFirstTagCode;
  if (tagList != nullptr) {
    const char* p = tagList;
    while (code <= kLastTableTagCode) {
      const char* mark = std::strchr(p, static_cast<char>(kTagMarker));
      if (mark == nullptr) break;  // text after the last 0xFF is ignored
      // Two adjacent markers give n = 0: an empty name is stored and still uses up a code, so
      // later names keep their positions.
      size_t n = static_cast<size_t>(mark - p);
      char* name = static_cast<char*>(plat::HeapAlloc(n + 1));
      if (name == nullptr) break;
      std::memcpy(name, p, n);
      name[n] = 0;
      tags.names[code++] = name;
      p = mark + 1;
    }
  }
  // Names are stored without gaps, so the first null entry follows the last name; a list of two
  // names returns kFirstTagCode + 2.
  int first_free = kFirstTagCode;
  while (first_free < kTagTableEntries && tags.names[first_free] != nullptr) ++first_free;
  return first_free;
}

const char* TagTableName(const TagTable& tags, int code) {
  if (code < 0 || code >= kTagTableEntries) return nullptr;
  return tags.names[code];
}

// Expects *pos at a '<'. A nonzero result is the new tag code, with *pos moved behind the tag.
// Zero with *pos moved means a reference tag to drop, zero with *pos unchanged an unrecognised
// one, so the caller has to compare positions as well.
int ParseTag(const TagTable& tags, const char* text, size_t length, size_t* pos) {
  size_t p = *pos + 1;
  bool closing = false;
  if (p < length && text[p] == '/') {
    closing = true;
    ++p;
  }
  size_t name_start = p;
  while (p < length && text[p] != '>') {
    if (p - name_start >= kMaxTagNameBytes + 1) return 0;  // 70 bytes: unrecognised
    ++p;
  }
  size_t name_length = p - name_start;
  if (name_length > kMaxTagNameBytes) return 0;
  // A tag cut off by the end of the text still counts; there is no '>' to step over then.
  size_t after = p < length ? p + 1 : p;
  const char* name = text + name_start;
  auto is = [&](const char* other) {
    return std::strlen(other) == name_length && std::memcmp(name, other, name_length) == 0;
  };
  if (is(kReservedTagName)) {
    *pos = after;
    return kReservedTagCode;
  }
  size_t prefix = sizeof kRefTagPrefix - 1;
  if (name_length >= prefix && std::memcmp(name, kRefTagPrefix, prefix) == 0) {
    *pos = after;
    return 0;
  }
  for (int code = kFirstTagCode; code < kTagTableEntries && tags.names[code] != nullptr; ++code) {
    if (is(tags.names[code])) {
      *pos = after;
      // No stack is kept: with A and B in the table, the y in "<A><B>x</B>y" falls under the
      // outside code, not under A.
      return closing ? kOutsideTagCode : code;
    }
  }
  return 0;
}

size_t NormalizeWordGroup(const char* text, const uint8_t* norm, char* out, size_t* consumed) {
  size_t taken = 0, n = 0, p = 0;
  // The limit counts bytes read, not bytes kept, so out needs room for kMaxKeyBytes + 1 with the
  // terminator.
  while (text[p] != 0 && text[p] != '<' && taken < kMaxKeyBytes) {
    uint8_t b = static_cast<uint8_t>(text[p++]);
    if (b == 0x02 || b == 0x0D || b == 0x1A) continue;
    ++taken;
    uint8_t c = norm[b == 0x0A ? 0x20 : b];
    if (c != 0) out[n++] = static_cast<char>(c);
  }
  out[n] = 0;
  *consumed = p;
  return n;
}

Outcome SaveTaggedRecord(const TagTable& tags, TextBuffers& work, const uint8_t* clew,
                                const uint8_t* norm, int16_t file, const char* text,
                                int32_t record, int32_t highest) {
  if (clew == nullptr || norm == nullptr || text == nullptr) return Outcome::kOk;
  size_t length = std::strlen(text);
  int width = DecimalDigits(highest);
  LineWriter out(file);

  // The plain-text copy can at most double (a marker of two bytes for a
  // tag of at least three); use the work buffer when it fits.
  size_t capacity = 2 * length + 3;
  char* plain = TextWorkBuffer(work, 0);
  bool heap = capacity > kWorkBufferBytes;
  if (heap) {
    plain = static_cast<char*>(plat::HeapAlloc(capacity));
    // No line has been collected yet, so leaving without a flush loses nothing.
    if (plain == nullptr) return Outcome::kOutOfMemory;
  }

  // Step 1: copy without tags, a marker wherever the tag code changes;
  // "<W>" groups are written whole.
  size_t n = 0;
  uint8_t current = kOutsideTagCode;
  size_t i = 0;
  while (i < length) {
    if (text[i] != '<') {
      // A run of ordinary bytes up to the next "<", copied whole; a byte
      // 0xFF would be read as a marker and is dropped.
      const void* lt = std::memchr(text + i, '<', length - i);
      size_t end = lt != nullptr ? static_cast<size_t>(static_cast<const char*>(lt) - text) : length;
      while (i < end) {
        const void* ff = std::memchr(text + i, kTagMarker, end - i);
        size_t stop = ff != nullptr ? static_cast<size_t>(static_cast<const char*>(ff) - text) : end;
        std::memcpy(plain + n, text + i, stop - i);
        n += stop - i;
        i = ff != nullptr ? stop + 1 : stop;
      }
      continue;
    }
    size_t at = i;
    int code = ParseTag(tags, text, length, &at);
    if (code != 0) {
      plain[n++] = static_cast<char>(kTagMarker);
      plain[n++] = static_cast<char>(code);
      current = static_cast<uint8_t>(code);
      i = at;
      continue;
    }
    if (at != i) {  // a reference tag
      i = at;
      continue;
    }
    // Tested only after ParseTag has declined the tag, so a table entry named "W" would take
    // precedence over word groups.
    if (StartsWith(text, length, i, "<W>")) {
      char key[kMaxKeyBytes + 1];
      size_t consumed = 0;
      size_t key_length = NormalizeWordGroup(text + i + 3, norm, key, &consumed);
      WriteWordLine(out, key, key_length, current, record, width);
      // In "<W>New York</W>" the group stops at the second '<' with 8 bytes consumed, and this
      // finds the '>' of the closing tag. Without one the copying ends, but the part already
      // copied is still indexed.
      const char* close = std::strchr(text + i + 3 + consumed, '>');
      if (close == nullptr) break;
      i = static_cast<size_t>(close - text) + 1;
      continue;
    }
    // Only the '<' itself is copied; the bytes behind it follow as ordinary text on the next pass.
    plain[n++] = '<';
    ++i;
  }

  // Step 2: index each part under the tag code in force.
  uint8_t code = kOutsideTagCode;
  size_t part = 0;
  // A copy that ends in a marker leaves part equal to n; that last pass finds nothing and breaks.
  while (part <= n) {
    const void* mark = std::memchr(plain + part, kTagMarker, n - part);
    size_t k = mark != nullptr ? static_cast<size_t>(static_cast<const char*>(mark) - plain) : n;
    if (k > part) IndexText(out, clew, norm, plain + part, k - part, code, record, width);
    if (mark == nullptr) break;
    code = static_cast<uint8_t>(plain[k + 1]);  // a marker is always followed by its code
    part = k + 2;
  }
  if (heap) plat::HeapFree(plain);

  // Step 3: every "REFID=" value of the text as given, unchanged.
  const size_t key_prefix = sizeof kRefIdKey - 1;
  const char* p = text;
  while ((p = std::strstr(p, kRefIdKey)) != nullptr) {
    const char* value = p + key_prefix;
    size_t v = std::strcspn(value, ">\n");
    // A lone "?" is not listed, and an empty value is dropped by WriteWordLine.
    if (!(v == 1 && value[0] == '?')) {
      WriteWordLine(out, value, v, kRefIdTagCode, record, width);
    }
    p = value + v;
    // Stepping past the terminator would send the next search beyond the text.
    if (*p == 0) break;
    ++p;
  }
  return FlushLines(out);
}

}  // namespace klevir
