// Query evaluation and match navigation on a search file built here through
// the exports (records, word list, FastSort, IndCreateIndex), as a host
// builds one.
//
// The records are generated: 60,000 records of 30 words each, drawn from a
// vocabulary of 20,000 words with a Zipf-like law, so that "w0" is in
// nearly every record and the last words in a handful.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "exports/KLEVIR01.h"

namespace {

constexpr int32_t kRecords = 60000;
constexpr int kWordsPerRecord = 30;
constexpr int kVocabulary = 20000;

std::string WordName(int id) {
  std::string name = "w";
  name += std::to_string(id);
  return name;
}

struct Index {
  int32_t sf = 0;
  uint8_t area[128];
  bool ok = false;
};

// Builds the search file once, in a scratch directory of its own (the sort
// and the builder make their files in the current directory).
Index& TheIndex() {
  static Index index = [] {
    Index ix;
    std::string leaf = "klevir-query-bench-";
    leaf += std::to_string(getpid());
    std::filesystem::path dir = std::filesystem::temp_directory_path() / leaf;
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    static std::filesystem::path scratch = dir;
    std::atexit([] {
      if (TheIndex().ok) BasDestroySearchFile(TheIndex().sf);
      std::error_code ignored;
      std::filesystem::current_path(scratch.parent_path(), ignored);
      std::filesystem::remove_all(scratch, ignored);
    });

    uint8_t clew[256], norm[256];
    IndInitClewTable(clew);
    IndInitNormTable(norm);
    // Zipf: word k with weight 1 / (k + 1); inverse of the running sum.
    std::vector<double> cumulative(kVocabulary);
    double sum = 0;
    for (int k = 0; k < kVocabulary; ++k) cumulative[k] = sum += 1.0 / (k + 1);
    uint32_t state = 12345;
    auto uniform = [&state] {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) / 16777216.0;
    };
    int16_t words = static_cast<int16_t>(DskOpenFile("words.txt", KLEVIR_OF_CREATE));
    std::string text;
    for (int32_t r = 0; r < kRecords; ++r) {
      text.clear();
      for (int i = 0; i < kWordsPerRecord; ++i) {
        double u = uniform() * sum;
        int k = static_cast<int>(std::lower_bound(cumulative.begin(), cumulative.end(), u) -
                                 cumulative.begin());
        if (k >= kVocabulary) k = kVocabulary - 1;
        text += WordName(k);
        text += ' ';
      }
      IndSaveRecord(clew, norm, words, text.c_str(), static_cast<uint8_t>(1 + r % 3), r,
                    kRecords - 1);
    }
    DskCloseFile(words);
    if (FastSort("words.txt", "sorted.txt") != 0) return ix;
    int16_t sorted = static_cast<int16_t>(DskOpenFile("sorted.txt", KLEVIR_OF_READ));
    if (IndCreateIndex("bench.kvr", norm, clew, sorted, kRecords - 1) != 0) return ix;
    std::remove("sorted.txt");
    int16_t file = static_cast<int16_t>(DskOpenFile("bench.kvr", KLEVIR_OF_READ));
    if (BasLoadSearchFile(file, &ix.sf) != 0) return ix;
    ix.area[0] = 'A';  // BasInitSearchArea fills an area only when it starts with "A"
    BasInitSearchArea(ix.area, 1);
    ix.ok = true;
    return ix;
  }();
  return index;
}

// BasMakeSearch of one query string ("|" stands for the group end 0xFF).
void BM_MakeSearch(benchmark::State& state, std::string query) {
  Index& ix = TheIndex();
  if (!ix.ok) {
    state.SkipWithError("could not build the search file");
    return;
  }
  for (char& c : query) {
    if (c == '|') c = static_cast<char>(0xFF);
  }
  int32_t matches = 0;
  for (auto _ : state) {
    BasMakeSearch(ix.sf, query.c_str(), ix.area);
    benchmark::DoNotOptimize(ix.sf);
  }
  matches = BasQMatches(ix.sf);
  state.counters["matches"] = matches;
}
BENCHMARK_CAPTURE(BM_MakeSearch, frequent_word, std::string("w0|"));
BENCHMARK_CAPTURE(BM_MakeSearch, rare_word, std::string("w19000|"));
BENCHMARK_CAPTURE(BM_MakeSearch, two_groups, std::string("w1|w2|"));
BENCHMARK_CAPTURE(BM_MakeSearch, five_groups, std::string("w1|w2|w3|w4|w5|"));
BENCHMARK_CAPTURE(BM_MakeSearch, alternatives, std::string("w100,w200,w300,w400|"));
BENCHMARK_CAPTURE(BM_MakeSearch, negation, std::string("w1|$REV$w2|"));
BENCHMARK_CAPTURE(BM_MakeSearch, prefix, std::string("w1*|"));
BENCHMARK_CAPTURE(BM_MakeSearch, range, std::string("#w10*w11#|"));
BENCHMARK_CAPTURE(BM_MakeSearch, leading_wildcard, std::string("*999|"));
BENCHMARK_CAPTURE(BM_MakeSearch, no_match_first_group, std::string("nothing|w0|"));

// A result of every `range(0)`-th record, made bit by bit.
void FillResult(Index& ix, int step) {
  IntMakeEmptySearch(ix.sf, 0);
  for (int32_t r = 0; r < kRecords; r += step) IntInsertPageAddress(ix.sf, r);
}

// BasQMatches: the whole bitmap walked from its start.
void BM_QMatches(benchmark::State& state) {
  Index& ix = TheIndex();
  if (!ix.ok) {
    state.SkipWithError("could not build the search file");
    return;
  }
  FillResult(ix, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(BasQMatches(ix.sf));
  state.counters["matches"] = BasQMatches(ix.sf);
}
BENCHMARK(BM_QMatches)->Arg(1)->Arg(10)->Arg(1000)->Arg(kRecords);

// A forward walk over all matches, one export call per match.
void BM_WalkForward(benchmark::State& state) {
  Index& ix = TheIndex();
  if (!ix.ok) {
    state.SkipWithError("could not build the search file");
    return;
  }
  FillResult(ix, static_cast<int>(state.range(0)));
  int64_t steps = 0;
  for (auto _ : state) {
    int32_t position = -1;
    if (BasFirstOccurMatch(ix.sf, &position) != 0) {
      do ++steps;
      while (BasNextOccurMatch(ix.sf, &position) != 0);
    }
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_WalkForward)->Arg(1)->Arg(10)->Arg(1000);

// A backward walk from the end of the bitmap.
void BM_WalkBackward(benchmark::State& state) {
  Index& ix = TheIndex();
  if (!ix.ok) {
    state.SkipWithError("could not build the search file");
    return;
  }
  FillResult(ix, static_cast<int>(state.range(0)));
  int64_t steps = 0;
  int32_t end = static_cast<int32_t>((kRecords + 7) / 8 * 8);
  for (auto _ : state) {
    int32_t position = end;
    while (BasPrevOccurMatch(ix.sf, &position) != 0) ++steps;
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_WalkBackward)->Arg(1)->Arg(10)->Arg(1000);

// BasSetMatchNumber of the middle match.
void BM_SetMatchNumber(benchmark::State& state) {
  Index& ix = TheIndex();
  if (!ix.ok) {
    state.SkipWithError("could not build the search file");
    return;
  }
  int step = static_cast<int>(state.range(0));
  FillResult(ix, step);
  int32_t middle = kRecords / step / 2;
  for (auto _ : state) benchmark::DoNotOptimize(BasSetMatchNumber(ix.sf, middle));
}
BENCHMARK(BM_SetMatchNumber)->Arg(1)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
