// What word extraction keeps between two exported calls: the TagTable.
// The library context holds the one WordsState; the functions of words/
// take the part they need by reference.
#ifndef KLEVIR_WORDS_WORDS_STATE_H_
#define KLEVIR_WORDS_WORDS_STATE_H_

namespace klevir {

inline constexpr int kTagTableEntries = 256;  // indexed by tag code

// Tag names by tag code, from kFirstTagCode up to the first null entry;
// each name is a zero-terminated copy owned by the table (heap blocks of
// the platform layer). Codes 0 and 1 never hold a name.
struct TagTable {
  char* names[kTagTableEntries] = {};
};

struct WordsState {
  TagTable tags;
};

}  // namespace klevir

#endif  // KLEVIR_WORDS_WORDS_STATE_H_
