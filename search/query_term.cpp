/*
 * Classifies one term text, cuts a range into its two bounds and tests words against them. The
 * parsed term points into the caller's text and bounds buffers rather than owning copies, so both
 * must outlive it. WordInRange relies on the bounds and lengths stored by the parse and compares
 * each end through CompareWithBound.
 */
#include "search/query_term.h"

#include <cstring>

#include "search/query_syntax.h"

namespace klevir {

int CompareWithBound(const char* word, const char* bound, size_t length) {
  const auto* w = reinterpret_cast<const uint8_t*>(word);
  const auto* b = reinterpret_cast<const uint8_t*>(bound);
  for (size_t k = 0; k < length; ++k) {
    if (w[k] != b[k]) return w[k] < b[k] ? -1 : 1;  // also when the word ends (0 < b[k])
  }
  // A bound holds no zero byte, so matching all of it proves the word reaches this index; a longer
  // word sorts after.
  return w[length] == 0 ? 0 : 1;
}

QueryTerm ParseQueryTerm(const char* text, char* bounds) {
  QueryTerm t;
  t.text = text;
  t.length = std::strlen(text);
  // The text as a pattern (a range's text too, for callers that match it
  // as one).
  size_t k = 0;
  for (; k < t.length && text[k] != kWildcardAny; ++k) {
    if (text[k] == kWildcardOne) t.hasOne = true;
  }
  t.starAt = k;
  while (text[k] == kWildcardAny) ++k;
  // Also true without any star. For "a?b**": starAt 3, hasOne true, literalLength 1, and this
  // true.
  t.onlyStarsBehind = text[k] == 0;
  size_t literal = 0;
  while (literal < t.length && literal < kMaxKeyBytes && text[literal] != kWildcardAny &&
         text[literal] != kWildcardOne) {
    ++literal;
  }
  t.literalLength = literal;
  t.kind = t.starAt == t.length && !t.hasOne ? QueryTerm::kWord : QueryTerm::kPattern;
  if (text[0] != kRangeMark) return t;

  t.kind = QueryTerm::kNoRange;
  // Both marks are looked for behind the first byte, within 199 bytes.
  const size_t length = t.length < kMaxKeyBytes ? t.length : kMaxKeyBytes;
  if (length < 2) return t;
  const char* close = static_cast<const char*>(std::memchr(text + 1, kRangeMark, length - 1));
  if (close == nullptr) return t;
  const size_t cut = static_cast<size_t>(close - text);
  // Only a star before the closing mark counts; "##" gives cut 1, searches zero bytes and stays
  // kNoRange.
  const char* split = static_cast<const char*>(std::memchr(text + 1, kRangeSplit, cut - 1));
  if (split == nullptr) return t;
  t.kind = QueryTerm::kRange;
  t.lowLength = static_cast<size_t>(split - (text + 1));
  t.highLength = static_cast<size_t>(close - (split + 1));
  std::memcpy(bounds, text + 1, t.lowLength);
  bounds[t.lowLength] = 0;
  // Both bounds with their zeros take cut bytes: "#a*c#" has cut 4 and stores a, 0, c, 0.
  std::memcpy(bounds + t.lowLength + 1, split + 1, t.highLength);
  bounds[t.lowLength + 1 + t.highLength] = 0;
  t.low = bounds;
  t.high = bounds + t.lowLength + 1;
  return t;
}

uint16_t WordInRange(const QueryTerm& range, const char* word) {
  if (range.kind != QueryTerm::kRange) return 0;
  return CompareWithBound(word, range.low, range.lowLength) >= 0 &&
                 CompareWithBound(word, range.high, range.highLength) <= 0
             ? 1
             : 0;
}

}  // namespace klevir
