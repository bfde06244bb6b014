/*
 * Cuts a text without tags into normalised words and collects one line per word for one record,
 * all under a single tag code, then writes them to the word list file.
 */
#include <cstring>

#include "words/indexing.h"

namespace klevir {

void IndexText(LineWriter& out, const uint8_t* clew, const uint8_t* norm, const char* text,
               size_t length, uint8_t tagCode, int32_t record, int width) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = p + length;
  char word[kMaxKeyBytes + 1];
  while (p < end) {
    while (p < end && clew[*p] == 0) ++p;
    size_t n = 0;
    while (p < end && clew[*p] != 0) {
      uint8_t c = norm[*p++];
      // A byte that norm maps to zero vanishes without splitting the word, and bytes past
      // kMaxKeyBytes are still consumed here, so the tail of an overlong word cannot start a
      // second one.
      if (c != 0 && n < kMaxKeyBytes) word[n++] = static_cast<char>(c);
    }
    if (n > 0) WriteWordLine(out, word, n, tagCode, record, width);
  }
}

Outcome SaveRecord(const uint8_t* clew, const uint8_t* norm, int16_t file,
                          const char* text, uint8_t tagCode, int32_t record, int32_t highest) {
  if (clew == nullptr || norm == nullptr || text == nullptr) return Outcome::kOk;
  // A tag letter above 0xFF would wrap onto a line end or a terminator.
  if (tagCode > kMaxLineTagCode) return Outcome::kOk;
  size_t length = std::strlen(text);
  if (length == 0) return Outcome::kOk;
  LineWriter out(file);
  IndexText(out, clew, norm, text, length, tagCode, record, DecimalDigits(highest));
  return FlushLines(out);
}

}  // namespace klevir
