// Walking, counting and editing the result bitmap of a SearchFile (its
// SearchResult). A match
// is a record number, its bit number in resultMap. The host keeps the walk
// position (-1 = before the first record); every call derives its cursor
// from it afresh, range-checked in 32 bits first.
//
// All of these require a SearchFile with an index (HasIndex); the exports
// check that and give 0 (-1 for "none") otherwise.
#ifndef KLEVIR_SEARCH_NAVIGATION_H_
#define KLEVIR_SEARCH_NAVIGATION_H_

#include <cstdint>

#include "search/search_state.h"

namespace klevir {

// 1 and the lowest match in *position, else 0 and -1 there.
int32_t FirstOccurMatch(SearchResult& result, int32_t* position);
// 1 and the next higher match in *position; 0 and *position unchanged when
// there is none, or when *position is below -1 or at or beyond the end.
int16_t NextOccurMatch(SearchResult& result, int32_t* position);
// 1 and the next lower match; 0 and *position unchanged when there is none
// or *position is negative. A position beyond the end starts at the
// bitmap's last bit.
int16_t PrevOccurMatch(SearchResult& result, int32_t* position);
int32_t QMatches(const SearchResult& result);
// The n-th match counted from 1, -1 when there are fewer or n < 1.
int32_t SetMatchNumber(const SearchResult& result, int32_t n);
// Single bits; record numbers outside the bitmap are ignored (0).
void SetSearchPageLow(SearchResult& result, int32_t record);
int32_t QSearchPage(const SearchResult& result, int32_t record);
void InsertPageAddress(SearchResult& result, int32_t record);
// Frees the term lists, resets the cursor, fills resultMap with 0xFF
// (fill nonzero) or 0.
void MakeEmptySearch(SearchState& state, SearchFile& sf, int16_t fill);

}  // namespace klevir

#endif  // KLEVIR_SEARCH_NAVIGATION_H_
