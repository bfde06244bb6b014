// Loading and searching an arbitrary search file.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "tests/fuzz/fuzz_support.h"

// Loads fuzzed bytes as a search file and, if they are accepted, runs fixed queries, match walks
// and counts on it before destroying it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  klevir::fuzz::EnterScratch();
  klevir::fuzz::WriteBytes("damaged.idx", data, size);
  int16_t f = static_cast<int16_t>(DskOpenFile("damaged.idx", KLEVIR_OF_READ));
  int32_t sf = 0;
  if (BasLoadSearchFile(f, &sf) != 0) {
    // After a failed load the handle is still closed here, while a loaded search file closes it
    // when destroyed.
    DskCloseFile(f);
    return 0;
  }
  uint8_t area[128] = {'A'};  // the fill takes an area that starts with "A"
  BasInitSearchArea(area, 1);
  static const char* const kQueries[] = {
      "alpha\xFF", "a*\xFF", "*e*\xFF", "#a*m#\xFF", "$REV$beta\xFF", "b?ta, gamma\xFF delta\xFF",
      "zzzz\xFF", "0*\xFF",
  };
  for (const char* q : kQueries) {
    BasMakeSearch(sf, q, area);
    int32_t pos = 0;
    int32_t first = BasFirstOccurMatch(sf, &pos);
    // A negative first result skips the walk, zero does not. Eight steps at most bound the time
    // spent on each query.
    for (int i = 0; i < 8 && first >= 0 && BasNextOccurMatch(sf, &pos) != 0; ++i) {
    }
    BasPrevOccurMatch(sf, &pos);
    BasQMatches(sf);
    BasSetMatchNumber(sf, 2);
  }
  BasAppendSearch(sf, "alpha\xFF", area);
  IntMakeEmptySearch(sf, 1);
  BasQMatches(sf);
  BasDestroySearchFile(sf);
  if (DskCloseFile(f) != -1) std::abort();  // destroying the search file closed it
  return 0;
}
