// The sort engine on a word list of a few million lines made by the
// library's own indexer, against the system sort in the C locale in the
// same run: once with the engine's memory (-S 160K --parallel=1), once with
// its defaults. The counter engine_over_sort is the engine's time divided
// by the system sort's.
//
//   KLEVIR_SORT_BENCH_LINES=3000000 build/bench/sort_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "exports/KLEVIR01.h"
#include "sort/sort_main.h"

namespace {

namespace fs = std::filesystem;

// Mean seconds per engine run, left by EngineSort for SystemSort. It stays 0 when EngineSort has
// not run, and the ratio is then left out.
double g_engine_seconds = 0;
bool g_have_system_sort = false;

// Texts of 12 words from a skewed vocabulary of 100000 words, indexed as
// plain records: one word list line per word.
void MakeWordList(long lines) {
  uint32_t seed = 42;
  // The product wraps at 32 bits; the shift drops the low bits, which repeat soonest in such a
  // generator, and leaves 24.
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  std::vector<std::string> vocabulary;
  for (int w = 0; w < 100000; ++w) {
    std::string s;
    int n = 2 + static_cast<int>(next() % 11);
    for (int k = 0; k < n; ++k) s += static_cast<char>('a' + next() % 26);
    vocabulary.push_back(s);
  }
  uint8_t clew[256], norm[256];
  IndInitClewTable(clew);
  IndInitNormTable(norm);
  // The division rounds down: 2,000,000 lines give 166,666 records and 1,999,992 words.
  const int32_t records = static_cast<int32_t>(lines / 12);
  int16_t f = static_cast<int16_t>(DskOpenFile("words.lst", KLEVIR_OF_CREATE));
  std::string text;
  for (int32_t r = 0; r < records; ++r) {
    text.clear();
    for (int k = 0; k < 12; ++k) {
      // Cubing skews the choice to low indexes: half of the draws have x below 0.5 and land in the
      // first 12,500 words. As x stays below 1, the index stays below 100,000.
      double x = (next() % 1000000) / 1000000.0;
      text += vocabulary[static_cast<size_t>(x * x * x * 100000)];
      text += ' ';
    }
    IndSaveRecord(clew, norm, f, text.c_str(), 1, r, records - 1);
  }
  DskCloseFile(f);
}

void EngineSort(benchmark::State& state) {
  const char* argv[] = {"fs", "words.lst", "engine.out", nullptr};
  double total = 0;
  for (auto _ : state) {
    // Only the sort command lies between the two clock readings; the time goes to the benchmark by
    // hand, matching UseManualTime below.
    auto t0 = std::chrono::steady_clock::now();
    std::string last;
    klevir::Outcome r = klevir::sort::FastSortCommand(3, argv, &last);
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(t);
    total += t;
    if (r != klevir::Outcome::kOk) state.SkipWithError(last.c_str());
  }
  g_engine_seconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(fs::file_size("words.lst")));
}

void SystemSort(benchmark::State& state, const char* options) {
  if (!g_have_system_sort) {
    state.SkipWithError("no /usr/bin/sort");
    return;
  }
  // Byte order comes from LC_ALL=C, and -T . keeps the temporary files in the scratch directory.
  // The command goes through a shell, whose start is part of the measured time.
  std::string command =
      std::string("LC_ALL=C /usr/bin/sort ") + options + " -T . -o system.out words.lst";
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int r = std::system(command.c_str());
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(t);
    total += t;
    if (r != 0) state.SkipWithError("system sort failed");
  }
  double seconds = total / static_cast<double>(state.iterations());
  // Above 1 the engine is slower: 3 s against 1.5 s gives 2.
  if (seconds > 0 && g_engine_seconds > 0) state.counters["engine_over_sort"] = g_engine_seconds / seconds;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(fs::file_size("words.lst")));
}

void SystemSortSameMemory(benchmark::State& state) { SystemSort(state, "-S 160K --parallel=1"); }
void SystemSortDefaults(benchmark::State& state) { SystemSort(state, ""); }

// EngineSort has to be registered first, because the two system sorts divide by their own time the
// mean it leaves behind.
BENCHMARK(EngineSort)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(SystemSortSameMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(SystemSortDefaults)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  long lines = 2000000;
  if (const char* s = std::getenv("KLEVIR_SORT_BENCH_LINES")) lines = std::atol(s);
  fs::path home = fs::current_path();
  fs::path work = fs::temp_directory_path() / ("klevir-sort-bench-" + std::to_string(lines));
  fs::create_directories(work);
  // The word list and the sort outputs have relative names, so this must come before MakeWordList.
  fs::current_path(work);
  g_have_system_sort = fs::exists("/usr/bin/sort");
  MakeWordList(lines);
  std::fprintf(stderr, "word list: %ld lines wanted, %llu bytes in %s\n", lines,
               static_cast<unsigned long long>(fs::file_size("words.lst")), work.string().c_str());

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Leaves the scratch directory before deleting it. With the error code a failed removal does not
  // throw, and the exit status stays 0.
  fs::current_path(home);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
