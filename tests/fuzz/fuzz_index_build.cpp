// Building a search file from an arbitrary word list: never a crash, a
// result of 0 or -1, the word list handle closed and no count file left.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "frame/files.h"
#include "index/index_builder.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  klevir::fuzz::EnterScratch();
  FuzzedDataProvider in(data, size);
  static const int32_t kHighest[] = {0, 1, 9, 99, 255, 1000, 524279, -1, -9, 524280};
  int32_t highest = kHighest[in.ConsumeIntegralInRange<size_t>(0, 9)];
  std::string lines = in.ConsumeRemainingBytesAsString();
  klevir::fuzz::WriteBytes("words.srt", reinterpret_cast<const uint8_t*>(lines.data()),
                           lines.size());
  uint8_t norm[256], clew[256];
  IndInitNormTable(norm);
  IndInitClewTable(clew);
  int16_t f = static_cast<int16_t>(DskOpenFile("words.srt", KLEVIR_OF_READ));
  int16_t result = IndCreateIndex("fuzz.sch", norm, clew, f, highest);
  if (result != 0 && result != -1) std::abort();
  if (DskCloseFile(f) != -1) std::abort();  // the build closes the word list
  if (FILE* left = std::fopen(klevir::kCountFileName, "rb")) {
    std::fclose(left);
    std::abort();
  }
  return 0;
}
