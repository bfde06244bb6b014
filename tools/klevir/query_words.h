// Query arguments cut as the character tables cut text. Every argument is
// one group of ","-separated alternatives; an alternative that the tables
// cut into several words is a phrase (those words, in order, next to each
// other), unless it is a key of the index as it stands (a <W> group such as
// "long meadow"). "*" and "?" belong to words here, and a "#FIRST*LAST#"
// range stays one term.
#ifndef KLEVIR_TOOLS_KLEVIR_QUERY_WORDS_H_
#define KLEVIR_TOOLS_KLEVIR_QUERY_WORDS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace klevir::tool {

struct QueryWord {
  std::string raw;         // the bytes given to the library (Windows-1252)
  std::string term;        // after the NormTable: the form looked up
  std::string shown;       // as the user wrote it (for messages)
  bool literal = false;    // no wildcard and no range: a key or nothing
};

struct QueryAlternative {
  std::vector<QueryWord> words;  // one, or a phrase of several
  bool phrase() const { return words.size() > 1; }
};

struct QueryGroup {
  bool negated = false;
  std::string written;  // the argument as given
  std::vector<QueryAlternative> alternatives;
  bool HasPhrase() const;
};

struct CutTables {
  const uint8_t* clew;
  const uint8_t* norm;
  // True when `term` (normalised) is a key of the index.
  std::function<bool(const std::string& term)> is_key;
};

// One argument (its group text without the leading "-" of a negation),
// `library` its Windows-1252 form and `origin[k]` the offset in `shown` of
// the character that byte k of `library` comes from.
QueryGroup CutGroup(const std::string& shown, const std::string& library,
                    const std::vector<uint32_t>& origin, bool negated, const CutTables& tables);

// The normalised form of bytes, as the library's MakeSearchTerm makes it.
std::string Normalise(const std::string& raw, const uint8_t* norm);

// The bytes of a group as the library holds them: the blanks behind every
// "," dropped, the rest counted.
size_t LibraryGroupBytes(const std::string& text);

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_QUERY_WORDS_H_
