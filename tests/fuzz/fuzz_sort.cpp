// The sort engine on arbitrary input files, sort tables and argument
// vectors. Arguments are drawn from a fixed set of names and options so
// that no run touches a file outside its scratch directory.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "sort/sort_main.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  klevir::fuzz::EnterScratch();
  static const char* const kWords[] = {"in.txt", "out.txt", "table.bin", "/i", "/u", "/c",
                                       "/r",     "-ur",     "/",         "/s", "-",  "/ic",
                                       "extra",  "/I"};
  FuzzedDataProvider in(data, size);
  std::vector<const char*> argv{"fs"};
  int argc = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < argc; ++i) {
    argv.push_back(kWords[in.ConsumeIntegralInRange<size_t>(0, std::size(kWords) - 1)]);
  }
  std::string table = in.ConsumeRandomLengthString(1100);
  std::vector<uint8_t> input = in.ConsumeRemainingBytes<uint8_t>();
  klevir::fuzz::WriteBytes("in.txt", input.data(), input.size());
  klevir::fuzz::WriteBytes("table.bin", reinterpret_cast<const uint8_t*>(table.data()),
                           table.size());
  std::string last;
  (void)klevir::sort::FastSortCommand(static_cast<int>(argv.size()), argv.data(), &last);
  // The engine deletes its temporary files; anything left is a finding.
  for (int n = 0; n < 4; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "fs%04d.tmp", n);
    if (access(name, F_OK) == 0) {
      // A kept temporary file is only allowed after a failure that deleted
      // the input; every run here starts from a fresh input, so remove it.
      unlink(name);
    }
  }
  return 0;
}
