// The query language: a query string is up to five groups, each ended by
// the byte 0xFF; text behind the last 0xFF (or a query without any) takes
// no part, and after the fifth 0xFF the rest of the string is ignored.
//
//   query  := { group 0xFF }            ; at most kMaxQueryGroups used
//   group  := [ "$REV$" ] term { "," { " " } term }
//   term   := range | pattern
//   range  := "#" first "*" last "#" { byte }
//   pattern:= { byte | "?" | "*" }      ; "?" one byte, "*" any run
//
// A group that begins with the five bytes "$REV$" (case and all) is
// negated. Spaces directly behind a "," are dropped, every other space
// belongs to its term. A group's text is used up to kMaxGroupBytes bytes.
// ",", 0xFF and "$REV$" are recognised on the raw query; the terms then go
// through the search file's NormTable, so "#", "*" and "?" keep their
// meaning only where that table maps them to themselves.
#ifndef KLEVIR_SEARCH_QUERY_SYNTAX_H_
#define KLEVIR_SEARCH_QUERY_SYNTAX_H_

#include <cstddef>
#include <cstdint>

#include "words/word_list.h"

namespace klevir {

inline constexpr int kMaxQueryGroups = 5;
inline constexpr uint8_t kGroupEnd = 0xFF;
inline constexpr char kNegationPrefix[] = "$REV$";
inline constexpr size_t kNegationPrefixBytes = sizeof(kNegationPrefix) - 1;  // 5
inline constexpr char kTermSeparator = ',';
inline constexpr char kDroppedAfterSeparator = ' ';
inline constexpr char kRangeMark = '#';      // opens and closes a range term
inline constexpr char kRangeSplit = '*';     // between a range's first and last key
inline constexpr char kWildcardAny = '*';    // any run of bytes, none included
inline constexpr char kWildcardOne = '?';    // exactly one byte
// A group's text after the spaces behind "," are dropped; longer text is
// cut. Terms are therefore shorter than the 200-byte key buffers.
inline constexpr size_t kMaxGroupBytes = kMaxKeyBytes;  // 199
inline constexpr size_t kGroupBufferBytes = kMaxGroupBytes + 1;

}  // namespace klevir

#endif  // KLEVIR_SEARCH_QUERY_SYNTAX_H_
