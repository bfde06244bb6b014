// The one walk over plain and tagged text, and its tag reader.
#include <cstring>

#include "markup/markup.h"
#include "search/search_state.h"
#include "words/indexing.h"
#include "words/word_list.h"

namespace klevir {
namespace {

constexpr char kGroupOpen[] = "<W>";
constexpr char kGroupClose[] = "</W>";
constexpr size_t kElementCloseBytes = 4;  // "</M>"

bool StartsWith(const char* text, const char* prefix) {
  for (; *prefix != 0; ++text, ++prefix) {
    if (*text != *prefix) return false;  // also stops at the text's terminator
  }
  return true;
}

bool NameIs(const char* name, size_t length, const char* other) {
  return std::strlen(other) == length && std::memcmp(name, other, length) == 0;
}

// What a byte is to the walk: part of a gap, of a word, or a stop (the
// terminator, and in tagged text a '<' that is not a word byte).
enum ByteKind : uint8_t { kGapByte = 0, kWordByte = 1, kStopByte = 2 };

// The marked-up text, bounded by kMarkedTextLimit. Output is the longest
// prefix of the full marked-up text that fits and does not end inside a
// marked word; once cut, nothing more is written.
class MarkedTextWriter {
 public:
  MarkedTextWriter(char* out, const char* openMark, const char* closeMark)
      : out_(out),
        open_(openMark),
        close_(closeMark),
        open_length_(std::strlen(openMark)),
        close_length_(std::strlen(closeMark)) {}

  void Copy(const char* bytes, size_t n) {
    if (cut_ || n == 0) return;
    size_t room = kMarkedTextLimit - length_;
    if (n > room) {
      n = room;
      cut_ = true;
    }
    std::memcpy(out_ + length_, bytes, n);
    length_ += n;
  }

  void Marked(const char* bytes, size_t n) {
    if (cut_) return;
    if (open_length_ + n + close_length_ > kMarkedTextLimit - length_) {
      cut_ = true;
      return;
    }
    std::memcpy(out_ + length_, open_, open_length_);
    length_ += open_length_;
    std::memcpy(out_ + length_, bytes, n);
    length_ += n;
    std::memcpy(out_ + length_, close_, close_length_);
    length_ += close_length_;
  }

  size_t Finish() {
    out_[length_] = 0;
    return length_;
  }

