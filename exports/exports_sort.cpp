// Export of the external sort.
#include "exports/KLEVIR01.h"
#include "exports/export_guard.h"
#include "exports/library.h"
#include "sort/sort_engine.h"

extern "C" {

KLEVIR_API int32_t KLEVIR_CALL FastSort(const char* inFile, const char* outFile) {
  return klevir::Guard<int32_t>(1, [&] { return klevir::sort::FastSortFiles(klevir::TheLibrary().frame.status, inFile, outFile); });
}

}  // extern "C"
