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

namespace klevir {

inline constexpr uint8_t kWordSeparator = 0x02;
inline constexpr uint8_t kTagLetterBase = 0x40;
inline constexpr size_t kLineBufferBytes = 400;  // a line, line end included, is at most 399 bytes
inline constexpr size_t kMaxKeyBytes = 199;      // the longest word usable as a key
inline constexpr size_t kMaxRecordDigits = 20;
inline constexpr int kMaxLineTagCode = 191;  // 0x40 + 191 = 0xFF; above, the letter would wrap

// The outcome of reading or writing a word list. Sticky in the reader and
// the writer: once a call failed, the status stays.
enum class [[nodiscard]] WordListStatus : uint8_t {
  kOk = 0,
  kReadFailed,   // a read failed before the end of the file, or a rewind failed
  kWriteFailed,  // a write failed or came up short
  kNoMemory,     // a block for the work could not be had
};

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
  WordListStatus status = WordListStatus::kOk;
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
// kWriteFailed in out.status (the lines after it are still written).
// Returns out.status.
WordListStatus FlushLines(LineWriter& out);

// ---- Reading ---------------------------------------------------------------
//
// A line is taken as a read into the 400-byte line buffer takes it: it ends
// after its line feed, and its bytes count up to the first carriage return,
// line feed or zero byte (the line's end). The word is the part before the
// first 0x02 (or the line's end), cut to kMaxKeyBytes; the rest is what
// follows the 0x02 up to the line's end. The last line may lack its line
// feed.
//
// An overlong line (no line feed among its first kLineBufferBytes - 1
// bytes) is taken whole as one line but shortened: of its word part (the
// bytes before its first 0x02, line ends included) the first kMaxKeyBytes
// bytes are kept, then the 0x02 and what follows it, until
// kLineBufferBytes - 1 bytes are kept; neither its reference nor its tail
// can pose as lines of their own.

inline constexpr uint32_t kLineBytes = kLineBufferBytes - 1;  // the longest line taken as it is
inline constexpr uint32_t kWordListChunkBytes = 32768;        // bytes read at a time

// One line split.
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
  WordListStatus status = WordListStatus::kOk;
  char line[kLineBytes] = {};  // an overlong line's kept bytes
  char chunk[kWordListChunkBytes] = {};
};

// Starts reading `file` from its first byte: a failed seek leaves
// kReadFailed, and no line comes. Returns reader.status.
WordListStatus RewindWordList(WordListReader& reader, int16_t file);

// The next line that has a word: lines without one (not written by
// indexing) are passed over. False at the end of the file, or when a read
// failed (reader.status tells). The line's bytes stay valid until the next
// call.
bool NextWordListLine(WordListReader& reader, WordListLine* line);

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
struct WordListReference {
  uint32_t record;
  uint8_t tagCode;
};
WordListReference ParseReference(const WordListLine& line, uint32_t width);

}  // namespace klevir

#endif  // KLEVIR_WORDS_WORD_LIST_H_
