// Exports of the match markup: plain, tagged and ordered highlighting.
#include "exports/KLEVIR01.h"
#include "exports/export_guard.h"
#include "exports/library.h"
#include "markup/markup.h"
#include "search/search_state.h"

using namespace klevir;

namespace {

// Marks up the matches of a SearchFile's query inside a host string. Each markup export turns the
// id into a SearchFile first and gives 0 for an unknown one before the text is touched. The markup
// and text state come from the one library instance, so the calls share them.
SearchFile* Find(int32_t id) { return FindSearchFile(TheLibrary().search, id); }

}  // namespace

extern "C" {

KLEVIR_API int16_t KLEVIR_CALL BasMarkUpTextMatch(int32_t sf, HostString* text,
                                                  const char* openMark, const char* closeMark) {
  return Guard<int16_t>(0, [&]() -> int16_t {
    SearchFile* file = Find(sf);
    // An index is not required here, so a SearchFile loaded with file -1 and given a query by
    // BasPrepareDefinedSearch is accepted too.
    if (file == nullptr) return 0;
    Library& library = TheLibrary();
    return static_cast<int16_t>(
        MarkUpTextMatch(library.markup, library.frame.text, *file, text, openMark, closeMark));
  });
}

KLEVIR_API void KLEVIR_CALL IndTest(int32_t unused) {}

KLEVIR_API int16_t KLEVIR_CALL BasMarkUpTaggedTextMatch(int32_t sf, HostString* text,
                                                        const char* openMark,
                                                        const char* closeMark) {
  return Guard<int16_t>(0, [&]() -> int16_t {
    SearchFile* file = Find(sf);
    if (file == nullptr) return 0;
    // The tag table belongs to the library, not to the SearchFile, and each load empties it, so
    // the host has to call IndInitTagTable again after loading.
    Library& lib = TheLibrary();
    return static_cast<int16_t>(MarkUpTaggedTextMatch(lib.markup, lib.frame.text, lib.words.tags,
                                                      *file, text, openMark, closeMark));
  });
}

KLEVIR_API int16_t KLEVIR_CALL BasOrderTextMatch(int32_t sf, HostString* text,
                                                 const char* openMark, const char* closeMark,
                                                 int16_t inOrder, int16_t maxGap,
                                                 int16_t rawWords) {
  return Guard<int16_t>(0, [&]() -> int16_t {
    SearchFile* file = Find(sf);
    if (file == nullptr) return 0;
    Library& lib = TheLibrary();
    return static_cast<int16_t>(
        OrderTextMatch(lib.markup, lib.frame.text, lib.words.tags, *file, text, openMark,
                       closeMark, inOrder, maxGap, rawWords));
  });
}

}  // extern "C"
