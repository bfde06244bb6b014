// Building shards: a range of records, read from one or more record
// stores, becomes an ordinary search file with its own store, through the
// same exported road as `klevir index` (records into a word list, FastSort,
// IndCreateIndex), with record numbers counted from the range's start.
// Shards build side by side in worker processes (the library keeps state
// of its own, so one process builds one shard at a time).
#ifndef KLEVIR_TOOLS_KLEVIR_SHARD_BUILDER_H_
#define KLEVIR_TOOLS_KLEVIR_SHARD_BUILDER_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/klevir/collection.h"

namespace klevir::tool {

// Records `first` to `first + count - 1` of a record store. Records that
// `deleted` marks (by the store's own numbers) keep their number in the new
// shard, with an empty text and marked deleted there too.
struct TextPiece {
  std::filesystem::path store;
  uint32_t first = 0;
  uint32_t count = 0;
  DeletionSet deleted;  // empty: none
};

struct ShardJob {
  std::vector<TextPiece> pieces;
  bool tagged = false;
  std::string tag_list;
  // The job's own folder, made by the builder: the library's temporaries
  // and the results "shard.idx", "shard.idx.rec" go there.
  std::filesystem::path folder;
  uint32_t first = 0;  // the collection number of the job's first record
  uint32_t records() const;
};

struct ShardResult {
  bool ok = false;
  bool too_many_blocks = false;  // the range needs more blocks than a search file holds
  std::string error;
  uint64_t occurrences = 0;
  uint64_t distinct_keys = 0;
  uint64_t bytes = 0;
  DeletionSet deleted;  // by the shard's numbers; all clear when none
  uint32_t deleted_count = 0;
};

inline constexpr char kShardFile[] = "shard.idx";

// Builds every job, up to `workers` at a time. Results are in job order.
void BuildShards(const std::vector<ShardJob>& jobs, int workers, std::vector<ShardResult>* results);

// Cuts a job in two at half its records (for a range whose search file
// would overflow).
void SplitJob(const ShardJob& job, ShardJob* low, ShardJob* high);

// Worker processes for `workers` = 0: the machine's cores, at most 8.
int DefaultWorkers();

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_SHARD_BUILDER_H_
