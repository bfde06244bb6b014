// Match markup: plain, tagged and ordered highlighting of one record text.
//
// The texts are generated (English-like words, punctuation, line breaks, a
// few Windows-1252 letters; the tagged text adds field tags, "<W>" groups
// and "<M>" elements), so the figures do not depend on files of the
// machine. The query has three groups: a word, a pattern with a wildcard
// and a range term; about one word in fifteen of the plain text is marked.
//
// Two levels are measured: the walk alone (WalkTaggedText into the result
// storage) and the whole export call (host string in, marked-up text back).
// Throughput is in bytes of source text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exports/KLEVIR01.h"
#include "exports/library.h"
#include "frame/work_buffers.h"
#include "markup/markup.h"
#include "search/search_state.h"
#include "words/indexing.h"

namespace {

using klevir::SearchFile;

uint32_t Next(uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return state >> 8;
}

const char* const kWords[] = {
    "the",     "of",      "and",     "to",      "a",        "in",      "is",      "you",
    "that",    "it",      "he",      "was",     "for",      "on",      "are",     "as",
    "with",    "his",     "they",    "I",       "at",       "be",      "this",    "have",
    "from",    "or",      "one",     "had",     "by",       "word",    "but",     "not",
    "what",    "all",     "were",    "we",      "when",     "your",    "can",     "said",
    "Computer", "Love",   "money",   "Time",    "program",  "UNIX",    "never",   "always",
    "wisdom",  "fortune", "cookie",  "1984",    "42",       "caf\xE9", "\xC6r\xF8", "na\xEFve",
    "indexing", "search", "elephant", "quantum", "penguin", "wombat",  "sort",    "file"};
const char* const kGaps[] = {" ", " ", " ", " ", ", ", ". ", "\n", " -- ", "; ", "! "};

// Deterministic plain text of `bytes` bytes.
std::string MakePlainText(size_t bytes, uint32_t seed) {
  std::string text;
  while (text.size() < bytes) {
    text += kWords[Next(seed) % std::size(kWords)];
    text += kGaps[Next(seed) % std::size(kGaps)];
  }
  text.resize(bytes);
  return text;
}

// Deterministic tagged text of about `bytes` bytes: fields of a few
// words, now and then a "<W>" group or an "<M>" element.
std::string MakeTaggedText(size_t bytes, uint32_t seed) {
  static const char* const kFields[] = {"TITLE", "BODY", "NOTE"};
  std::string text;
  while (text.size() + 200 < bytes) {
    const char* field = kFields[Next(seed) % std::size(kFields)];
    text += std::string("<") + field + ">";
    int words = 4 + static_cast<int>(Next(seed) % 12);
    for (int k = 0; k < words; ++k) {
      uint32_t pick = Next(seed) % 20;
      if (pick == 0) {
        text += "<W>" + std::string(kWords[Next(seed) % std::size(kWords)]) + " " +
                kWords[Next(seed) % std::size(kWords)] + "</W>";
      } else if (pick == 1) {
        text += "<M>" + std::string(kWords[Next(seed) % std::size(kWords)]) + "</M>";
      } else {
        text += kWords[Next(seed) % std::size(kWords)];
      }
      text += kGaps[Next(seed) % std::size(kGaps)];
    }
    text += std::string("</") + field + "> ";
  }
  return text;
}

// A SearchFile without a file holding the query "fortune" / "comp*,w?rd" /
// "#pa*pz#", with fields TITLE and BODY selected and NOTE not.
struct BenchQuery {
  int32_t id = 0;
  SearchFile* sf = nullptr;

  BenchQuery() {
    BasLoadSearchFile(-1, &id);
    sf = klevir::FindSearchFile(klevir::TheLibrary().search, id);
    uint8_t area[128] = {};
    area[1] = 1;
    area[2] = 1;  // TITLE
    area[3] = 1;  // BODY
    BasPrepareDefinedSearch(id, "fortune\xFF" "comp*, w?rd\xFF" "#pa*pz#\xFF", area, 0);
    IndInitTagTable("TITLE\xFF" "BODY\xFF" "NOTE\xFF");  // after the load, which empties it
  }
  ~BenchQuery() {
    BasDestroySearchFile(id);
    klevir::ClearTagTable(klevir::TheLibrary().words.tags);
  }
};

void Walk(benchmark::State& state, bool tagged, bool ordered) {
  BenchQuery query;
  std::string text = tagged ? MakeTaggedText(19000, 11) : MakePlainText(29000, 7);
  klevir::MatchTable table{};
  klevir::WalkOptions options;
  options.tagged = tagged;
  options.tags = &klevir::TheLibrary().words.tags;
  if (ordered) options.matches = &table;
  char* out = klevir::TextWorkBuffer(klevir::TheLibrary().frame.text, 1);
  klevir::MarkupState& markup = klevir::TheLibrary().markup;
  for (auto _ : state) {
    klevir::ClearGroupHits(markup.hits);
    table.count = 0;
    size_t n = klevir::WalkTaggedText(markup.layout, *query.sf, markup.hits, text.c_str(), "<b>",
                                      "</b>", options, out);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void BM_WalkPlain(benchmark::State& state) { Walk(state, false, false); }
void BM_WalkTagged(benchmark::State& state) { Walk(state, true, false); }
void BM_WalkTaggedWithMatchTable(benchmark::State& state) { Walk(state, true, true); }
BENCHMARK(BM_WalkPlain);
BENCHMARK(BM_WalkTagged);
BENCHMARK(BM_WalkTaggedWithMatchTable);

// The export calls: the text goes in as a host string every time (made
// outside the timing) and the marked-up text comes back as a new one.
template <typename Call>
void Export(benchmark::State& state, const std::string& text, Call call) {
  BenchQuery query;
  for (auto _ : state) {
    state.PauseTiming();
    HostString host = SysAllocStringByteLen(text.data(), static_cast<uint32_t>(text.size()));
    state.ResumeTiming();
    benchmark::DoNotOptimize(call(query.id, &host));
    state.PauseTiming();
    SysFreeString(host);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void BM_BasMarkUpTextMatch(benchmark::State& state) {
  Export(state, MakePlainText(29000, 7),
         [](int32_t id, HostString* s) { return BasMarkUpTextMatch(id, s, "<b>", "</b>"); });
}
void BM_BasMarkUpTaggedTextMatch(benchmark::State& state) {
  Export(state, MakeTaggedText(19000, 11), [](int32_t id, HostString* s) {
    return BasMarkUpTaggedTextMatch(id, s, "<b>", "</b>");
  });
}
void BM_BasOrderTextMatchNear(benchmark::State& state) {
  Export(state, MakeTaggedText(19000, 11), [](int32_t id, HostString* s) {
    return BasOrderTextMatch(id, s, "<b>", "</b>", 0, 40, 0);
  });
}
// A short record: the work done once per call (tables, the query laid
// out) weighs more here.
void BM_BasMarkUpTextMatchShort(benchmark::State& state) {
  Export(state, MakePlainText(300, 5),
         [](int32_t id, HostString* s) { return BasMarkUpTextMatch(id, s, "<b>", "</b>"); });
}
BENCHMARK(BM_BasMarkUpTextMatch);
BENCHMARK(BM_BasMarkUpTextMatchShort);
BENCHMARK(BM_BasMarkUpTaggedTextMatch);
BENCHMARK(BM_BasOrderTextMatchNear);

}  // namespace

BENCHMARK_MAIN();
