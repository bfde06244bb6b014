// Making and changing collections: `klevir index` for records that one
// search file cannot hold, `klevir add`, `klevir delete` and
// `klevir compact`. Every change builds its new files completely in a work
// folder, moves them into the collection under names no manifest has used,
// and then replaces the manifest by rename; the files the old manifest named
// go last. A reader therefore sees the old collection or the new one.
#ifndef KLEVIR_TOOLS_KLEVIR_COLLECTION_WRITER_H_
#define KLEVIR_TOOLS_KLEVIR_COLLECTION_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/klevir/collection.h"
#include "tools/klevir/indexer.h"

namespace klevir::tool {

struct CollectionSummary {
  uint64_t records = 0;  // records written (all of them, or the added ones)
  size_t shards = 0;     // shards written
  size_t total_shards = 0;
  uint64_t occurrences = 0;
  uint64_t distinct_keys = 0;  // summed over the shards written
  uint64_t bytes = 0;          // search files written
  double seconds = 0;
  int signal = 0;  // the interrupt that stopped the change, 0 for none
};

// "N records in K shards, ..." without a line end.
std::string CollectionSummaryLine(const CollectionSummary& summary);

// Every shard is built by the indexing road of klevir index (IndexRecords,
// options.jobs worker processes), one shard after the other.

// The target of `klevir index` is a collection already, or the records do
// not fit one search file: indexes them into a collection at
// options.search_file.
bool IndexCollection(const IndexOptions& options, CollectionSummary* summary, std::string* error);

// The entries of options.source (options.search_file names the collection,
// or a search file, which becomes the first shard of a new collection
// unchanged) as new shards, numbered after the last record.
bool AddToCollection(const IndexOptions& options, CollectionSummary* summary, std::string* error);

// Marks records deleted, by collection number. `newly` counts the records
// that were not deleted before.
bool DeleteRecords(const std::string& path, const std::vector<int64_t>& records, uint64_t* newly,
                   std::string* error);
// The records a query of search groups matches ("-" negates a group).
bool QueryRecords(const std::string& path, const std::vector<std::string>& groups,
                  std::vector<int64_t>* records, std::string* error);

// Merges small neighbouring shards, dropping deleted records' references,
// until at most `max_shards` remain or no two neighbours fit one search
// file. `rebuilt` is false when there was nothing to do.
bool CompactCollection(const std::string& path, size_t max_shards, int jobs,
                       CollectionSummary* summary, bool* rebuilt, std::string* error);

// The search-file-only test the caller can make before choosing a road:
// true when the error of BuildIndex says the records exceed what one search
// file holds.
bool TooBigForOneFile(const std::string& build_error);

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_COLLECTION_WRITER_H_
