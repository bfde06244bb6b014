// Arbitrary query strings and search areas against a fixed index.
#include <fuzzer/FuzzedDataProvider.h>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t sf = klevir::fuzz::FixedIndex();
  FuzzedDataProvider in(data, size);
  uint8_t area[128];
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
  int32_t pos = record;
  BasFirstOccurMatch(sf, &pos);
  BasNextOccurMatch(sf, &pos);
  pos = record;
  BasPrevOccurMatch(sf, &pos);
  BasQMatches(sf);
  BasSetMatchNumber(sf, n);
  BasSetSearchPageLow(sf, record);
  IntQSearchPage(sf, record);
  IntInsertPageAddress(sf, record);
  BasPrepareDefinedSearch(sf, query.c_str(), area, n & 1);
  return 0;
}
