// One query term, read once when its query is parsed: what kind of term it
// is and the parts its users need (the lookup's key head, the markup's
// pattern shape, a range's two bounds). The search and the markup both
// work from this.
//
//   word     no "*" and no "?": a key equal to the text
//   pattern  "?" one byte, "*" any run (WildcardMatch)
//   range    "#low*high#...": the keys k with low <= k <= high; the marks
//            are looked for within the first 199 bytes, behind the first
//            byte; anything behind the closing "#" is ignored
//   no range a text that starts with "#" but lacks its closing "#" or the
//            "*" before it: selects and matches nothing
#ifndef KLEVIR_SEARCH_QUERY_TERM_H_
#define KLEVIR_SEARCH_QUERY_TERM_H_

#include <cstddef>
#include <cstdint>

namespace klevir {

struct QueryTerm {
  enum Kind : uint8_t { kWord, kPattern, kRange, kNoRange };
  Kind kind = kWord;
  const char* text = nullptr;  // the whole term, zero-terminated
  size_t length = 0;
  // Words and patterns: the literal head, the bytes before the first "*" or
  // "?" (at most 199: the key prefix a lookup starts from).
  size_t literalLength = 0;
  // Words and patterns: the bytes before the first "*" (the whole text
  // without one), whether a "?" stands among them, and whether only "*"
  // follow them.
  size_t starAt = 0;
  bool hasOne = false;
  bool onlyStarsBehind = false;
  // Ranges: both bounds, each zero-terminated (either may be empty).
  const char* low = nullptr;
  size_t lowLength = 0;
  const char* high = nullptr;
  size_t highLength = 0;
};

// Bytes a range's bounds take when parsed from a text of `length` bytes.
constexpr size_t QueryTermBoundBytes(size_t length) { return length + 1; }

// Reads the zero-terminated `text` (which must outlive the result). A
// range's bounds are copied into `bounds`, which holds
// QueryTermBoundBytes(strlen(text)) bytes, or the first 199 of them plus 1.
QueryTerm ParseQueryTerm(const char* text, char* bounds);

// 1 when `word` lies between the bounds of a range (both inclusive,
// unsigned bytes, a proper prefix sorting first), else 0; never for a term
// that is no range.
uint16_t WordInRange(const QueryTerm& range, const char* word);

// Compares `word` (zero-terminated) with bound[0, length) as unsigned bytes,
// a proper prefix sorting first: <0, 0 or >0.
int CompareWithBound(const char* word, const char* bound, size_t length);

}  // namespace klevir

#endif  // KLEVIR_SEARCH_QUERY_TERM_H_
