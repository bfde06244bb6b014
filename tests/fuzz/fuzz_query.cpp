// Arbitrary query strings and search areas against a fixed index.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t sf = klevir::fuzz::FixedIndex();
  FuzzedDataProvider in(data, size);
  uint8_t area[128] = {'A'};  // the fill takes an area that starts with "A"
  BasInitSearchArea(area, in.ConsumeIntegralInRange<int16_t>(0, 1));
  for (int i = 0; i < 4; ++i) {
    BasSetSearchTag(area, in.ConsumeIntegral<int16_t>(), in.ConsumeIntegral<uint8_t>());
  }
  bool append = in.ConsumeBool();
  int32_t n = in.ConsumeIntegral<int32_t>();
  int32_t record = in.ConsumeIntegral<int32_t>();
  std::string query = in.ConsumeRemainingBytesAsString();
  if (append) {
    BasAppendSearch(sf, query.c_str(), area);
  } else {
    BasMakeSearch(sf, query.c_str(), area);
  }
  // The walk, the count and the n-th match agree.
  int32_t count = 0;
  int32_t pos = 0;
  for (int32_t more = BasFirstOccurMatch(sf, &pos); more != 0; more = BasNextOccurMatch(sf, &pos)) {
    ++count;
    if (count <= 3 && BasSetMatchNumber(sf, count) != pos) std::abort();
  }
  if (BasQMatches(sf) != count) std::abort();
  pos = record;
  BasPrevOccurMatch(sf, &pos);
  BasQMatches(sf);
  BasSetMatchNumber(sf, n);
  BasSetSearchPageLow(sf, record);
  IntQSearchPage(sf, record);
  IntInsertPageAddress(sf, record);
  BasPrepareDefinedSearch(sf, query.c_str(), area, n & 1);
  IntMakeEmptySearch(sf, static_cast<int16_t>(n >> 16));
  BasQMatches(sf);
  return 0;
}
