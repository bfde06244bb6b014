// Building a search file the way a host does it, through the exported
// functions: records into a word list, FastSort, IndCreateIndex, and the
// host's record store beside the search file.
#ifndef KLEVIR_TOOLS_KLEVIR_INDEXER_H_
#define KLEVIR_TOOLS_KLEVIR_INDEXER_H_

#include <cstdint>
#include <string>

#include "tools/klevir/encoding.h"

namespace klevir::tool {

struct IndexOptions {
  std::string source;       // entry file, or folder with `files`
  std::string search_file;  // the search file to make
  bool files = false;       // every regular file of `source` is one record
  bool convert = false;     // ImportOneEntry's cleaning and OEM conversion
  std::string tag_list;     // IndInitTagTable's list; empty = plain records
  bool progress = true;     // open the progress window
  EncodingChoice encoding;  // of the texts; UTF-8 reaches the library as Windows-1252
};

struct IndexSummary {
  uint32_t records = 0;
  uint64_t occurrences = 0;  // word list lines
  uint64_t distinct_keys = 0;
  uint64_t search_file_bytes = 0;
  double seconds = 0;
  uint32_t cut_records = 0;  // files longer than a record may be
  TextEncoding encoding = TextEncoding::kCp1252;
};

// Builds the search file and its record store. On failure returns false
// with `error` set to one line; then neither file has been changed and no
// temporary file is left.
bool BuildIndex(const IndexOptions& options, IndexSummary* summary, std::string* error);

// "N records, M word occurrences, ..." without a line end.
std::string SummaryLine(const IndexSummary& summary);

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_INDEXER_H_
