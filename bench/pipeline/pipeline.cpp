// klevir_pipeline: one stage of the pipeline benchmark per process.
//
// The stages drive the shipped module through its exported functions only,
// as a host would, and the peers through their own libraries:
//
//   count ENTRIES                  number of records in the entry file
//   save ENTRIES WORDLIST          records to word list (IndSaveTaggedRecord)
//   sort IN OUT                    FastSort (deletes IN)
//   build SORTED SEARCH HIGHEST    IndCreateIndex
//   road ENTRIES SEARCH            records to search file in one process
//   fts5 ENTRIES DB [contentless]  records into an FTS5 table, one transaction
//   paragraphs ENTRIES             records as one-line paragraphs (stdout)
//   query SEARCH DB QUERIES ENTRIES [ROUNDS]
//                                  queries and markup timed in this process
//
// Records are the entries of the entry file ("<ENTRY>" markers), numbered
// from 1; the highest record number is their count. The same numbers are
// the rowids of the FTS5 table, so results can be compared record by record.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KLEVIR01.h"
#include "bench_util.h"

// Exports that a part of the library may not provide yet: the stage that
// needs one reports it missing instead of failing to link.
extern "C" {
__attribute__((weak)) int32_t KLEVIR_CALL IndInitTagTable(const char*);
__attribute__((weak)) void KLEVIR_CALL IndSaveTaggedRecord(const uint8_t*, const uint8_t*, int16_t,
                                                           const char*, int32_t, int32_t);
__attribute__((weak)) int32_t KLEVIR_CALL FastSort(const char*, const char*);
__attribute__((weak)) int16_t KLEVIR_CALL IndCreateIndex(const char*, const uint8_t*,
                                                         const uint8_t*, int16_t, int32_t);
__attribute__((weak)) int16_t KLEVIR_CALL BasLoadSearchFile(int16_t, int32_t*);
__attribute__((weak)) void KLEVIR_CALL BasDestroySearchFile(int32_t);
__attribute__((weak)) void KLEVIR_CALL BasInitSearchArea(uint8_t*, int16_t);
__attribute__((weak)) int16_t KLEVIR_CALL BasMakeSearch(int32_t, const char*, const uint8_t*);
__attribute__((weak)) int32_t KLEVIR_CALL BasFirstOccurMatch(int32_t, int32_t*);
__attribute__((weak)) int16_t KLEVIR_CALL BasNextOccurMatch(int32_t, int32_t*);
__attribute__((weak)) int32_t KLEVIR_CALL BasQMatches(int32_t);
__attribute__((weak)) int16_t KLEVIR_CALL BasMarkUpTextMatch(int32_t, HostString*, const char*,
                                                             const char*);
}

