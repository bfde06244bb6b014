// Export of the external sort.
#include "exports/KLEVIR01.h"
#include "exports/export_guard.h"
#include "exports/library.h"
#include "sort/sort_main.h"

extern "C" {

KLEVIR_API int32_t KLEVIR_CALL FastSort(const char* inFile, const char* outFile) {
  return klevir::Guard<int32_t>(1, [&] {
    klevir::Library& library = klevir::TheLibrary();
    klevir::Outcome r =
        klevir::sort::FastSortFiles(library.sort, library.frame.status, inFile, outFile);
    // Every outcome but kOk, lost writes and bad input included, becomes 1, so the host cannot
    // tell the kinds of failure apart.
    return r == klevir::Outcome::kOk ? 0 : 1;
  });
}

}  // extern "C"
