// The word check shared by every markup walk, and the group verdicts.
#include <bit>
#include <cstring>

#include "markup/markup.h"
#include "search/query_term.h"
#include "search/search_state.h"
#include "search/wildcard.h"
#include "words/word_list.h"

namespace klevir {
uint16_t MatchRangeTerm(const char* term, const char* word) {
  char bounds[kKeyBufferBytes];
  return WordInRange(ParseQueryTerm(term, bounds), word);
}

namespace {

// The terms from `term` of group `g` on (null: from the head of group g's
// list) to the end of the present groups, checked against `word` in query
// order: the group number of the first match, its hit flag set; else 0.
uint16_t MatchTermsFrom(const SearchQuery& query, GroupHits& hits, int g, const SearchTerm* term,
                        const char* word) {
  for (; g < kMaxQueryGroups; ++g) {
    if (term == nullptr) term = query.termLists[g];
    if (term == nullptr) return 0;
    for (; term != nullptr; term = term->next) {
      const QueryTerm& t = term->term;
      const char first = t.text[0];
      uint16_t hit;
      if (t.kind == QueryTerm::kRange || t.kind == QueryTerm::kNoRange) {
        hit = WordInRange(t, word);
      } else if (first != word[0] && first != kWildcardAny && first != kWildcardOne) {
        hit = 0;  // a pattern that starts with a plain byte the word lacks
      } else {
        hit = WildcardMatch(t.text, word);
      }
      if (hit != 0) {
        hits.hit[g] = 1;
        return static_cast<uint16_t>(g + 1);
      }
    }
  }
  return 0;
}

}  // namespace

uint16_t MatchQueryWord(const SearchQuery& query, GroupHits& hits, const char* word) {
  return MatchTermsFrom(query, hits, 0, nullptr, word);
}

namespace {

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

void PrepareQuery(const SearchQuery& query, PreparedQuery* prepared) {
  PreparedQuery& q = *prepared;
  std::memset(q.candidates, 0, sizeof q.candidates);
  q.count = 0;
  q.restGroup = kMaxQueryGroups;
  q.restTerm = nullptr;
  constexpr uint64_t kRestBit = uint64_t{1} << kPreparedTerms;
  for (int g = 0; g < kMaxQueryGroups && query.termLists[g] != nullptr; ++g) {
    for (const SearchTerm* term = query.termLists[g]; term != nullptr; term = term->next) {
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
      const QueryTerm& parsed = term->term;
      t.text = parsed.text;
      if (parsed.kind == QueryTerm::kRange || parsed.kind == QueryTerm::kNoRange) {
        t.kind = PreparedTerm::kRange;
        if (parsed.kind == QueryTerm::kNoRange) continue;  // matches nothing: no candidate
        t.low = parsed.low;
        t.lowLength = parsed.lowLength;
        t.high = parsed.high;
        t.highLength = parsed.highLength;
        // A word (never empty) is at least a nonempty lower bound only from
        // its first byte on, and at most the upper bound only up to its
        // first byte; an empty upper bound admits no word.
        if (t.highLength == 0) continue;
        unsigned from = t.lowLength != 0 ? static_cast<uint8_t>(t.low[0]) : 1;
        unsigned to = static_cast<uint8_t>(t.high[0]);
        if (from <= to) AddCandidates(q, from, to, bit);
        continue;
      }
      t.length = parsed.starAt;
      t.hasOne = parsed.hasOne;
      if (parsed.starAt == parsed.length) {
        t.kind = PreparedTerm::kFixed;
      } else {
        t.kind = parsed.onlyStarsBehind ? PreparedTerm::kHeadThenStars : PreparedTerm::kPattern;
      }
      char first = parsed.text[0];
      if (first == 0) continue;  // the empty pattern matches only the empty word
      if (first == kWildcardAny || first == kWildcardOne) {
        AddCandidates(q, 1, 255, bit);
      } else {
        q.candidates[static_cast<uint8_t>(first)] |= bit;
      }
    }
  }
}

uint16_t MatchPreparedWord(const SearchQuery& query, const PreparedQuery& prepared,
                           GroupHits& hits, const char* word, size_t length) {
  uint64_t candidates = prepared.candidates[static_cast<uint8_t>(word[0])];
  while (candidates != 0) {
    int k = std::countr_zero(candidates);
    candidates &= candidates - 1;
    if (k == kPreparedTerms) {
      return MatchTermsFrom(query, hits, prepared.restGroup, prepared.restTerm, word);
    }
    const PreparedTerm& t = prepared.terms[k];
    if (TermMatches(t, word, length)) {
      hits.hit[t.group] = 1;
      return static_cast<uint16_t>(t.group + 1);
    }
  }
  return 0;
}

int PresentGroups(const SearchQuery& query) {
  int g = 0;
  while (g < kMaxQueryGroups && query.termLists[g] != nullptr) ++g;
  return g;
}

void ClearGroupHits(GroupHits& hits) {
  for (auto& hit : hits.hit) hit = 0;
}

uint16_t AllGroupsHit(const SearchQuery& query, const GroupHits& hits) {
  int present = PresentGroups(query);
  for (int g = 0; g < present; ++g) {
    if (hits.hit[g] == 0) return 0;
  }
  return 1;
}

uint16_t GroupsSatisfied(const SearchQuery& query, const GroupHits& hits) {
  int present = PresentGroups(query);
  for (int g = 0; g < present; ++g) {
    if (hits.hit[g] == query.groupRev[g]) return 0;
  }
  return 1;
}

}  // namespace klevir
