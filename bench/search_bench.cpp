// Lookups on an index of about 700,000 references over 60,000 distinct
// words (a skewed word frequency, as in text): single frequent and rare
// words, prefix patterns, leading-wildcard scans of the whole leaf level,
// a negated group, and the navigation over a large result.
//
//   cmake -S . -B build-bench -G Ninja -DKLEVIR_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench -j8 && ./build-bench/bench/search_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "exports/KLEVIR01.h"
#include "search_index_writer.h"

namespace {

using klevir::test::IndexWord;

// This is the highest record number, not a count: records are drawn from 0 to 100000 inclusive, so
// 100,001 numbers are possible.
constexpr int32_t kHighest = 100000;

struct BenchIndex {
  int32_t id = 0;
  std::string frequent, rare, prefix;
  std::vector<std::string> sample;  // 4096 words across the index
  size_t references = 0;

  BenchIndex() {
    std::mt19937 rng(11);
    std::set<std::string> vocab;
    // The set drops repeated draws, so the loop runs until there are 60,000 different words of 2
    // to 10 letters.
    while (vocab.size() < 60000) {
      std::string w;
      size_t n = 2 + rng() % 9;
      for (size_t i = 0; i < n; ++i) w += static_cast<char>('a' + rng() % 26);
      vocab.insert(w);
    }
    std::vector<std::string> words(vocab.begin(), vocab.end());
    // The set hands the words over in alphabetical order; without the shuffle the most frequent
    // words would all sit at the start of the alphabet.
    std::shuffle(words.begin(), words.end(), rng);
    // Zipf-like: word rank k gets about 60000 / (k + 1) references, capped.
    std::map<std::string, std::set<uint32_t>> refs;
    std::uniform_int_distribution<uint32_t> record(0, kHighest);
    for (size_t k = 0; k < words.size(); ++k) {
      // Rank 0 would get 60,001 references and is cut to 40,000, rank 1 gets 30,001 and the last
      // rank, 59,999, gets 2. The cap is below the number of possible records, so the loop
      // collecting distinct ones can finish.
      size_t n = std::min<size_t>(60000 / (k + 1) + 1, 40000);
      std::set<uint32_t>& r = refs[words[k]];
      while (r.size() < n) r.insert(record(rng));
    }
    // The group end is appended here, so the timed loop of BM_DistinctWords only passes a ready
    // string. A word can be drawn more than once.
    for (size_t k = 0; k < 4096; ++k) sample.push_back(words[rng() % words.size()] + "\xFF");
    frequent = words[0];
    rare = words[words.size() - 1];
    prefix = words[1].substr(0, 2) + "*";
    std::vector<IndexWord> index;
    for (const auto& [key, records] : refs) {
      IndexWord w{key, {}};
      for (uint32_t r : records) w.refs.push_back({r, 1});
      references += records.size();
      index.push_back(std::move(w));
    }
    uint8_t norm[256], clew[256];
    IndInitNormTable(norm);
    IndInitClewTable(clew);
    std::string file = klevir::test::TestIndexWriter::Build(index, kHighest, norm, clew);
    std::string path = (std::filesystem::temp_directory_path() / "klevir-search-bench.srch").string();
    // The temporary stream is closed at the end of this statement, so the file is written out
    // before DskOpenFile opens it.
    std::ofstream(path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
    int16_t h = static_cast<int16_t>(DskOpenFile(path.c_str(), KLEVIR_OF_READ));
    BasLoadSearchFile(h, &id);
  }
};

BenchIndex& Index() {
  // Built on the first call and then kept, as a benchmark function can be run several times. The
  // callers fetch it before their loops, so the build is not timed.
  static BenchIndex index;
  return index;
}

void RunQuery(benchmark::State& state, const std::string& query) {
  BenchIndex& ix = Index();
  uint8_t area[128];
  std::memset(area, 1, sizeof area);
  int32_t matches = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(BasMakeSearch(ix.id, query.c_str(), area));
  }
  // Counts the result left by the last search, after the loop so that the counting is not timed.
  matches = BasQMatches(ix.id);
  state.counters["matches"] = matches;
  state.counters["references"] = static_cast<double>(ix.references);
}

void BM_FrequentWord(benchmark::State& s) { RunQuery(s, Index().frequent + "\xFF"); }
void BM_RareWord(benchmark::State& s) { RunQuery(s, Index().rare + "\xFF"); }
// Twelve letters cannot be in the vocabulary, whose words have at most ten.
void BM_MissingWord(benchmark::State& s) { RunQuery(s, "qqqqqqqqqqqq\xFF"); }
void BM_PrefixPattern(benchmark::State& s) { RunQuery(s, Index().prefix + "\xFF"); }
void BM_LeadingWildcard(benchmark::State& s) { RunQuery(s, "*zq\xFF"); }
void BM_LeadingQuestionMark(benchmark::State& s) { RunQuery(s, "?" + Index().rare.substr(1) + "\xFF"); }
void BM_Range(benchmark::State& s) { RunQuery(s, "#ma*mb#\xFF"); }
void BM_TwoGroupsNegated(benchmark::State& s) {
  RunQuery(s, Index().frequent + "\xFF$REV$" + Index().rare + "\xFF");
}

// Lookups of ever other words: the block cache helps only with the upper
// levels, the leaf blocks come from the file.
void BM_DistinctWords(benchmark::State& state) {
  BenchIndex& ix = Index();
  uint8_t area[128];
  std::memset(area, 1, sizeof area);
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(BasMakeSearch(ix.id, ix.sample[k++ % ix.sample.size()].c_str(), area));
  }
}

void BM_WalkAllMatches(benchmark::State& state) {
  BenchIndex& ix = Index();
  IntMakeEmptySearch(ix.id, 1);
  for (auto _ : state) {
    // Each pass starts its own walk. The first match is counted before the next is asked for, so
    // three matches take three calls of BasNextOccurMatch, the last returning zero.
    int32_t pos = -1, n = 0;
    if (BasFirstOccurMatch(ix.id, &pos) != 0) {
      do ++n;
      while (BasNextOccurMatch(ix.id, &pos) != 0);
    }
    benchmark::DoNotOptimize(n);
  }
}

void BM_CountAndNthMatch(benchmark::State& state) {
  BenchIndex& ix = Index();
  uint8_t area[128];
  std::memset(area, 1, sizeof area);
  // One search before the loop leaves the result that both timed calls work on; the frequent word
  // has 40,000 records, so the match asked for is number 20,000.
  BasMakeSearch(ix.id, (ix.frequent + "\xFF").c_str(), area);
  int32_t total = BasQMatches(ix.id);
  for (auto _ : state) {
    benchmark::DoNotOptimize(BasQMatches(ix.id));
    benchmark::DoNotOptimize(BasSetMatchNumber(ix.id, total / 2));
  }
}

BENCHMARK(BM_FrequentWord);
BENCHMARK(BM_RareWord);
BENCHMARK(BM_MissingWord);
BENCHMARK(BM_DistinctWords);
BENCHMARK(BM_PrefixPattern);
BENCHMARK(BM_LeadingWildcard);
BENCHMARK(BM_LeadingQuestionMark);
BENCHMARK(BM_Range);
BENCHMARK(BM_TwoGroupsNegated);
BENCHMARK(BM_WalkAllMatches);
BENCHMARK(BM_CountAndNthMatch);

}  // namespace

BENCHMARK_MAIN();
