// The word list file: the hand-over format between indexing, the external
// sort and the index builder. One line per word occurrence:
//
//   line   := word SEP digits tag-letter CR LF
//   word   := 1*byte            ; normalised, never 0x00 0x02 0x0A 0x0D
//   SEP    := 0x02
//   digits := W decimal digits  ; the record number, zero-padded, W =
//                               ; DecimalDigits(highest record number)
//   tag-letter := 0x40 + tag code  ; "@" for 0, "A" for 1, ...
//
// Sorted as byte strings, the lines of one word stand together, words in
// ascending byte order, a word before its extensions (SEP sorts below every
// word byte), and within a word by record number, then tag code.
#ifndef KLEVIR_WORDS_WORD_LIST_H_
#define KLEVIR_WORDS_WORD_LIST_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/byte_scan.h"
#include "frame/outcome.h"

namespace klevir {

inline constexpr uint8_t kWordSeparator = 0x02;
inline constexpr uint8_t kTagLetterBase = 0x40;
inline constexpr size_t kLineBufferBytes = 400;  // a line, line end included, is at most 399 bytes
inline constexpr size_t kMaxKeyBytes = 199;      // the longest word usable as a key
inline constexpr size_t kMaxRecordDigits = 20;
inline constexpr int kMaxLineTagCode = 191;  // 0x40 + 191 = 0xFF; above, the letter would wrap

// 1 below 10, else the number of decimal digits (correct to 999,999,999).
int DecimalDigits(int32_t n);

// ---- Writing ---------------------------------------------------------------

// Collects word list lines of one export call and writes them to the file
// in as few writes as possible; the file's bytes are those of one write
// per line once Flush has run.
struct LineWriter {
  explicit LineWriter(int16_t f) : file(f) {}
  int16_t file;
  size_t used = 0;
  Outcome status = Outcome::kOk;  // kFailed once a write failed; stays
  // The digits of the last record number written (every line of one call
  // carries the same one), so they are formatted once per call.
  int32_t digits_record = 0;
  int digits_width = 0;  // 0: none formatted yet
  char digits[kMaxRecordDigits];
  char buffer[32768];
};

// Appends the line of `word` (length bytes, at most kMaxKeyBytes are
// written) for `record` and `tagCode` with `width` digits. Nothing for an
// empty word.
void WriteWordLine(LineWriter& out, const char* word, size_t length, uint8_t tagCode,
                   int32_t record, int width);
// Writes the collected lines. A write that fails or comes up short leaves
// kFailed in out.status (the lines after it are still written). Returns
// out.status.
Outcome FlushLines(LineWriter& out);

// ---- Reading ---------------------------------------------------------------
//
// A line is taken as a read into the 400-byte line buffer takes it: it ends
// after its line feed, and its bytes count up to the first carriage return,
// line feed or zero byte (the line's end). The word is the part before the
// first 0x02 (or the line's end), cut to kMaxKeyBytes; the rest is what
// follows the 0x02 up to the line's end. The last line may lack its line
// feed (without it, it is overlong from kLineBufferBytes - 1 bytes on).
//
// An overlong line (no line feed among its first kLineBufferBytes - 1
// bytes) is taken whole as one line but shortened: of its word part (the
// bytes before its first 0x02, line ends included) the first kMaxKeyBytes
// bytes are kept, then the 0x02 and what follows it, until
// kLineBufferBytes - 1 bytes are kept; neither its reference nor its tail
// can pose as lines of their own.

inline constexpr uint32_t kLineBytes = kLineBufferBytes - 1;  // the longest line taken as it is
inline constexpr uint32_t kWordListChunkBytes = 32768;        // bytes read at a time
// Readable bytes behind the reader's buffers, so that a reference is read
// eight bytes at a time (see ParseReference).
inline constexpr uint32_t kWordListPadding = 8;

// One line split. The 8 bytes from `word` and from `rest` are readable in
// every line a WordListReader gives (its buffers are padded).
struct WordListLine {
  const uint8_t* word;
  uint32_t wordLength;  // at most kMaxKeyBytes
  const uint8_t* rest;  // after the 0x02, where the record number begins
  uint32_t restLength;  // up to the line's end; 0 without a 0x02
};

struct WordListReader {
  int16_t file = -1;
  int32_t chunkStart = 0;  // file offset of chunk[0]
  uint32_t length = 0;     // valid bytes in chunk
  uint32_t next = 0;       // first unused byte
  bool ended = false;
  Outcome status = Outcome::kOk;  // kFailed: a read or the rewind failed; stays
  char line[kLineBytes + kWordListPadding] = {};  // an overlong line's kept bytes
  char chunk[kWordListChunkBytes + kWordListPadding] = {};
};

// Starts reading `file` from its first byte: a failed seek leaves kFailed,
// and no line comes. Returns reader.status.
Outcome RewindWordList(WordListReader& reader, int16_t file);

namespace word_list_detail {

inline uint32_t WordEnd(const uint8_t* p, uint32_t n) {
  return FindStopByte<0x00, kWordSeparator, 0x0A, 0x0D>(p, n);
}
inline uint32_t RestEnd(const uint8_t* p, uint32_t n) { return FindStopByte<0x00, 0x0A, 0x0D>(p, n); }

// Takes the next line when it is whole in the buffer and at most
// kLineBytes long (its line feed included), the usual case: its word end, its rest's end and its line
// feed are found from the front, which splits it as finding the line feed
// first would (neither scan passes a line feed). False, with nothing
// taken, for every other line.
inline bool TakeShortLine(WordListReader& r, WordListLine* line) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(r.chunk + r.next);
  const uint32_t avail = r.length - r.next;
  const uint32_t window = avail < kLineBytes ? avail : kLineBytes;
  const uint32_t sep = WordEnd(p, window);
  if (sep >= window) return false;
  const bool separated = p[sep] == kWordSeparator;
  const uint32_t end = separated ? sep + 1 + RestEnd(p + sep + 1, window - sep - 1) : sep;
  if (end >= window) return false;
  uint32_t taken;
  if (p[end] == 0x0A) {
    taken = end + 1;
  } else if (p[end] == 0x0D && end + 1 < window && p[end + 1] == 0x0A) {
    taken = end + 2;
  } else {
    const void* lf = std::memchr(p + end, 0x0A, window - end);
    if (lf == nullptr) return false;
    taken = static_cast<uint32_t>(static_cast<const uint8_t*>(lf) - p) + 1;
  }
  r.next += taken;
  line->word = p;
  line->wordLength = sep < kMaxKeyBytes ? sep : static_cast<uint32_t>(kMaxKeyBytes);
  line->rest = separated ? p + sep + 1 : p + sep;
  line->restLength = separated ? end - sep - 1 : 0;
  return true;
}

bool NextWordListLineSlow(WordListReader& reader, WordListLine* line);

}  // namespace word_list_detail

