// Exports of word extraction: character tables, plain and tagged records.
#include "exports/KLEVIR01.h"
#include "exports/export_guard.h"
#include "exports/library.h"
#include "words/char_tables.h"
#include "words/indexing.h"

using namespace klevir;

extern "C" {

// A null table is skipped; otherwise the caller must supply all 256 bytes, since the array
// parameter is a plain pointer and carries no size.
KLEVIR_API void KLEVIR_CALL IndInitClewTable(uint8_t table[256]) {
  if (table != nullptr) FillDefaultClewTable(table);
}

KLEVIR_API void KLEVIR_CALL IndInitNormTable(uint8_t table[256]) {
  if (table != nullptr) FillDefaultNormTable(table);
}

KLEVIR_API void KLEVIR_CALL IndSaveRecord(const uint8_t* clew, const uint8_t* norm, int16_t file,
                                          const char* text, uint8_t tagCode, int32_t record,
                                          int32_t highest) {
  // No result to carry a failed write: the file layer keeps it on the handle.
  GuardVoid([&] { (void)SaveRecord(clew, norm, file, text, tagCode, record, highest); });
}

// Works on words.tags, the same table that IndSaveTaggedRecord hands down, so the tag list has to
// be set before tagged records are saved.
KLEVIR_API int32_t KLEVIR_CALL IndInitTagTable(const char* tagList) {
  return Guard<int32_t>(kFirstTagCode,
                        [&] { return InitTagTable(TheLibrary().words.tags, tagList); });
}

KLEVIR_API void KLEVIR_CALL IndSaveTaggedRecord(const uint8_t* clew, const uint8_t* norm,
                                                int16_t file, const char* text, int32_t record,
                                                int32_t highest) {
  // The scratch is the library's one pair of text buffers, which other operations overwrite as
  // well, so nothing may be kept there between calls.
  GuardVoid([&] {
    Library& lib = TheLibrary();
    (void)SaveTaggedRecord(lib.words.tags, lib.frame.text, clew, norm, file, text, record,
                           highest);
  });
}

}  // extern "C"
