// Plain, tagged and ordered markup of arbitrary texts, marks and options.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>

#include "tests/fuzz/fuzz_support.h"

// Prepares a fuzzed search on the index shared by all runs, then marks up a fuzzed text in one of
// three ways. The search must be prepared first, because the markup calls receive only the search
// file id and no query.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t sf = klevir::fuzz::FixedIndex();
  FuzzedDataProvider in(data, size);
  uint8_t area[128] = {'A'};  // the fill takes an area that starts with "A"
  BasInitSearchArea(area, 1);
  BasSetSearchTag(area, in.ConsumeIntegral<int16_t>(), 0);
  std::string query = in.ConsumeRandomLengthString(600);
  std::string open = in.ConsumeRandomLengthString(40);
  std::string close = in.ConsumeRandomLengthString(40);
  int16_t in_order = in.ConsumeIntegral<int16_t>();
  int16_t max_gap = in.ConsumeIntegral<int16_t>();
  int16_t raw = in.ConsumeIntegral<int16_t>();
  int mode = in.ConsumeIntegralInRange(0, 2);
  std::string text = in.ConsumeRemainingBytesAsString();
  BasPrepareDefinedSearch(sf, query.c_str(), area, raw & 1);
  HostString h = SysAllocStringByteLen(text.data(), static_cast<uint32_t>(text.size()));
  // A text of 29,998 bytes is still checked, one of 29,999 is not. The checked string then goes
  // through the plain markup again below.
  if (mode == 0 && open.empty() && close.empty() && text.size() < 29999 &&
      text.find('\0') == std::string::npos) {
    // Without marks the plain markup hands back the very text.
    BasMarkUpTextMatch(sf, &h, "", "");
    // The length is compared first, so memcmp never reads past a shorter result.
    if (SysStringByteLen(h) != text.size() || std::memcmp(h, text.data(), text.size()) != 0)
      std::abort();
  }
  switch (mode) {
    case 0: BasMarkUpTextMatch(sf, &h, open.c_str(), close.c_str()); break;
    case 1: BasMarkUpTaggedTextMatch(sf, &h, open.c_str(), close.c_str()); break;
    default: BasOrderTextMatch(sf, &h, open.c_str(), close.c_str(), in_order, max_gap, raw); break;
  }
  SysFreeString(h);
  return 0;
}
