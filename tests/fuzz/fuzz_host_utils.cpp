// Entry import, HTML conversion and tag positions on arbitrary bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "tests/fuzz/fuzz_support.h"

// Runs fuzzed bytes through entry import from a file, HTML conversion of a counted string and tag
// lookup. At most 64 imports reuse one host string, which is freed after the loop.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  klevir::fuzz::EnterScratch();
  FuzzedDataProvider in(data, size);
  int16_t convert = in.ConsumeBool() ? 1 : 0;
  int32_t pos = in.ConsumeIntegral<int32_t>();
  std::string html = in.ConsumeRandomLengthString(40000);
  std::vector<uint8_t> file = in.ConsumeRemainingBytes<uint8_t>();
  klevir::fuzz::WriteBytes("entries.txt", file.data(), file.size());

  int16_t f = static_cast<int16_t>(DskOpenFile("entries.txt", KLEVIR_OF_READ));
  HostString text = nullptr;
  for (int i = 0; i < 64 && ImportOneEntry(&text, f, convert) != 0; ++i) {
  }
  DskCloseFile(f);
  SysFreeString(text);

  HostString h = SysAllocStringByteLen(html.data(), static_cast<uint32_t>(html.size()));
  ConvertHTMLText(&h);
  SysFreeString(h);
  int32_t length = static_cast<int32_t>(std::strlen(html.c_str()));
  if (pos >= 0 && pos <= length + 1) GetTagPos(html.c_str(), pos);
  // For a text of length 3 the remainder runs from -4 to 4, so negative positions are tried here
  // too.
  GetTagPos(html.c_str(), pos % (length + 2));
  return 0;
}
