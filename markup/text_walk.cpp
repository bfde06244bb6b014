// The one walk over plain and tagged text, and its tag reader.
#include <bit>
#include <cstdint>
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

// Where gaps and runs of word bytes end. Word bytes are kept as bit masks
// of 64 source bytes (bit k for byte 64 * block + k), made as the walk
// reaches a block: the walk only moves forward, so each is made once, and
// nothing behind the terminator is read. A gap ends at the next word byte,
// at the terminator, and in tagged text at the next '<' (found with memchr
// and kept until the walk passes it).
class ByteScanner {
 public:
  ByteScanner(const uint8_t* text, size_t length, const uint8_t* isWord, bool stopAtTags)
      : text_(text), length_(length), is_word_(isWord), tags_(stopAtTags) {}

  // The first position from i on whose byte ends a gap.
  size_t GapEnd(size_t i) {
    size_t end = NextWordByte(i);
    if (tags_) {
      if (!tag_known_ || tag_ < i) {
        tag_known_ = true;
        const void* at = std::memchr(text_ + i, '<', length_ - i);
        tag_ = at != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(at) - text_)
                             : length_;
      }
      if (tag_ < end) end = tag_;
    }
    return end;
  }

  // The first position from i on whose byte is not a word byte.
  size_t WordEnd(size_t i) {
    for (;;) {
      Load(i >> 6);
      uint64_t m = ~word_ >> (i & 63);
      if (m != 0) return i + static_cast<size_t>(std::countr_zero(m));
      i = (i | 63) + 1;
    }
  }

 private:
  // The first word byte from i on, or the terminator's position.
  size_t NextWordByte(size_t i) {
    for (;;) {
      if (i >= length_) return length_;
      Load(i >> 6);
      uint64_t m = word_ >> (i & 63);
      if (m != 0) return i + static_cast<size_t>(std::countr_zero(m));
      i = (i | 63) + 1;
    }
  }

  void Load(size_t block) {
    if (block == block_) return;
    block_ = block;
    size_t from = block << 6;
    uint64_t word = 0;
    if (length_ - from >= 64) {
      const uint8_t* p = text_ + from;
      const uint8_t* w = is_word_;
      for (int k = 0; k < 64; k += 8, p += 8) {
        uint64_t bits = uint64_t{w[p[0]]} | uint64_t{w[p[1]]} << 1 | uint64_t{w[p[2]]} << 2 |
                        uint64_t{w[p[3]]} << 3 | uint64_t{w[p[4]]} << 4 |
                        uint64_t{w[p[5]]} << 5 | uint64_t{w[p[6]]} << 6 |
                        uint64_t{w[p[7]]} << 7;
        word |= bits << k;
      }
    } else {
      // The terminator and what lies behind it are no word bytes.
      for (size_t k = 0; from + k < length_; ++k) word |= uint64_t{is_word_[text_[from + k]]} << k;
    }
    word_ = word;
  }

  const uint8_t* text_;
  size_t length_;
  const uint8_t* is_word_;  // 1 for a word byte, else 0
  bool tags_;
  size_t block_ = SIZE_MAX;
  uint64_t word_ = 0;
  size_t tag_ = 0;  // the first '<' from the last gap's start on (or length_)
  bool tag_known_ = false;
};

}  // namespace

namespace {

// The TagTable's names with their lengths, read once per walk. A length of
// kMarkupTagNameLimit stands for any longer name too: no name read from a
// text is that long.
struct TagNames {
  const char* name[256];
  uint8_t length[256];
  int end = kFirstTagCode;  // the first code without a name
};

void ReadTagNames(const TagTable* tags, TagNames* names) {
  int code = kFirstTagCode;
  for (; tags != nullptr && code < 256; ++code) {
    const char* entry = TagTableName(*tags, code);
    if (entry == nullptr) break;
    size_t n = 0;
    while (n < kMarkupTagNameLimit && entry[n] != 0) ++n;
    names->name[code] = entry;
    names->length[code] = static_cast<uint8_t>(n);
  }
  names->end = code;
}

bool NameIs(const char* name, size_t length, const char* other, size_t otherLength) {
  return length == otherLength && std::memcmp(name, other, length) == 0;
}

// ReadMarkupTag on a text of `length` bytes before its terminator.
uint16_t ReadTag(const char* text, size_t length, uint16_t* pos, const uint8_t* area,
                 uint16_t flag, const TagNames& names) {
  size_t p = *pos;
  if (StartsWith(text + p, kGroupOpen)) return flag;
  ++p;
  bool closing = false;
  if (text[p] == '/') {
    closing = true;
    ++p;
  }
  // The name: up to the next '>' or the terminator, whichever comes first.
  const char* name = text + p;
  size_t rest = length - p;
  size_t look = rest < kMarkupTagNameLimit ? rest : kMarkupTagNameLimit;
  const void* gt = std::memchr(name, '>', look);
  size_t n;
  if (gt != nullptr) {
    n = static_cast<size_t>(static_cast<const char*>(gt) - name);
  } else if (rest < kMarkupTagNameLimit) {
    n = rest;
  } else {
    return 0;  // a name of kMarkupTagNameLimit bytes or more: *pos stays at the '<'
  }
  p += n;
  if (text[p] == '>') ++p;
  *pos = static_cast<uint16_t>(p);

  if (NameIs(name, n, kReservedTagName, sizeof kReservedTagName - 1)) return kReservedTagCode;
  if (NameIs(name, n, "W", 1)) return flag;  // the "</W>" of a group
  if (NameIs(name, n, "M", 1)) {
    // Pass over the element: behind the next '<' and the 4 bytes of its
    // "</M>", whatever tag stands there, but never past the terminator.
    const void* lt = std::memchr(text + p, '<', length - p);
    p = lt != nullptr ? static_cast<size_t>(static_cast<const char*>(lt) - text) : length;
    for (size_t k = 0; k < kElementCloseBytes && text[p] != 0; ++k) ++p;
    *pos = static_cast<uint16_t>(p);
    return flag;
  }
  for (int code = kFirstTagCode; code < names.end; ++code) {
    if (!NameIs(name, n, names.name[code], names.length[code])) continue;
    if (closing) return area[kOutsideTagCode];
    // Codes above 127 have no searchArea byte: text under them is not checked.
    return static_cast<size_t>(code) < kSearchAreaBytes ? area[code] : 0;
  }
  return area[kOutsideTagCode];
}

}  // namespace

