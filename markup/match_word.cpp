// The word check shared by every markup walk, and the group verdicts.
#include <bit>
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

namespace {

// The terms from `term` of group `g` on (null: from the head of group g's
// list) to the end of the present groups, checked against `word` in query
// order: the group number of the first match, its groupHit set; else 0.
uint16_t MatchTermsFrom(SearchFile& sf, int g, const SearchTerm* term, const char* word) {
  for (; g < kMaxQueryGroups; ++g) {
    if (term == nullptr) term = sf.termLists[g];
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

}  // namespace

uint16_t MatchQueryWord(SearchFile& sf, const char* word) {
  return MatchTermsFrom(sf, 0, nullptr, word);
}

namespace {

// The bytes of a pattern up to its first '*' (its length when it has none),
// and whether a '?' stands among them.
size_t HeadBeforeStar(const char* text, bool* hasOne) {
  size_t k = 0;
  *hasOne = false;
  for (; text[k] != 0 && text[k] != kWildcardAny; ++k) {
    if (text[k] == kWildcardOne) *hasOne = true;
  }
  return k;
}

// Marks term `bit` as a candidate for the words whose first byte lies in
// [from, to].
void AddCandidates(PreparedQuery& q, unsigned from, unsigned to, uint64_t bit) {
  for (unsigned b = from; b <= to; ++b) q.candidates[b] |= bit;
}

// The head of a word (the pattern's bytes before its stars) against the
// word: plain bytes equal, '?' any byte of the word.
bool HeadMatches(const PreparedTerm& t, const char* word) {
  if (!t.hasOne) return std::memcmp(word, t.text, t.length) == 0;
  for (size_t k = 0; k < t.length; ++k) {
    if (t.text[k] != word[k] && t.text[k] != kWildcardOne) return false;
  }
  return true;
}

bool TermMatches(const PreparedTerm& t, const char* word, size_t length) {
  switch (t.kind) {
    case PreparedTerm::kRange:
      return CompareWithBound(word, t.low, t.lowLength) >= 0 &&
             CompareWithBound(word, t.high, t.highLength) <= 0;
    case PreparedTerm::kFixed:
      return length == t.length && HeadMatches(t, word);
    case PreparedTerm::kHeadThenStars:
      if (length < t.length || !HeadMatches(t, word)) return false;
      // A '*' of the word facing the pattern's first '*' is taken as a
      // literal pair by the pattern match: leave that case to it.
      if (word[t.length] != kWildcardAny) return true;
      return WildcardMatch(t.text, word) != 0;
    case PreparedTerm::kPattern:
    default:
      return WildcardMatch(t.text, word) != 0;
  }
}

}  // namespace

void PrepareQuery(const SearchFile& sf, PreparedQuery* query) {
  PreparedQuery& q = *query;
  std::memset(q.candidates, 0, sizeof q.candidates);
  q.count = 0;
  q.restGroup = kMaxQueryGroups;
  q.restTerm = nullptr;
  constexpr uint64_t kRestBit = uint64_t{1} << kPreparedTerms;
  for (int g = 0; g < kMaxQueryGroups && sf.termLists[g] != nullptr; ++g) {
    for (const SearchTerm* term = sf.termLists[g]; term != nullptr; term = term->next) {
      if (q.count == kPreparedTerms) {
        // Terms beyond the table: checked one by one, after the others.
        q.restGroup = g;
        q.restTerm = term;
        AddCandidates(q, 1, 255, kRestBit);
        return;
      }
      PreparedTerm& t = q.terms[q.count];
      const uint64_t bit = uint64_t{1} << q.count;
      ++q.count;
      t.group = static_cast<uint8_t>(g);
      t.text = term->text;
      const char* text = term->text;
      if (text[0] == kRangeMark) {
        // As MatchRangeTerm reads it: the first 199 bytes, "#low*high#".
        t.kind = PreparedTerm::kRange;
        size_t length = 0;
        while (length < kMaxKeyBytes && text[length] != 0) ++length;
        if (length < 2) continue;  // matches nothing: no candidate
        const char* close =
            static_cast<const char*>(std::memchr(text + 1, kRangeMark, length - 1));
        if (close == nullptr) continue;
        size_t cut = static_cast<size_t>(close - text);
        const char* star =
            static_cast<const char*>(std::memchr(text + 1, kRangeSplit, cut - 1));
        if (star == nullptr) continue;
        t.low = text + 1;
        t.lowLength = static_cast<size_t>(star - t.low);
        t.high = star + 1;
        t.highLength = static_cast<size_t>(close - t.high);
        // A word (never empty) is at least a nonempty lower bound only from
        // its first byte on, and at most the upper bound only up to its
        // first byte; an empty upper bound admits no word.
        if (t.highLength == 0) continue;
        unsigned from = t.lowLength != 0 ? static_cast<uint8_t>(t.low[0]) : 1;
        unsigned to = static_cast<uint8_t>(t.high[0]);
        if (from <= to) AddCandidates(q, from, to, bit);
        continue;
      }
      bool hasOne = false;
      size_t head = HeadBeforeStar(text, &hasOne);
      t.length = head;
      t.hasOne = hasOne;
      if (text[head] == 0) {
        t.kind = PreparedTerm::kFixed;
      } else {
        size_t k = head;
        while (text[k] == kWildcardAny) ++k;
        t.kind = text[k] == 0 ? PreparedTerm::kHeadThenStars : PreparedTerm::kPattern;
      }
      char first = text[0];
      if (first == 0) continue;  // the empty pattern matches only the empty word
      if (first == kWildcardAny || first == kWildcardOne) {
        AddCandidates(q, 1, 255, bit);
      } else {
        q.candidates[static_cast<uint8_t>(first)] |= bit;
      }
    }
  }
}

uint16_t MatchPreparedWord(SearchFile& sf, const PreparedQuery& query, const char* word,
                           size_t length) {
  uint64_t candidates = query.candidates[static_cast<uint8_t>(word[0])];
  while (candidates != 0) {
    int k = std::countr_zero(candidates);
    candidates &= candidates - 1;
    if (k == kPreparedTerms) return MatchTermsFrom(sf, query.restGroup, query.restTerm, word);
    const PreparedTerm& t = query.terms[k];
    if (TermMatches(t, word, length)) {
      sf.groupHit[t.group] = 1;
      return static_cast<uint16_t>(t.group + 1);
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
