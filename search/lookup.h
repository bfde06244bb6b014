// The index lookup: one term at a time from the root block down to the
// leaf level, through the bit reader of a SearchFile's index, one block in
// memory at a time.
//
// Calling loop for a plain or wildcard term:
//   if (FindFirstKey(sf, term)) do CollectReferences(sf);  // or SkipReferences
//                               while (FindNextKey(sf, term));
// and for a range:  SeekKey, then CollectReferences / ReadNextKey;
// ForEachTermKey runs the one that fits a term.
// Nothing else may move the cursor or change curKey and keyPrefix between
// these calls.
//
// Damage: a key that would pass 199 bytes, a shared count beyond the key
// it extends, a block beyond the index, a pointer outside the file or not
// beyond the pointer before it in its level, or a reference list that
// would run past the index, ends the lookup: LookupFailed turns true and
// every further call of the lookup reports nothing until the next SeekKey.
#ifndef KLEVIR_SEARCH_LOOKUP_H_
#define KLEVIR_SEARCH_LOOKUP_H_

#include <cstdint>
#include <cstring>

#include "search/search_state.h"

namespace klevir {

// Walks from the root to the first leaf key not less than `target` (or to
// the last key, the cursor in front of the end marker, when every key is
// less). The cursor then stands at that key's reference count. Returns 1
// when the key equals the target, else 0 (also when the lookup failed or
// the index holds no key: check LookupFailed).
uint16_t SeekKey(SearchIndex& index, const char* target);
// Decodes the next key of the level into curKey; its length, 0 at the end
// of the level or when the lookup failed.
uint16_t ReadNextKey(SearchIndex& index);
void SkipReferences(SearchIndex& index);
// Takes the current key's references whose tag code `area` selects (tag
// codes 0 to 127; records within a bitmap of index.mapBytes bytes) into
// `map`. 1 when any bit was set.
uint16_t CollectReferences(SearchIndex& index, const uint8_t* area, uint8_t* map);
// 1 when a leaf key matching `term` (a word or pattern, WildcardMatch) is
// current.
uint16_t FindFirstKey(SearchIndex& index, const QueryTerm& term);
uint16_t FindNextKey(SearchIndex& index, const QueryTerm& term);
// The same for a term text, read with ParseQueryTerm.
uint16_t FindFirstKey(SearchIndex& index, const char* term);
uint16_t FindNextKey(SearchIndex& index, const char* term);

bool LookupFailed(const SearchIndex& index);

// Stands at every leaf key `term` selects, in key order (a word or pattern
// as FindFirstKey/FindNextKey find them; a range: every key k with
// low <= k <= high, compared as unsigned bytes; a broken range: none), and calls `take()` there, at
// the key's reference count, which take() must read or skip. Stops when
// take() returns false. Check LookupFailed afterwards.
template <class Take>
void ForEachTermKey(SearchIndex& index, const QueryTerm& term, Take&& take) {
  if (term.kind == QueryTerm::kNoRange) return;
  if (term.kind == QueryTerm::kRange) {
    SeekKey(index, term.low);
    if (LookupFailed(index) || std::strcmp(index.curKey, term.low) < 0) return;
    while (std::strcmp(index.curKey, term.high) <= 0) {
      if (!take()) return;
      if (ReadNextKey(index) == 0) return;
    }
    return;
  }
  if (FindFirstKey(index, term) == 0) return;
  do {
    if (!take()) return;
  } while (FindNextKey(index, term) != 0);
}

}  // namespace klevir

#endif  // KLEVIR_SEARCH_LOOKUP_H_
