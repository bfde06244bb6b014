// The library context: everything the library keeps between two exported
// calls, in one object that the exports own and pass down to the layers.
// Each layer defines the state it needs as a plain structure of its own;
// this object only puts them together.
#ifndef KLEVIR_EXPORTS_LIBRARY_H_
#define KLEVIR_EXPORTS_LIBRARY_H_

#include "frame/frame_state.h"
#include "index/index_state.h"
#include "markup/markup.h"
#include "search/search_state.h"
#include "sort/sort_state.h"
#include "words/words_state.h"

namespace klevir {

struct Library {
  FrameState frame;    // status line and window, text work buffers
  WordsState words;    // the TagTable
  sort::SortState sort;  // the hook through which tests watch the sort's messages
  IndexState index;    // the builder's test settings
  SearchState search;  // the ids of the live SearchFiles, the query serial
  MarkupState markup;  // the walk's layout, the match table, the last hits
};

// The process's one library context.
// Defined in library.cpp; reached through TheLibrary(), inline because
// every export call goes through it.
extern Library gLibrary;
inline Library& TheLibrary() { return gLibrary; }

}  // namespace klevir

#endif  // KLEVIR_EXPORTS_LIBRARY_H_
