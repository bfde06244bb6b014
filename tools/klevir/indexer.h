// Building a search file the way a host does it, through the exported
// functions: records into a word list, FastSort, IndCreateIndex, and the
// host's record store beside the search file.
//
// The road, for the records [first, last) of an entry source:
//   1. the records are cut into `jobs` contiguous ranges; each range's
//      records go into a word list of its own, which FastSort sorts, in a
//      worker process of its own (a fork on POSIX; on Windows the program
//      starts itself as "klevir --worker TASKFILE");
//   2. the sorted lists are merged in byte order into one list, the bytes
//      one FastSort of the whole list would give, in stretches of keys
//      merged side by side by the workers, each written in its place;
//   3. IndCreateIndex builds the search file from it (in a worker), while
//      the record store is put together from the ranges' texts;
//   4. both files replace the old pair by renames: the store, then the
//      search file (the store's checksum of its search file tells a reader
//      which search file it belongs to).
// Everything is made in a scratch folder beside the search file and removed
// on every path, also after an interrupt (SIGINT, SIGTERM) or a failed or
// killed worker; a run killed outright leaves a folder that the next run
// into the same folder removes.
#ifndef KLEVIR_TOOLS_KLEVIR_INDEXER_H_
#define KLEVIR_TOOLS_KLEVIR_INDEXER_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/klevir/encoding.h"

namespace klevir::tool {

struct IndexOptions {
  std::string source;       // entry file, or folder with `files`
  std::string search_file;  // the search file to make
  bool files = false;       // every regular file of `source` is one record
  bool convert = false;     // the entry import's cleaning and OEM conversion
  std::string tag_list;     // IndInitTagTable's list; empty = plain records
  bool progress = true;     // open the progress window
  bool force = false;       // replace SEARCHFILE even when it is not a search file
  int jobs = 0;             // worker processes; 0 = one per processor
  EncodingChoice encoding;  // of the texts; UTF-8 reaches the library as Windows-1252
};

struct IndexSummary {
  uint32_t records = 0;
  uint64_t occurrences = 0;  // word list lines
  uint64_t distinct_keys = 0;
  uint64_t search_file_bytes = 0;
  double seconds = 0;
  uint64_t preamble_bytes = 0;  // bytes before the first "<ENTRY>" that were not indexed
  uint32_t blanked_records = 0; // records whose zero bytes were indexed and kept as blanks
  int jobs = 1;                 // the ranges the records were cut into
  int signal = 0;               // the interrupt that stopped the run, 0 for none
  TextEncoding encoding = TextEncoding::kCp1252;  // of the texts indexed
};

// The longest record the tool indexes: its text is held in memory whole.
inline constexpr uint64_t kMaxRecordBytes = 256ull << 20;

// The records of an entry file or a folder, found before anything is
// written: for an entry file where each entry begins.
struct EntrySource {
  std::string name;  // as the user gave it, for messages
  std::filesystem::path path;
  bool files = false;
  bool convert = false;
  bool tagged = false;
  std::vector<std::filesystem::path> file_list;  // files: by name
  std::vector<uint64_t> starts;  // entry file: each marker's offset, then the file's size
  uint64_t preamble_bytes = 0;   // bytes before the first marker, 0 when all are blanks
  uint32_t count() const {
    return static_cast<uint32_t>(files ? file_list.size() : starts.size() - 1);
  }
};

// Finds the records of `options.source`. False, with `error` one line, when
// it cannot be read or holds no record.
bool OpenEntrySource(const IndexOptions& options, EntrySource* source, std::string* error);

// `options` with the texts' encoding decided: as named, Windows-1252 for
// --convert, or (automatic) UTF-8 when the whole source is valid UTF-8.
bool ChooseEncoding(const IndexOptions& options, const EntrySource& source,
                    IndexOptions* chosen, std::string* error);

// Builds the search file and its record store after checking that
// SEARCHFILE may be replaced (it does not exist, is a search file with its
// store, or `force` is set). On failure returns false with `error` set to
// one line; then neither file has been changed and no temporary file is
// left. An interrupt sets summary->signal.
bool BuildIndex(const IndexOptions& options, IndexSummary* summary, std::string* error);

// The road itself: the records [first, last) of `source` (numbered from 0
// in the new search file) into `searchFile` and its store, replacing what
// stands there without asking. Same failure rules as BuildIndex. Hold an
// InterruptGuard (indexer_parts.h) around it so that SIGINT and SIGTERM
// stop it cleanly; the workers are waited for with waitpid(-1), so the
// calling process should have no other children to wait for meanwhile.
bool IndexRecords(const EntrySource& source, uint32_t first, uint32_t last,
                  const IndexOptions& options, const std::filesystem::path& searchFile,
                  IndexSummary* summary, std::string* error);

// Whether `path` is a search file with its record store beside it (what
// klevir index may replace without --force). `why` says what it is not.
bool IsSearchFileWithStore(const std::filesystem::path& path, std::string* why);

// "N records, M word occurrences, ..." without a line end.
std::string SummaryLine(const IndexSummary& summary);

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_INDEXER_H_
