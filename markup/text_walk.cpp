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

  // One entry per byte: kWordBit and the byte's comparison byte (its
  // normTable entry, or with rawWords the byte itself wherever that entry
  // is nonzero: the rule raw query terms are kept by) for a word byte;
  // kStopBit for the terminator and, in tagged text, a '<' that is not a
  // word byte; 0 for every other gap byte.
  constexpr uint16_t kWordBit = 0x100;
  constexpr uint16_t kStopBit = 0x200;
  uint16_t cls[256];
  uint8_t compare[256];
  for (int b = 0; b < 256; ++b) {
    uint8_t n = sf.normTable[b];
    compare[b] = options.rawWords && n != 0 ? static_cast<uint8_t>(b) : n;
    cls[b] = sf.clewTable[b] != 0 ? static_cast<uint16_t>(kWordBit | compare[b]) : 0;
  }
  cls[0] = kStopBit;
  const bool tags = tagged && cls['<'] == 0;
  if (tags) cls['<'] = kStopBit;

  PreparedQuery query;
  PrepareQuery(sf, &query);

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
      while (cls[s[i]] == 0) ++i;
      if (!tags || s[i] != '<') break;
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
      while (cls[s[i]] & kWordBit) ++i;
      continue;
    }
    // Up to the first comparison byte: a word no term can begin with needs
    // only its end found.
    size_t n = 0;
    for (;;) {
      uint16_t e = cls[s[i]];
      if ((e & kWordBit) == 0) break;
      ++i;
      if (static_cast<uint8_t>(e) != 0) {
        word[n++] = static_cast<char>(e);
        break;
      }
    }
    if (n != 0 && query.candidates[static_cast<uint8_t>(word[0])] == 0) {
      while (cls[s[i]] & kWordBit) ++i;
      continue;
    }
    for (;;) {
      uint16_t e = cls[s[i]];
      if ((e & kWordBit) == 0) break;
      ++i;
      word[n] = static_cast<char>(e);  // word has room for one byte past the key
      n += static_cast<size_t>((static_cast<uint8_t>(e) != 0) & (n < kMaxKeyBytes));
    }
    bool group = false;
    if (tags && i == start && StartsWith(source + i, kGroupOpen)) {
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
    uint16_t g = n != 0 ? MatchPreparedWord(sf, query, word, n) : 0;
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