uint16_t ReadMarkupTag(const TagTable& tags, const char* text, uint16_t* pos, const uint8_t* area,
                       uint16_t flag) {
  TagNames names;
  ReadTagNames(&tags, &names);
  return ReadTag(text, std::strlen(text), pos, area, flag, names);
}

size_t WalkTaggedText(WalkLayout& layout, const SearchFile& sf, GroupHits& hits,
                      const char* source, const char* openMark, const char* closeMark,
                      const WalkOptions& options, char* out) {
  const auto* s = reinterpret_cast<const uint8_t*>(source);
  const bool tagged = options.tagged;
  const SearchIndex& index = sf.index;
  const SearchQuery& terms = sf.query;

  // Comparison bytes: the normTable entry, or with rawWords the byte itself
  // wherever that entry is nonzero (the rule raw query terms are kept by).
  // Word bytes: clewTable entry nonzero. In tagged text a '<' that is not a
  // word byte ends a gap as well: it may open a tag. These tables and the
  // query's layout depend only on the SearchFile's tables and term lists:
  // they are kept for the next call while its termSerial stays the same.
  if (terms.termSerial == 0 || layout.serial != terms.termSerial ||
      layout.rawWords != options.rawWords) {
    for (int b = 0; b < 256; ++b) {
      uint8_t n = index.normTable[b];
      layout.compare[b] = options.rawWords && n != 0 ? static_cast<uint8_t>(b) : n;
      layout.isWord[b] = index.clewTable[b] != 0 ? 1 : 0;
    }
    layout.isWord[0] = 0;
    PrepareQuery(terms, &layout.query);
    layout.serial = terms.termSerial;
    layout.rawWords = options.rawWords;
  }
  const uint8_t* compare = layout.compare;
  const uint8_t* isWord = layout.isWord;
  const PreparedQuery& query = layout.query;
  const bool tags = tagged && isWord[static_cast<uint8_t>('<')] == 0;
  const size_t length = std::strlen(source);
  ByteScanner scan(s, length, isWord, tags);
  TagNames names;
  if (tags) ReadTagNames(options.tags, &names);

  MarkedTextWriter writer(out, openMark, closeMark);
  MatchTable* matches = options.matches;
  uint16_t flag = tagged ? terms.searchArea[kOutsideTagCode] : 1;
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
      i = scan.GapEnd(i);
      if (!tags || s[i] != '<') break;
      uint16_t at = static_cast<uint16_t>(i);
      flag = ReadTag(source, length, &at, terms.searchArea, flag, names);
      if (at == i && flag != 0) break;  // a "<W>" group: the word step takes it
      // A tag that turns checking off is text from the byte after its '<'.
      i = at != i && flag != 0 ? at : i + 1;
    }

    // Word step: the run of word bytes [start, i).
    ++ordinal;
    size_t start = i;
    i = scan.WordEnd(i);
    if (flag == 0) continue;
    // A word no term can begin with needs no comparison word.
    size_t k = start;
    while (k < i && compare[s[k]] == 0) ++k;
    if (k < i && query.candidates[compare[s[k]]] == 0) continue;
    size_t n = 0;
    for (; k < i; ++k) {
      uint8_t c = compare[s[k]];
      word[n] = static_cast<char>(c);  // word has room for one byte past the key
      n += static_cast<size_t>((c != 0) & (n < kMaxKeyBytes));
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
    uint16_t g = n != 0 ? MatchPreparedWord(terms, query, hits, word, n) : 0;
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
