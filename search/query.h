// Queries: the query string (search/query_syntax.h) cut into term lists,
// evaluated against the index into resultMap.
//
// Within a group the terms are alternatives, a "$REV$" group hits exactly
// the bits its terms do not hit (over the whole bitmap), and the groups
// are a conjunction. Groups are used from slot 0 up to the first slot
// without a list. A query without any used group is no constraint.
#ifndef KLEVIR_SEARCH_QUERY_H_
#define KLEVIR_SEARCH_QUERY_H_

#include <cstddef>
#include <cstdint>

#include "search/search_state.h"

namespace klevir {

// A new search: 1 when a record matches, else 0. REQUIRES: HasIndex(sf).
// A null area selects no tag. A block of the index that cannot be read
// makes the search find nothing (resultMap all zero).
uint16_t MakeSearch(SearchState& state, SearchFile& sf, const char* query, const uint8_t* area);
// Narrows the current result by the query; same result.
uint16_t AppendSearch(SearchState& state, SearchFile& sf, const char* query,
                      const uint8_t* area);
// Builds the term lists, groupRev and searchArea for the markup only; keeps
// raw bytes (less those the NormTable drops) when keepRaw is nonzero.
// Works without an index.
void PrepareDefinedSearch(SearchState& state, SearchFile& sf, const char* query,
                          const uint8_t* area, int keepRaw);

// ---- Steps, exposed for the markup and the tests ------------------------
// Replaces the term lists and groupRev by those of `query`, its terms read
// through `normTable`. False when memory ran out (every list is then
// freed).
bool ParseQuery(SearchState& state, SearchQuery& parsed, const uint8_t* normTable,
                const char* query, int keepRaw);
// One group's text (length bytes, no 0xFF in it): the head of its new term
// list, null for an empty text. *failed turns true (and null is returned,
// nothing kept) when memory runs out.
SearchTerm* ParseTermList(const uint8_t* normTable, const char* group, size_t length,
                          int keepRaw, bool* failed);
// Evaluates the term lists into resultMap (ANDed into what it holds).
uint16_t EvaluateGroups(SearchFile& sf);
// A range term "#first*last#": takes every key k with first <= k <= last
// into groupMap. 1 when any reference was taken; 0 at once for a term that
// is no range.
uint16_t CollectRange(SearchFile& sf, const QueryTerm& range);

}  // namespace klevir

#endif  // KLEVIR_SEARCH_QUERY_H_