 private:
  char* out_;
  const char* open_;
  const char* close_;
  size_t open_length_;
  size_t close_length_;
  size_t length_ = 0;
  bool cut_ = false;
};

}  // namespace

uint16_t ReadMarkupTag(const char* text, uint16_t* pos, const uint8_t* area, uint16_t flag) {
  size_t p = *pos;
  if (StartsWith(text + p, kGroupOpen)) return flag;
  ++p;
  bool closing = false;
  if (text[p] == '/') {
    closing = true;
    ++p;
  }
  const char* name = text + p;
  size_t length = 0;
  while (name[length] != 0 && name[length] != '>') {
    if (++length >= kMarkupTagNameLimit) return 0;  // not a tag: *pos stays at the '<'
  }
  p += length;
  if (text[p] == '>') ++p;
  *pos = static_cast<uint16_t>(p);

  if (NameIs(name, length, kReservedTagName)) return kReservedTagCode;
  if (NameIs(name, length, "W")) return flag;  // the "</W>" of a group
  if (NameIs(name, length, "M")) {
    // Pass over the element: behind the next '<' and the 4 bytes of its
    // "</M>", whatever tag stands there, but never past the terminator.
    while (text[p] != 0 && text[p] != '<') ++p;
    for (size_t k = 0; k < kElementCloseBytes && text[p] != 0; ++k) ++p;
    *pos = static_cast<uint16_t>(p);
    return flag;
  }
  for (int code = kFirstTagCode;; ++code) {
    const char* entry = TagTableName(code);
    if (entry == nullptr) break;
    if (!NameIs(name, length, entry)) continue;
    if (closing) return area[kOutsideTagCode];
    // Codes above 127 have no searchArea byte: text under them is not checked.
    return static_cast<size_t>(code) < kSearchAreaBytes ? area[code] : 0;
  }
  return area[kOutsideTagCode];
}

size_t WalkTaggedText(SearchFile& sf, const char* source, const char* openMark,
                      const char* closeMark, const WalkOptions& options, char* out) {
  const auto* s = reinterpret_cast<const uint8_t*>(source);
  const bool tagged = options.tagged;

  ByteKind kind[256];
  for (int b = 0; b < 256; ++b) kind[b] = sf.clewTable[b] != 0 ? kWordByte : kGapByte;
  kind[0] = kStopByte;
  if (tagged && kind['<'] == kGapByte) kind['<'] = kStopByte;

  // Comparison bytes: the normTable entry, or with rawWords the byte itself
  // wherever that entry is nonzero (the rule raw query terms are kept by).
  uint8_t raw[256];
  const uint8_t* compare = sf.normTable;
  if (options.rawWords) {
    for (int b = 0; b < 256; ++b) raw[b] = sf.normTable[b] != 0 ? static_cast<uint8_t>(b) : 0;
    compare = raw;
  }

  MarkedTextWriter writer(out, openMark, closeMark);
  MatchTable* matches = options.matches;
  uint16_t flag = tagged ? sf.searchArea[kOutsideTagCode] : 1;
  uint16_t ordinal = 0;
  char word[kMaxKeyBytes + 1];
  size_t i = 0;

  // Source bytes reach the result unchanged and in order, except for the
  // marks and the "</W>" of a checked group: they are copied in one piece
  // from `copied` up to the next place where the two differ.
  size_t copied = 0;
  while (s[i] != 0) {
    // Gap; in tagged text its tags set the flag.
    for (;;) {
      while (kind[s[i]] == kGapByte) ++i;
      if (s[i] != '<' || kind['<'] != kStopByte) break;
      uint16_t at = static_cast<uint16_t>(i);
      flag = ReadMarkupTag(source, &at, sf.searchArea, flag);
      if (at == i && flag != 0) break;  // a "<W>" group: the word step takes it
      // A tag that turns checking off is text from the byte after its '<'.
      i = at != i && flag != 0 ? at : i + 1;
    }

    // Word step.
    ++ordinal;
    size_t start = i;
    if (flag == 0) {
      while (kind[s[i]] == kWordByte) ++i;
      continue;
    }
    size_t n = 0;
    for (; kind[s[i]] == kWordByte; ++i) {
      uint8_t c = compare[s[i]];
      if (c != 0 && n < kMaxKeyBytes) word[n++] = static_cast<char>(c);
    }
    bool group = false;
    if (tagged && i == start && StartsWith(source + i, kGroupOpen)) {
      // One word up to the next tag, read as the indexing reads it; the key
      // is its first kMaxKeyBytes bytes, the marks hold the whole group.
      i += sizeof kGroupOpen - 1;
      size_t consumed = 0;
      n = NormalizeWordGroup(source + i, compare, word, &consumed);
      i += consumed;
      while (s[i] != 0 && s[i] != '<') ++i;
      group = true;
    }
    word[n] = 0;
    uint16_t g = n != 0 ? MatchQueryWord(sf, word) : 0;
    if (g != 0) {
      writer.Copy(source + copied, start - copied);
      writer.Marked(source + start, i - start);
      copied = i;
      if (matches != nullptr && matches->count < kMatchTableSize) {
        matches->records[matches->count++] = MatchRecord{ordinal, g, 0};
      }
    }
    if (group && StartsWith(source + i, kGroupClose)) {
      writer.Copy(source + copied, i - copied);
      i += sizeof kGroupClose - 1;
      copied = i;
    }
  }
  writer.Copy(source + copied, i - copied);
  return writer.Finish();
}

}  // namespace klevir