// The next line that has a word: lines without one (not written by
// indexing) are passed over. False at the end of the file, or when a read
// failed (reader.status tells). The line's bytes stay valid until the next
// call.
inline bool NextWordListLine(WordListReader& reader, WordListLine* line) {
  if (word_list_detail::TakeShortLine(reader, line) && line->wordLength != 0) return true;
  return word_list_detail::NextWordListLineSlow(reader, line);
}

// The file offset just behind the last line taken.
inline int32_t WordListPosition(const WordListReader& reader) {
  return reader.chunkStart + static_cast<int32_t>(reader.next);
}

// Splits the kept bytes of one line (p[0, n), its line feed included or
// not). Exposed for the overlong-line rule's tests.
WordListLine SplitWordListLine(const uint8_t* p, uint32_t n);

// The reference of a line: its record number (the first `width` bytes of
// the rest as a decimal conversion reads them: leading blanks, a sign,
// digits up to the first other byte; wrapping at 32 bits) and its tag code
// (the byte after those `width` bytes minus 0x40, or 0 - 0x40 when the rest
// is not longer than `width`).
// REQUIRES: the 8 bytes from line.rest are readable (they are in every line
// of a WordListReader); only the line's own bytes count.
struct WordListReference {
  uint32_t record;
  uint8_t tagCode;
};

namespace word_list_detail {

// The `width` digits at p (1 <= width <= 8; 8 bytes readable) as a number
// in *value; false when one of them is not a digit. The digits go to the
// high bytes of one word below leading '0's, then are checked and summed
// in parallel: pairs, then fours, then the eight.
inline bool ParseDigits(const uint8_t* p, uint32_t width, uint32_t* value) {
  constexpr uint64_t kZeros = 0x3030303030303030ull;
  constexpr uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ull;
  uint64_t x;
  std::memcpy(&x, p, 8);
  const uint32_t padBits = (8 - width) * 8;  // 0 to 56
  x = (x << padBits) | (kZeros & ((uint64_t{1} << padBits) - 1));
  if ((x & kHighNibbles) != kZeros || ((x + 0x0606060606060606ull) & kHighNibbles) != kZeros) {
    return false;
  }
  x -= kZeros;
  x = x * 10 + (x >> 8);
  x = ((x & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
       ((x >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
      32;
  *value = static_cast<uint32_t>(x);
  return true;
}

// Every reference that is not width (at most 8) digits and a letter.
WordListReference ParseOddReference(const WordListLine& line, uint32_t width);

}  // namespace word_list_detail

inline WordListReference ParseReference(const WordListLine& line, uint32_t width) {
  uint32_t record;
  if (width - 1 < 8 && width < line.restLength &&
      word_list_detail::ParseDigits(line.rest, width, &record)) {
    return {record, static_cast<uint8_t>(line.rest[width] - kTagLetterBase)};
  }
  return word_list_detail::ParseOddReference(line, width);
}

}  // namespace klevir

#endif  // KLEVIR_WORDS_WORD_LIST_H_
