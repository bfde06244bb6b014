// Plain and tagged indexing of arbitrary texts with arbitrary tag lists and
// character tables that the host has changed here and there.
#include <fuzzer/FuzzedDataProvider.h>

#include "tests/fuzz/fuzz_support.h"

// Indexes one fuzzed text twice into the same word list, plain and then tagged, after filling the
// character tables and loading a fuzzed tag list. The text and the tags end at their first zero
// byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  klevir::fuzz::EnterScratch();
  FuzzedDataProvider in(data, size);
  std::string tags = in.ConsumeRandomLengthString(400);
  uint8_t tag_code = in.ConsumeIntegral<uint8_t>();
  int32_t record = in.ConsumeIntegral<int32_t>();
  int32_t highest = in.ConsumeIntegral<int32_t>();
  uint8_t clew[256], norm[256];
  IndInitClewTable(clew);
  IndInitNormTable(norm);
  int changes = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < changes; ++i) {
    // A one-byte index always fits the 256 entries. Changes come after the standard fill, which
    // would otherwise overwrite them.
    uint8_t at = in.ConsumeIntegral<uint8_t>();
    uint8_t value = in.ConsumeIntegral<uint8_t>();
    if (in.ConsumeBool()) {
      clew[at] = value;
    } else {
      norm[at] = value;
    }
  }
  std::string text = in.ConsumeRemainingBytesAsString();
  IndInitTagTable(tags.c_str());
  int16_t f = static_cast<int16_t>(DskOpenFile("words.lst", KLEVIR_OF_CREATE));
  IndSaveRecord(clew, norm, f, text.c_str(), tag_code, record, highest);
  IndSaveTaggedRecord(clew, norm, f, text.c_str(), record, highest);
  DskCloseFile(f);
  return 0;
}
