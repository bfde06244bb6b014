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

// 1 below 10, else the number of decimal digits (correct to 999,999,999).
int DecimalDigits(int32_t n);

// Collects word list lines of one export call and writes them to the file
// in as few writes as possible; the file's bytes are those of one write
// per line once Flush has run.
struct LineWriter {
  explicit LineWriter(int16_t f) : file(f) {}
  int16_t file;
  size_t used = 0;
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
void FlushLines(LineWriter& out);

}  // namespace klevir

#endif  // KLEVIR_WORDS_WORD_LIST_H_
