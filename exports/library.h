// The library context: everything the library keeps between two exported
// calls, in one object that the exports own and pass down to the layers.
// Each layer defines the state it needs as a plain structure of its own;
// this object only puts them together.
#ifndef KLEVIR_EXPORTS_LIBRARY_H_
#define KLEVIR_EXPORTS_LIBRARY_H_

#include "sort/sort_state.h"

namespace klevir {

struct Library {
  // One member per layer's state, e.g. `WordsState words;`.
  sort::SortState sort;
};

// The process's one library context.
Library& TheLibrary();

}  // namespace klevir

#endif  // KLEVIR_EXPORTS_LIBRARY_H_
