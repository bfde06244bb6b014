// The reading side of the word list (words/word_list.h): lines cut from
// chunks of the file, split into word and reference.
#include <cstring>

#include "frame/byte_scan.h"
#include "frame/files.h"
#include "words/word_list.h"

namespace klevir {
namespace {

using word_list_detail::RestEnd;
using word_list_detail::WordEnd;

// Moves the unused bytes to the front and reads more behind them. False
// when nothing came: the end of the file, or a failed read when the file
// goes on behind the bytes held.
bool Refill(WordListReader& r) {
  if (r.ended) return false;
  uint32_t keep = r.length - r.next;
  std::memmove(r.chunk, r.chunk + r.next, keep);
  r.chunkStart += static_cast<int32_t>(r.next);
  r.length = keep;
  r.next = 0;
  uint16_t got = DskRead(r.chunk + keep, kWordListChunkBytes - keep, 1, r.file);
  if (got == 0) {
    r.ended = true;
    if (r.chunkStart + static_cast<int32_t>(r.length) < DskFileSize(r.file)) {
      r.status = Outcome::kFailed;
    }
  }
  r.length += got;
  return got != 0;
}

// Collects an overlong line, from r.next on, into r.line (see word_list.h).
// Returns the bytes kept, 0 after a failed read.
uint32_t TakeLongLine(WordListReader& r) {
  uint32_t kept = 0;
  uint32_t wordKept = 0;
  bool inWord = true;
  for (;;) {
    while (r.next < r.length) {
      char c = r.chunk[r.next++];
      if (c == '\n') {
        if (kept < kLineBytes) r.line[kept++] = c;
        return kept;
      }
      if (inWord && c == static_cast<char>(kWordSeparator)) inWord = false;
      if (inWord) {
        if (wordKept < kMaxKeyBytes) {
          r.line[kept++] = c;
          ++wordKept;
        }
      } else if (kept < kLineBytes) {
        r.line[kept++] = c;
      }
    }
    if (!Refill(r)) return r.status == Outcome::kOk ? kept : 0;
  }
}

// The next line's kept bytes; null at the end of the file or after a
// failed read.
const uint8_t* NextLine(WordListReader& r, uint32_t* length) {
  for (;;) {
    uint32_t avail = r.length - r.next;
    const char* p = r.chunk + r.next;
    uint32_t window = avail < kLineBytes ? avail : kLineBytes;
    const void* lf = std::memchr(p, '\n', window);
    if (lf != nullptr) {
      uint32_t n = static_cast<uint32_t>(static_cast<const char*>(lf) - p) + 1;
      r.next += n;
      *length = n;
      return reinterpret_cast<const uint8_t*>(p);
    }
    if (avail >= kLineBytes) {
      *length = TakeLongLine(r);
      if (r.status != Outcome::kOk) return nullptr;
      return reinterpret_cast<const uint8_t*>(r.line);
    }
    if (!Refill(r)) {
      avail = r.length - r.next;
      if (avail == 0 || r.status != Outcome::kOk) return nullptr;  // never the piece of a line
      p = r.chunk + r.next;
      r.next = r.length;
      *length = avail;
      return reinterpret_cast<const uint8_t*>(p);
    }
  }
}

}  // namespace

WordListLine SplitWordListLine(const uint8_t* p, uint32_t n) {
  WordListLine out;
  uint32_t sep = WordEnd(p, n);
  out.word = p;
  out.wordLength = sep < kMaxKeyBytes ? sep : static_cast<uint32_t>(kMaxKeyBytes);
  if (sep < n && p[sep] == kWordSeparator) {
    out.rest = p + sep + 1;
    out.restLength = RestEnd(out.rest, n - sep - 1);
  } else {
    out.rest = p + sep;
    out.restLength = 0;
  }
  return out;
}

Outcome RewindWordList(WordListReader& r, int16_t file) {
  r.file = file;
  r.chunkStart = 0;
  r.length = r.next = 0;
  // A rewind that fails would start the pass elsewhere.
  r.status = DskSeekChecked(file, 0, 0) != 0 ? Outcome::kFailed : Outcome::kOk;
  r.ended = r.status != Outcome::kOk;
  return r.status;
}

namespace word_list_detail {

bool NextWordListLineSlow(WordListReader& r, WordListLine* line) {
  for (;;) {
    if (TakeShortLine(r, line)) {
      if (line->wordLength != 0) return true;
      continue;  // no word: passed over
    }
    // An overlong line, a line that runs past the buffer, or the last line.
    uint32_t length = 0;
    const uint8_t* p = NextLine(r, &length);
    if (p == nullptr) return false;
    *line = SplitWordListLine(p, length);
    if (line->wordLength != 0) return true;
  }
}

}  // namespace word_list_detail

WordListReference word_list_detail::ParseOddReference(const WordListLine& line, uint32_t width) {
  const uint8_t* p = line.rest;
  const uint32_t length = line.restLength;
  if (width < length) {  // wider than 8: width digits and a letter
    uint32_t record = 0;
    uint32_t i = 0;
    for (; i < width; ++i) {
      uint32_t d = static_cast<uint32_t>(p[i]) - '0';
      if (d > 9) break;
      record = record * 10 + d;
    }
    if (i == width) {
      return {record, static_cast<uint8_t>(p[width] - kTagLetterBase)};
    }
  }
  // Anything else, as a decimal conversion of the width bytes sees it.
  uint32_t digits = width < length ? width : length;
  uint32_t i = 0;
  while (i < digits && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < digits && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  uint32_t record = 0;
  for (; i < digits && p[i] >= '0' && p[i] <= '9'; ++i) record = record * 10 + (p[i] - '0');
  if (negative) record = 0u - record;
  uint8_t letter = width < length ? p[width] : 0;
  return {record, static_cast<uint8_t>(letter - kTagLetterBase)};
}

}  // namespace klevir
