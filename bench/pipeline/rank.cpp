// klevir_rank: ranked top-10 queries of klevir search against SQLite FTS5's
// "ORDER BY rank LIMIT 10" on the same records, timed in one process.
//
//   klevir_rank SEARCHFILE [ROUNDS]
//
// SEARCHFILE is an index made by `klevir index` (its record store beside
// it gives the texts and the records' word counts). The texts go into an
// FTS5 table in memory (rowid = record + 1). The query words are picked by
// their document frequency in FTS5's vocabulary: the word nearest to half
// the collection, to a tenth and to a hundredth. For each word the run
// times, as klevir search does them, the library's search and match walk,
// the term occurrences of the search file (TermOccurrences), the BM25
// scores and the choice of the best ten; and FTS5's query. Output: one
// tab-separated line per word.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "exports/KLEVIR01.h"
#include "exports/library.h"
#include "search/search_state.h"
#include "search/term_stats.h"
#include "tools/klevir/ranking.h"
#include "tools/klevir/record_store.h"
#include "bench_util.h"

using klevir::TermPosting;
using namespace klevir::tool;
using bench::Median;
using bench::TimePerCall;

namespace {

// Each timing runs for about 50 ms.
constexpr double kMinSeconds = 0.05;

bool Exec(sqlite3* db, const char* sql) { return bench::Exec("klevir_rank", db, sql); }

// The ranked top ten the way klevir search makes it.
struct Ranker {
  int32_t id;
  klevir::SearchFile* sf;
  uint8_t area[128];
  CollectionStats stats;
  const std::vector<uint32_t>* lengths;

  std::vector<uint32_t> TopTen(const std::string& word, size_t* matches) {
    std::string query = word + '\xFF';
    std::vector<uint32_t> records;
    if (BasMakeSearch(id, query.c_str(), area) != 0) {
      int32_t pos = -1;
      if (BasFirstOccurMatch(id, &pos) != 0) {
        do {
          if (static_cast<uint64_t>(pos) >= stats.records) break;
          records.push_back(static_cast<uint32_t>(pos));
        } while (BasNextOccurMatch(id, &pos) != 0);
      }
    }
    std::vector<TermPosting> postings;
    klevir::TermOccurrences(sf->index, sf->query.searchArea, word.c_str(), &postings);
    std::vector<double> scores(records.size(), 0.0);
    AddTermScores(stats, RecordLengths{lengths}, Idf(stats, postings.size()), postings, records,
                  &scores);
    std::vector<size_t> order = BestFirst(scores, 10);
    std::vector<uint32_t> top;
    for (size_t i = 0; i < order.size() && i < 10; ++i) top.push_back(records[order[i]]);
    *matches = records.size();
    return top;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: klevir_rank SEARCHFILE [ROUNDS]\n");
    return 2;
  }
  const std::string search_file = argv[1];
  const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
  StoreReader store;
  std::string error;
  std::vector<uint32_t> lengths;
  if (!store.Open(StorePathFor(search_file), &error) || !store.AllWords(&lengths)) {
    std::fprintf(stderr, "klevir_rank: %s\n", error.empty() ? "no word counts" : error.c_str());
    return 1;
  }

  // The same texts into FTS5.
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  if (!Exec(db, "CREATE VIRTUAL TABLE t USING fts5(body)") || !Exec(db, "BEGIN")) return 1;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(rowid, body) VALUES(?1, ?2)", -1, &insert, nullptr);
  uint64_t text_bytes = 0;
  for (uint32_t r = 0; r < store.count(); ++r) {
    std::string text;
    if (!store.Fetch(r, &text)) return 1;
    text_bytes += text.size();
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(r) + 1);
    sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) return 1;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (!Exec(db, "COMMIT") || !Exec(db, "CREATE VIRTUAL TABLE v USING fts5vocab(t, 'row')")) {
    return 1;
  }

  // Words by document frequency: the nearest to N/2, N/10, N/100.
  std::vector<std::string> words;
  for (double share : {0.5, 0.1, 0.01}) {
    sqlite3_stmt* pick = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT term FROM v WHERE term GLOB '[a-z]*' ORDER BY abs(doc - ?1) LIMIT 1",
                       -1, &pick, nullptr);
    sqlite3_bind_int64(pick, 1, static_cast<sqlite3_int64>(share * store.count()));
    if (sqlite3_step(pick) == SQLITE_ROW) {
      words.push_back(reinterpret_cast<const char*>(sqlite3_column_text(pick, 0)));
    }
    sqlite3_finalize(pick);
  }

  Ranker ranker;
  int16_t file = static_cast<int16_t>(DskOpenFile(search_file.c_str(), KLEVIR_OF_READ));
  if (file == -1 || BasLoadSearchFile(file, &ranker.id) != 0) {
    std::fprintf(stderr, "klevir_rank: cannot load %s\n", search_file.c_str());
    return 1;
  }
  ranker.sf = klevir::FindSearchFile(klevir::TheLibrary().search, ranker.id);
  ranker.area[0] = 'A';
  BasInitSearchArea(ranker.area, 1);
  ranker.stats.records = lengths.size();
  uint64_t total = 0;
  for (uint32_t w : lengths) total += w;
  ranker.stats.average_words = static_cast<double>(total) / static_cast<double>(lengths.size());
  ranker.lengths = &lengths;

  sqlite3_stmt* top = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ?1 ORDER BY rank LIMIT 10", -1, &top,
                     nullptr);
  auto fts_top = [&](const std::string& word) {
    std::vector<uint32_t> rows;
    sqlite3_bind_text(top, 1, word.data(), static_cast<int>(word.size()), SQLITE_STATIC);
    while (sqlite3_step(top) == SQLITE_ROW) {
      rows.push_back(static_cast<uint32_t>(sqlite3_column_int64(top, 0) - 1));
    }
    sqlite3_reset(top);
    return rows;
  };

  std::printf("corpus\t%u records\t%llu bytes\t%.1f words per record\n", store.count(),
              static_cast<unsigned long long>(text_bytes), ranker.stats.average_words);
  for (const std::string& word : words) {
    size_t matches = 0;
    std::vector<uint32_t> mine = ranker.TopTen(word, &matches);
    std::vector<uint32_t> theirs = fts_top(word);
    std::set<uint32_t> a(mine.begin(), mine.end()), b(theirs.begin(), theirs.end());
    size_t common = 0;
    for (uint32_t r : a) common += b.count(r);
    std::vector<double> ours, peer;
    for (int r = 0; r < rounds; ++r) {
      ours.push_back(TimePerCall([&] { ranker.TopTen(word, &matches); }, kMinSeconds));
      peer.push_back(TimePerCall([&] { fts_top(word); }, kMinSeconds));
    }
    double us = Median(ours) * 1e6, fts = Median(peer) * 1e6;
    std::printf("rank\t%s\t%zu\t%.1f%%\t%.1f\t%.1f\t%.2f\t%zu/10\n", word.c_str(), matches,
                100.0 * static_cast<double>(matches) / store.count(), us, fts, us / fts, common);
  }
  sqlite3_finalize(top);
  sqlite3_close(db);
  BasDestroySearchFile(ranker.id);
  return 0;
}