namespace {

constexpr int16_t kReadStyle = KLEVIR_OF_READ;
constexpr int16_t kCreateStyle = KLEVIR_OF_CREATE;
constexpr char kWordListName[] = "pipeline-words.tmp";
constexpr char kSortedName[] = "pipeline-sorted.tmp";

using bench::Clock;
using bench::Median;
using bench::Seconds;
using bench::TimePerCall;

// Each query timing runs for about 20 ms.
constexpr double kMinSeconds = 0.02;

int Missing(const char* what) {
  std::fprintf(stderr, "klevir_pipeline: the module has no %s yet\n", what);
  return 3;
}

bool ReadWholeFile(const char* name, std::string* out) {
  FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return false;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->append(chunk, n);
  std::fclose(f);
  return true;
}

// The entry texts: what follows each "<ENTRY>" up to the next marker.
// Empty entries are kept, so that record numbers follow the file.
struct Corpus {
  std::string bytes;
  std::vector<std::string> records;  // records[i] is record i + 1
  size_t textBytes = 0;
};

bool LoadCorpus(const char* name, Corpus* corpus) {
  if (!ReadWholeFile(name, &corpus->bytes)) {
    std::fprintf(stderr, "klevir_pipeline: cannot read %s\n", name);
    return false;
  }
  static const std::string kMarker = "<ENTRY>";
  size_t at = corpus->bytes.find(kMarker);
  while (at != std::string::npos) {
    size_t start = at + kMarker.size();
    size_t next = corpus->bytes.find(kMarker, start);
    size_t end = next == std::string::npos ? corpus->bytes.size() : next;
    corpus->records.emplace_back(corpus->bytes, start, end - start);
    corpus->textBytes += end - start;
    at = next;
  }
  if (corpus->records.empty()) {
    std::fprintf(stderr, "klevir_pipeline: %s holds no <ENTRY>\n", name);
    return false;
  }
  return true;
}

struct Tables {
  uint8_t clew[256];
  uint8_t norm[256];
};

void InitTables(Tables* t) {
  IndInitClewTable(t->clew);
  IndInitNormTable(t->norm);
}

int32_t Highest(const Corpus& c) { return static_cast<int32_t>(c.records.size()); }

// ---- the library's stages ---------------------------------------------------

bool SaveWordList(const Corpus& corpus, const Tables& t, const char* wordList) {
  int16_t file = static_cast<int16_t>(DskOpenFile(wordList, kCreateStyle));
  if (file == -1) {
    std::fprintf(stderr, "klevir_pipeline: cannot create %s\n", wordList);
    return false;
  }
  IndInitTagTable("");
  int32_t highest = Highest(corpus);
  for (size_t i = 0; i < corpus.records.size(); ++i) {
    IndSaveTaggedRecord(t.clew, t.norm, file, corpus.records[i].c_str(),
                        static_cast<int32_t>(i + 1), highest);
  }
  DskCloseFile(file);
  return true;
}

bool SortWordList(const char* in, const char* out) {
  if (FastSort(in, out) != 0) {
    std::fprintf(stderr, "klevir_pipeline: FastSort failed\n");
    return false;
  }
  return true;
}

bool BuildSearchFile(const char* sorted, const char* search, const Tables& t, int32_t highest) {
  int16_t file = static_cast<int16_t>(DskOpenFile(sorted, kReadStyle));
  if (file == -1) {
    std::fprintf(stderr, "klevir_pipeline: cannot open %s\n", sorted);
    return false;
  }
  if (IndCreateIndex(search, t.norm, t.clew, file, highest) != 0) {
    std::fprintf(stderr, "klevir_pipeline: IndCreateIndex failed\n");
    return false;
  }
  return true;
}

int RunCount(int argc, char** argv) {
  if (argc != 1) return 2;
  Corpus corpus;
  if (!LoadCorpus(argv[0], &corpus)) return 1;
  std::printf("%zu %zu\n", corpus.records.size(), corpus.textBytes);
  return 0;
}

int RunSave(int argc, char** argv) {
  if (argc != 2) return 2;
  if (!IndSaveTaggedRecord || !IndInitTagTable) return Missing("IndSaveTaggedRecord");
  Corpus corpus;
  if (!LoadCorpus(argv[0], &corpus)) return 1;
  Tables t;
  InitTables(&t);
  return SaveWordList(corpus, t, argv[1]) ? 0 : 1;
}

int RunSort(int argc, char** argv) {
  if (argc != 2) return 2;
  if (!FastSort) return Missing("FastSort");
  return SortWordList(argv[0], argv[1]) ? 0 : 1;
}

int RunBuild(int argc, char** argv) {
  if (argc != 3) return 2;
  if (!IndCreateIndex) return Missing("IndCreateIndex");
  Tables t;
  InitTables(&t);
  return BuildSearchFile(argv[0], argv[1], t, std::atoi(argv[2])) ? 0 : 1;
}

int RunRoad(int argc, char** argv) {
  if (argc != 2) return 2;
  if (!IndSaveTaggedRecord || !IndInitTagTable) return Missing("IndSaveTaggedRecord");
  if (!FastSort) return Missing("FastSort");
  if (!IndCreateIndex) return Missing("IndCreateIndex");
  Corpus corpus;
  if (!LoadCorpus(argv[0], &corpus)) return 1;
  Tables t;
  InitTables(&t);
  if (!SaveWordList(corpus, t, kWordListName)) return 1;
  if (!SortWordList(kWordListName, kSortedName)) return 1;
  bool built = BuildSearchFile(kSortedName, argv[1], t, Highest(corpus));
  std::remove(kSortedName);
  return built ? 0 : 1;
}

// ---- SQLite FTS5 --------------------------------------------------------------

bool Exec(sqlite3* db, const char* sql) { return bench::Exec("klevir_pipeline", db, sql); }

int RunFts5(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  bool contentless = argc == 3 && std::strcmp(argv[2], "contentless") == 0;
  Corpus corpus;
  if (!LoadCorpus(argv[0], &corpus)) return 1;
  std::remove(argv[1]);
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) {
    std::fprintf(stderr, "klevir_pipeline: cannot create %s\n", argv[1]);
    return 1;
  }
  bool ok = Exec(db, contentless ? "CREATE VIRTUAL TABLE t USING fts5(body, content='', detail=none)"
                                 : "CREATE VIRTUAL TABLE t USING fts5(body)") &&
            Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  if (ok && sqlite3_prepare_v2(db, "INSERT INTO t(rowid, body) VALUES(?1, ?2)", -1, &insert,
                               nullptr) != SQLITE_OK) {
    ok = false;
  }
  for (size_t i = 0; ok && i < corpus.records.size(); ++i) {
    const std::string& r = corpus.records[i];
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
    sqlite3_bind_text(insert, 2, r.data(), static_cast<int>(r.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) {
      std::fprintf(stderr, "klevir_pipeline: insert: %s\n", sqlite3_errmsg(db));
      ok = false;
    }
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && Exec(db, "COMMIT");
  sqlite3_close(db);
  return ok ? 0 : 1;
}

// For the paragraph indexer of the other peer: each record on one line
// (line breaks become blanks), records separated by an empty line.
int RunParagraphs(int argc, char** argv) {
  if (argc != 1) return 2;
  Corpus corpus;
  if (!LoadCorpus(argv[0], &corpus)) return 1;
  std::string out;
  for (const std::string& r : corpus.records) {
    std::string line = r;
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    out += line;
    out += "\n\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// ---- queries --------------------------------------------------------------------

// One line of the query file: kind TAB library query TAB FTS5 query.
// In the library query "|" stands for the group end byte 0xFF; an FTS5
// query of "-" means the peer has no query of the same meaning.
struct Query {
  std::string kind;
  std::string shown;
  std::string library;
  std::string fts5;
};

bool LoadQueries(const char* name, std::vector<Query>* queries) {
  std::string text;
  if (!ReadWholeFile(name, &text)) {
    std::fprintf(stderr, "klevir_pipeline: cannot read %s\n", name);
    return false;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t tab1 = line.find('\t');
    size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) {
      std::fprintf(stderr, "klevir_pipeline: bad query line: %s\n", line.c_str());
      return false;
    }
    Query q;
    q.kind = line.substr(0, tab1);
    q.shown = line.substr(tab1 + 1, tab2 - tab1 - 1);
    q.library = q.shown;
    for (char& c : q.library) {
      if (c == '|') c = static_cast<char>(0xFF);
    }
    q.fts5 = line.substr(tab2 + 1);
    queries->push_back(q);
  }
  return true;
}

std::vector<int64_t> LibraryRecords(int32_t sf) {
  std::vector<int64_t> records;
  int32_t position = -1;
  if (BasFirstOccurMatch(sf, &position) != 0) {
    do {
      records.push_back(position);
    } while (BasNextOccurMatch(sf, &position) != 0);
  }
  return records;
}

std::vector<int64_t> Fts5Records(sqlite3_stmt* list, const std::string& query) {
  std::vector<int64_t> records;
  sqlite3_bind_text(list, 1, query.data(), static_cast<int>(query.size()), SQLITE_STATIC);
  while (sqlite3_step(list) == SQLITE_ROW) records.push_back(sqlite3_column_int64(list, 0));
  sqlite3_reset(list);
  return records;
}

int64_t Fts5Count(sqlite3_stmt* count, const std::string& query) {
  sqlite3_bind_text(count, 1, query.data(), static_cast<int>(query.size()), SQLITE_STATIC);
  int64_t n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
  sqlite3_reset(count);
  return n;
}

int RunQuery(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  if (!BasLoadSearchFile || !BasMakeSearch || !BasQMatches || !BasFirstOccurMatch ||
      !BasNextOccurMatch || !BasInitSearchArea || !BasDestroySearchFile) {
    return Missing("search exports");
  }
  int rounds = argc == 5 ? std::max(1, std::atoi(argv[4])) : 5;
  std::vector<Query> queries;
  if (!LoadQueries(argv[2], &queries)) return 1;
  Corpus corpus;
  if (!LoadCorpus(argv[3], &corpus)) return 1;

  int16_t file = static_cast<int16_t>(DskOpenFile(argv[0], kReadStyle));
  int32_t sf = 0;
  if (file == -1 || BasLoadSearchFile(file, &sf) != 0) {
    std::fprintf(stderr, "klevir_pipeline: cannot load %s\n", argv[0]);
    return 1;
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* count = nullptr;
  sqlite3_stmt* list = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE t MATCH ?1", -1, &count, nullptr) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ?1 ORDER BY rowid", -1, &list,
                         nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "klevir_pipeline: cannot open %s: %s\n", argv[1],
                 db ? sqlite3_errmsg(db) : "?");
    return 1;
  }
  // BasInitSearchArea fills an area only when its first byte is "A".
  uint8_t area[128] = {'A'};
  BasInitSearchArea(area, 1);

  // Output, one line per query: kind, library count, FTS5 count (or -),
  // same records (yes, no, -), library us, FTS5 us (or -), the query.
  for (const Query& q : queries) {
    bool peer = q.fts5 != "-";
    BasMakeSearch(sf, q.library.c_str(), area);
    std::vector<int64_t> mine = LibraryRecords(sf);
    int32_t counted = BasQMatches(sf);
    std::vector<int64_t> theirs;
    if (peer) theirs = Fts5Records(list, q.fts5);
    std::vector<double> libTimes, ftsTimes;
    for (int r = 0; r < rounds; ++r) {
      libTimes.push_back(TimePerCall(
          [&] {
            BasMakeSearch(sf, q.library.c_str(), area);
            BasQMatches(sf);
          },
          kMinSeconds));
      if (peer) ftsTimes.push_back(TimePerCall([&] { Fts5Count(count, q.fts5); }, kMinSeconds));
    }
    char ftsCount[32] = "-", ftsUs[32] = "-";
    const char* same = "-";
    if (peer) {
      std::snprintf(ftsCount, sizeof ftsCount, "%lld",
                    static_cast<long long>(Fts5Count(count, q.fts5)));
      std::snprintf(ftsUs, sizeof ftsUs, "%.2f", Median(ftsTimes) * 1e6);
      same = mine == theirs ? "yes" : "no";
    }
    if (static_cast<size_t>(counted) != mine.size()) same = "COUNT-MISMATCH";
    std::printf("query\t%s\t%d\t%s\t%s\t%.2f\t%s\t%s\n", q.kind.c_str(), counted, ftsCount, same,
                Median(libTimes) * 1e6, ftsUs, q.shown.c_str());
  }

  // Markup of every record against one query: MB/s of record text.
  if (BasMarkUpTextMatch) {
    static const char kMarkupQuery[] = "the,love*,time\xFF";
    BasMakeSearch(sf, kMarkupQuery, area);
    std::vector<double> rates;
    for (int r = 0; r < rounds; ++r) {
      // Whole passes over the records, at least one and about 50 ms.
      Clock::time_point start = Clock::now();
      size_t bytes = 0;
      double elapsed = 0;
      do {
        for (const std::string& text : corpus.records) {
          if (text.size() >= 20000) continue;
          HostString s = SysAllocStringByteLen(text.data(), static_cast<uint32_t>(text.size()));
          BasMarkUpTextMatch(sf, &s, "<b>", "</b>");
          SysFreeString(s);
          bytes += text.size();
        }
        elapsed = Seconds(start, Clock::now());
      } while (elapsed < 0.05);
      rates.push_back(static_cast<double>(bytes) / 1e6 / elapsed);
    }
    std::printf("markup\t%.1f\n", Median(rates));
  }

  sqlite3_finalize(count);
  sqlite3_finalize(list);
  sqlite3_close(db);
  BasDestroySearchFile(sf);
  return 0;
}

struct Stage {
  const char* name;
  int (*run)(int, char**);
};

const Stage kStages[] = {
    {"count", RunCount}, {"save", RunSave},   {"sort", RunSort},
    {"build", RunBuild}, {"road", RunRoad},   {"fts5", RunFts5},
    {"paragraphs", RunParagraphs},            {"query", RunQuery},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    for (const Stage& s : kStages) {
      if (std::strcmp(argv[1], s.name) == 0) {
        int rc = s.run(argc - 2, argv + 2);
        if (rc == 2) std::fprintf(stderr, "klevir_pipeline: wrong arguments for %s\n", s.name);
        return rc;
      }
    }
  }
  std::fprintf(stderr,
               "usage: klevir_pipeline count|save|sort|build|road|fts5|paragraphs|query ARGS...\n"
               "(see the head of bench/pipeline/pipeline.cpp)\n");
  return 2;
}
