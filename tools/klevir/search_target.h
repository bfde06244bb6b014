// What `klevir search` (and `klevir delete --query`) searches: one search
// file with its record store, or every shard of a collection. Matches come
// back by collection-wide record number, in record order, deleted records
// left out, each with the shard that holds it (for its text and markup).
#ifndef KLEVIR_TOOLS_KLEVIR_SEARCH_TARGET_H_
#define KLEVIR_TOOLS_KLEVIR_SEARCH_TARGET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/klevir/collection.h"
#include "tools/klevir/record_store.h"

namespace klevir::tool {

struct OpenShard {
  std::string path;        // the search file
  std::string store_path;  // its record store
  uint32_t first = 0;      // collection number of the shard's record 0
  uint32_t records = 0;    // 0 when there is no store (numbers only)
  bool have_store = false;
  StoreReader store;
  DeletionSet deleted;
  int32_t search_file = 0;  // the library's SearchFile
  OpenShard() = default;
  OpenShard(const OpenShard&) = delete;
  OpenShard& operator=(const OpenShard&) = delete;
  ~OpenShard();
};

struct SearchTarget {
  bool collection = false;
  Manifest manifest;  // for a collection
  std::vector<std::unique_ptr<OpenShard>> shards;
  bool have_store() const { return !shards.empty() && shards[0]->have_store; }
  bool tagged() const { return have_store() && shards[0]->store.tagged(); }
  const std::string& tag_list() const;
};

struct Hit {
  int64_t record;  // collection-wide
  size_t shard;
  uint32_t local;  // the shard's own record number
};

// Opens `path`: a collection (every shard checked against the manifest) or a
// search file with, when there is one, its store. `need_store`: a search
// file without a store is refused. False with `error` set to one line.
bool OpenSearchTarget(const std::string& path, bool need_store, SearchTarget* target,
                      std::string* error);

// BasMakeSearch with `query` on every shard, the matches in record order.
void RunQuery(SearchTarget* target, const std::string& query, const uint8_t area[128],
              std::vector<Hit>* hits);

// The query string of the groups as klevir search takes them: each group
// ended by 0xFF, a leading "-" negating it.
bool MakeQueryString(const std::vector<std::string>& groups, std::string* query,
                     std::string* error);

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_SEARCH_TARGET_H_
