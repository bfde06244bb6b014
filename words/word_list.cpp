/*
 * Builds the lines of the word list in memory and writes them out in blocks. WriteWordLine appends
 * to the buffer and flushes it when the next line might not fit; the caller must finish with
 * FlushLines, which also reports failures from earlier flushes.
 */
#include "words/word_list.h"

#include <cstdio>
#include <cstring>

#include "frame/files.h"

namespace klevir {

int DecimalDigits(int32_t n) {
  int digits = 1;
  // The limit is 64 bits wide because it reaches 10,000,000,000 for a ten-digit number.
  for (int64_t limit = 10; n >= limit && digits < 10; limit *= 10) ++digits;
  return digits;
}

namespace {

// The last `width` characters of the record number as "%020ld" formats it.
void FormatRecordDigits(int32_t record, int width, char* digits) {
  if (record >= 0) {
    uint32_t v = static_cast<uint32_t>(record);
    // Filled from the right: 42 at width 5 becomes "00042", while 1234 at width 3 keeps only
    // "234".
    for (int i = width - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    return;
  }
  char formatted[32];
  std::snprintf(formatted, sizeof formatted, "%020lld", static_cast<long long>(record));
  std::memcpy(digits, formatted + std::strlen(formatted) - width, static_cast<size_t>(width));
}

}  // namespace

Outcome FlushLines(LineWriter& out) {
  if (out.used > 0) {
    uint32_t n = static_cast<uint32_t>(out.used);
    // Bytes the file layer does not take are lost; a later failed write of
    // those it took shows when the handle is closed.
    if (DskWriteBehind(out.buffer, n, 1, out.file) != n) out.status = Outcome::kFailed;
  }
  out.used = 0;
  return out.status;
}

void WriteWordLine(LineWriter& out, const char* word, size_t length, uint8_t tagCode,
                   int32_t record, int width) {
  if (length == 0) return;
  if (length > kMaxKeyBytes) length = kMaxKeyBytes;
  if (width < 1) width = 1;
  if (width > static_cast<int>(kMaxRecordDigits)) width = static_cast<int>(kMaxRecordDigits);
  // The 4 covers separator, tag letter, CR and LF. The result can be ignored because out.status
  // keeps the failure.
  if (out.used + length + kMaxRecordDigits + 4 > sizeof out.buffer) (void)FlushLines(out);

  // The initial width 0 never equals a clamped width, so the first line always formats its digits.
  if (width != out.digits_width || record != out.digits_record) {
    FormatRecordDigits(record, width, out.digits);
    out.digits_record = record;
    out.digits_width = width;
  }

  char* p = out.buffer + out.used;
  std::memcpy(p, word, length);
  p += length;
  *p++ = static_cast<char>(kWordSeparator);
  std::memcpy(p, out.digits, static_cast<size_t>(width));
  p += width;
  *p++ = static_cast<char>(static_cast<uint8_t>(kTagLetterBase + tagCode));
  *p++ = '\r';
  *p++ = '\n';
  out.used = static_cast<size_t>(p - out.buffer);
}

}  // namespace klevir
