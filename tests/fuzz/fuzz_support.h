// Shared pieces of the fuzz targets: a private scratch directory (the
// library writes its temporary files into the current directory) and a
// small index built once per process.
#ifndef KLEVIR_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define KLEVIR_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "exports/KLEVIR01.h"

namespace klevir::fuzz {

// Moves the process into a fresh directory under /tmp, once; the directory
// and what the runs left in it go when the process ends.
inline void EnterScratch() {
  static bool done = false;
  static char dir[] = "/tmp/klevir-fuzz-XXXXXX";
  if (done) return;
  done = true;
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::abort();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
}

inline void WriteBytes(const char* name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name, "wb");
  if (f == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// Records that exercise tags, groups and references, sorted with the
// library's own sort and built into "fixed.idx". Returns the search file id
// loaded from it (the handle stays open for the process).
inline int32_t FixedIndex() {
  static int32_t sf = 0;
  if (sf != 0) return sf;
  EnterScratch();
  static const char* const kRecords[] = {
      "<TITLE>Alpha beta</TITLE> gamma delta",
      "<AUTHOR>Ann Berg</AUTHOR> alpha <W>New York</W> REFID=A12>",
      "beta Gamma epsilon zeta \xC9lan \xC6r\xF8",
      "<$RESERVED$>hidden</$RESERVED$> alphabet alpine",
      "delta delta delta 42 4711 2026",
      "omega <TITLE>zeta</TITLE> <REF REFID=B7>see</REF>",
  };
  uint8_t clew[256], norm[256];
  IndInitClewTable(clew);
  IndInitNormTable(norm);
  IndInitTagTable("TITLE\xFF" "AUTHOR\xFF");
  const int32_t highest = 40;
  int16_t f = static_cast<int16_t>(DskOpenFile("fixed.lst", KLEVIR_OF_CREATE));
  for (int32_t r = 0; r <= highest; ++r) {
    IndSaveTaggedRecord(clew, norm, f, kRecords[r % 6], r, highest);
  }
  DskCloseFile(f);
  if (FastSort("fixed.lst", "fixed.srt") != 0) std::abort();
  int16_t words = static_cast<int16_t>(DskOpenFile("fixed.srt", KLEVIR_OF_READ));
  if (IndCreateIndex("fixed.idx", norm, clew, words, highest) != 0) std::abort();
  int16_t idx = static_cast<int16_t>(DskOpenFile("fixed.idx", KLEVIR_OF_READ));
  if (BasLoadSearchFile(idx, &sf) != 0) std::abort();
  IndInitTagTable("TITLE\xFF" "AUTHOR\xFF");
  return sf;
}

}  // namespace klevir::fuzz

#endif  // KLEVIR_TESTS_FUZZ_FUZZ_SUPPORT_H_
