// The word check shared by every markup walk, and the group verdicts.
#include <cstring>

#include "markup/markup.h"
#include "search/search_state.h"
#include "search/wildcard.h"
#include "words/word_list.h"

namespace klevir {
namespace {

// Compares `word` (zero-terminated) with bound[0, length) as unsigned
// bytes, a proper prefix sorting first: <0, 0 or >0.
int CompareWithBound(const char* word, const char* bound, size_t length) {
  const auto* w = reinterpret_cast<const uint8_t*>(word);
  const auto* b = reinterpret_cast<const uint8_t*>(bound);
  for (size_t k = 0; k < length; ++k) {
    if (w[k] != b[k]) return w[k] < b[k] ? -1 : 1;  // also when the word ends (0 < b[k])
  }
  return w[length] == 0 ? 0 : 1;
}

}  // namespace

uint16_t MatchRangeTerm(const char* term, const char* word) {
  // The term as far as a 199-byte copy of it would reach.
  size_t length = 0;
  while (length < kMaxKeyBytes && term[length] != 0) ++length;
  if (length < 2) return 0;
  // A word below the first byte of a nonempty lower bound is out at once
  // (and a term that starts "##" matches nothing anyway).
  if (term[1] != kRangeSplit &&
      static_cast<uint8_t>(word[0]) < static_cast<uint8_t>(term[1])) {
    return 0;
  }
  const char* close = static_cast<const char*>(std::memchr(term + 1, kRangeMark, length - 1));
  if (close == nullptr) return 0;
  size_t cut = static_cast<size_t>(close - term);
  const char* star = static_cast<const char*>(std::memchr(term + 1, kRangeSplit, cut - 1));
  if (star == nullptr) return 0;
  const char* low = term + 1;
  size_t low_length = static_cast<size_t>(star - low);
  const char* high = star + 1;
  size_t high_length = static_cast<size_t>(close - high);
  return CompareWithBound(word, low, low_length) >= 0 &&
                 CompareWithBound(word, high, high_length) <= 0
             ? 1
             : 0;
}

uint16_t MatchQueryWord(SearchFile& sf, const char* word) {
  for (int g = 0; g < kMaxQueryGroups; ++g) {
    const SearchTerm* term = sf.termLists[g];
    if (term == nullptr) return 0;
    for (; term != nullptr; term = term->next) {
      const char* text = term->text;
      char first = text[0];
      uint16_t hit;
      if (first == kRangeMark) {
        hit = MatchRangeTerm(text, word);
      } else if (first != word[0] && first != kWildcardAny && first != kWildcardOne) {
        hit = 0;  // a pattern that starts with a plain byte the word lacks
      } else {
        hit = WildcardMatch(text, word);
      }
      if (hit != 0) {
        sf.groupHit[g] = 1;
        return static_cast<uint16_t>(g + 1);
      }
    }
  }
  return 0;
}

int PresentGroups(const SearchFile& sf) {
  int g = 0;
  while (g < kMaxQueryGroups && sf.termLists[g] != nullptr) ++g;
  return g;
}

void ClearGroupHits(SearchFile& sf) {
  for (auto& hit : sf.groupHit) hit = 0;
}

uint16_t AllGroupsHit(const SearchFile& sf) {
  int present = PresentGroups(sf);
  for (int g = 0; g < present; ++g) {
    if (sf.groupHit[g] == 0) return 0;
  }
  return 1;
}

uint16_t GroupsSatisfied(const SearchFile& sf) {
  int present = PresentGroups(sf);
  for (int g = 0; g < present; ++g) {
    if (sf.groupHit[g] == sf.groupRev[g]) return 0;
  }
  return 1;
}

}  // namespace klevir
