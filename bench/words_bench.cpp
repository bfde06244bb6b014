// Word extraction: cutting text into words and writing word list lines.
//
// The text is generated (English-like words, punctuation, line breaks, a
// few Windows-1252 letters) so that the figures do not depend on files of
// the machine. Lines go to /dev/null through the library's file layer, so
// the figures hold the cost of the writes but not of a disk.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exports/KLEVIR01.h"
#include "frame/files.h"
#include "words/indexing.h"
#include "words/word_list.h"

namespace {

// Deterministic text of about `bytes` bytes.
std::string MakeText(size_t bytes, uint32_t seed) {
  static const char* const kWords[] = {
      "the",     "of",    "and",    "to",      "a",       "in",    "is",     "you",
      "that",    "it",    "he",     "was",     "for",     "on",    "are",    "as",
      "with",    "his",   "they",   "I",       "at",      "be",    "this",   "have",
      "from",    "or",    "one",    "had",     "by",      "word",  "but",    "not",
      "what",    "all",   "were",   "we",      "when",    "your",  "can",    "said",
      "computer", "Love", "money",  "Time",    "program", "UNIX",  "never",  "always",
      "wisdom",  "fortune", "cookie", "1984",  "42",      "caf\xE9", "\xC6r\xF8", "na\xEFve",
      "indexing", "search", "elephant", "quantum", "penguin", "wombat", "sort", "file"};
  static const char* const kGaps[] = {" ", " ", " ", " ", ", ", ". ", "\n", " -- ", "; ", "! "};
  std::string text;
  uint32_t state = seed;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  while (text.size() < bytes) {
    text += kWords[next() % (sizeof kWords / sizeof kWords[0])];
    text += kGaps[next() % (sizeof kGaps / sizeof kGaps[0])];
  }
  text.resize(bytes);
  return text;
}

struct Tables {
  uint8_t clew[256];
  uint8_t norm[256];
  Tables() {
    IndInitClewTable(clew);
    IndInitNormTable(norm);
  }
};

int16_t NullFile() {
  static int16_t file = static_cast<int16_t>(klevir::OpenFileHandle("/dev/null", KLEVIR_OF_WRITE));
  return file;
}

// IndexText on one text: the word loop and the line formatting, lines
// buffered and written in 32 KB pieces.
void BM_CutWords(benchmark::State& state) {
  Tables t;
  std::string text = MakeText(static_cast<size_t>(state.range(0)), 7);
  int16_t file = NullFile();
  for (auto _ : state) {
    klevir::LineWriter out(file);
    klevir::IndexText(out, t.clew, t.norm, text.data(), text.size(), 1, 12345, 5);
    klevir::FlushLines(out);
    benchmark::DoNotOptimize(out.used);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CutWords)->Arg(170)->Arg(30000);

// WriteWordLine alone, on words already cut: lines per second.
void BM_WriteWordLine(benchmark::State& state) {
  static const char* const kWords[] = {"the", "computer", "a", "fortune", "wombat", "1984"};
  size_t lengths[6];
  for (int i = 0; i < 6; ++i) lengths[i] = std::strlen(kWords[i]);
  int16_t file = NullFile();
  klevir::LineWriter out(file);
  int32_t record = 0;
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) {
      klevir::WriteWordLine(out, kWords[i], lengths[i], 1, record, 5);
    }
    record = (record + 1) % 15000;
  }
  klevir::FlushLines(out);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 6);
}
BENCHMARK(BM_WriteWordLine);

// The export, one record per call as a host indexes: includes the one
// write per call to the file.
void BM_IndSaveRecord(benchmark::State& state) {
  Tables t;
  std::string text = MakeText(static_cast<size_t>(state.range(0)), 11);
  int16_t file = NullFile();
  int32_t record = 0;
  for (auto _ : state) {
    IndSaveRecord(t.clew, t.norm, file, text.c_str(), 1, record, 15000);
    record = (record + 1) % 15000;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IndSaveRecord)->Arg(170)->Arg(30000);

// Tagged records: a title field, a "<W>" group and a reference per record.
void BM_IndSaveTaggedRecord(benchmark::State& state) {
  Tables t;
  IndInitTagTable("TITLE\xFF" "BODY\xFF");
  std::string text = "<TITLE>" + MakeText(40, 3) + "</TITLE><BODY>" +
                     MakeText(static_cast<size_t>(state.range(0)), 5) +
                     " <W>New York</W> <REF REFID=A12>see</REF></BODY>";
  int16_t file = NullFile();
  int32_t record = 0;
  for (auto _ : state) {
    IndSaveTaggedRecord(t.clew, t.norm, file, text.c_str(), record, 15000);
    record = (record + 1) % 15000;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  IndInitTagTable("");
}
BENCHMARK(BM_IndSaveTaggedRecord)->Arg(170)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
