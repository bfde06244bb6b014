// Term frequencies for ranking: how often each record holds the keys that
// one query term selects. The search file keeps one reference (record,
// tag code) per word occurrence, in record order under each key, so the
// occurrences of a record are the references it has under the term's keys
// whose tag code the search area selects.
//
// An internal call for hosts that link the library statically (the
// command-line host ranks with it); it is not exported.
#ifndef KLEVIR_SEARCH_TERM_STATS_H_
#define KLEVIR_SEARCH_TERM_STATS_H_

#include <cstdint>
#include <vector>

#include "search/search_state.h"

namespace klevir {

struct TermPosting {
  uint32_t record;
  uint32_t occurrences;
};

// The postings of one normalised term (a word, a wildcard pattern or a
// "#first*last#" range, as the query language writes them), in record
// order, one per record, counting only references whose tag code `area`
// selects (kSearchAreaBytes selectors) and whose record lies inside the
// bitmaps. Moves the lookup cursor like a search does. False when the
// lookup met damage or a block could not be read (`out` then holds what
// was read).
bool TermOccurrences(SearchIndex& index, const uint8_t* area, const char* term,
                     std::vector<TermPosting>* out);

}  // namespace klevir

#endif  // KLEVIR_SEARCH_TERM_STATS_H_
