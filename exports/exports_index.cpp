// Exports of search file construction.
#include "exports/KLEVIR01.h"
#include "exports/export_guard.h"
#include "exports/library.h"
#include "index/index_builder.h"

using namespace klevir;

extern "C" {

// Builds a search file from an open word list, lending CreateIndex the library's index state and
// the same status object that the progress window exports use.
KLEVIR_API int16_t KLEVIR_CALL IndCreateIndex(const char* searchFileName, const uint8_t* norm,
                                              const uint8_t* clew, int16_t wordList,
                                              int32_t highest) {
  return Guard<int16_t>(-1, [&] {
    Library& lib = TheLibrary();
    Outcome built =
        CreateIndex(lib.index, lib.frame.status, searchFileName, norm, clew, wordList, highest);
    // Folds every outcome except kOk into -1, the value Guard also gives on an exception.
    return static_cast<int16_t>(built == Outcome::kOk ? 0 : -1);
  });
}

}  // extern "C"
