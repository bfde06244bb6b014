// Building a search file from a sorted word list of a few million lines.
//
//   cmake -S . -B build-bench -G Ninja -DKLEVIR_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target index_build_bench && build-bench/bench/index_build_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "exports/library.h"
#include "frame/files.h"
#include "index/index_builder.h"
#include "words/char_tables.h"
#include "words/word_list.h"

namespace {

namespace fs = std::filesystem;
using namespace klevir;

struct WordListFile {
  std::string path;
  int64_t lines = 0;
  int64_t bytes = 0;
};

// A sorted word list: `words` distinct words of 3 to 12 bytes (some with
// bytes outside a-z), each with a skewed number of references, records
// ascending within a word.
WordListFile MakeWordList(const fs::path& dir, const char* name, int words, int meanRefs,
                          int32_t highest) {
  std::mt19937 rng(12345);
  const std::string letters = "etaoinshrdlcumwfgypbvkjxqz0123456789\xE6\xF8\xE5";
  std::vector<std::string> vocabulary;
  vocabulary.reserve(words);
  for (int i = 0; i < words; ++i) {
    std::string w;
    int length = 3 + int(rng() % 10);
    for (int k = 0; k < length; ++k) {
      size_t pick = rng() % 100 < 95 ? rng() % 26 : rng() % letters.size();
      w += letters[pick];
    }
    vocabulary.push_back(w);
  }
  std::sort(vocabulary.begin(), vocabulary.end());
  vocabulary.erase(std::unique(vocabulary.begin(), vocabulary.end()), vocabulary.end());

  WordListFile f;
  f.path = (dir / name).string();
  std::FILE* out = std::fopen(f.path.c_str(), "wb");
  int width = DecimalDigits(highest);
  std::geometric_distribution<int> extra(1.0 / meanRefs);
  std::vector<int32_t> records;
  char line[64];
  for (const std::string& w : vocabulary) {
    int n = 1 + std::min(extra(rng), 20000);
    records.clear();
    for (int i = 0; i < n; ++i) records.push_back(int32_t(rng() % uint32_t(highest + 1)));
    std::sort(records.begin(), records.end());
    for (int32_t r : records) {
      int len = std::snprintf(line, sizeof line, "%s\x02%0*d%c\r\n", w.c_str(), width, r,
                              char(0x40 + 1 + r % 5));
      std::fwrite(line, 1, size_t(len), out);
      f.bytes += len;
      ++f.lines;
    }
  }
  std::fclose(out);
  return f;
}

struct Scratch {
  fs::path dir;
  fs::path home;
  Scratch() {
    home = fs::current_path();
    dir = fs::temp_directory_path() / ("klevir-index-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);  // tmp.srt goes to the current directory
  }
  ~Scratch() {
    fs::current_path(home);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Scratch& TheScratch() {
  static Scratch s;
  return s;
}

void BuildFrom(benchmark::State& state, const WordListFile& list, int32_t highest) {
  uint8_t clew[256], norm[256];
  FillDefaultClewTable(clew);
  FillDefaultNormTable(norm);
  int64_t size = 0;
  for (auto _ : state) {
    int16_t h = static_cast<int16_t>(OpenFileHandle(list.path.c_str(), 0));
    Outcome result = CreateIndex(TheLibrary().index, TheLibrary().frame.status, "bench.sch", norm,
                                 clew, h, highest);
    if (result != Outcome::kOk) state.SkipWithError("build failed");
    size = int64_t(fs::file_size("bench.sch"));
  }
  state.SetItemsProcessed(state.iterations() * list.lines);
  state.SetBytesProcessed(state.iterations() * list.bytes);
  state.counters["lines"] = double(list.lines);
  state.counters["index_bytes"] = double(size);
}

// About 3 million lines over 400,000 words: a text collection's word list.
void BM_BuildIndex_ManyWords(benchmark::State& state) {
  static WordListFile list = MakeWordList(TheScratch().dir, "many-words.srt", 400000, 8, 524279);
  BuildFrom(state, list, 524279);
}
BENCHMARK(BM_BuildIndex_ManyWords)->Unit(benchmark::kMillisecond)->UseRealTime();

// About 3 million lines over 20,000 words: long reference lists.
void BM_BuildIndex_LongReferenceLists(benchmark::State& state) {
  static WordListFile list = MakeWordList(TheScratch().dir, "long-lists.srt", 20000, 150, 524279);
  BuildFrom(state, list, 524279);
}
BENCHMARK(BM_BuildIndex_LongReferenceLists)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
