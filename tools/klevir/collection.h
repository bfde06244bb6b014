// A collection: a folder of shards, each an ordinary search file with its
// record store, and a manifest that lists them in record order. Records keep
// collection-wide numbers: record `first + i` of the collection is record i
// of the shard whose range holds it.
//
// The folder holds
//   manifest.json          the manifest (below), replaced by rename only
//   s<G>-<K>.idx, .idx.rec the shards, named by the generation G of the
//                          change that wrote them, never reused
//   s<G>-<K>.del<D>        a shard's deletion set: "KLVRDEL1", the record
//                          count (4 bytes, little-endian), then one bit per
//                          record (record r is bit r mod 8 of byte r div 8)
//   lock                   held by the command that changes the collection
//
// manifest.json:
//   {"format": "klevir-collection", "version": 1, "id": "<16 hex digits>",
//    "generation": G, "records": N, "encoding": "cp1252", "tagged": bool,
//    "tags": ["TITLE", ...],
//    "shards": [{"file": "s1-0.idx", "first": 0, "records": n,
//                "bytes": b, "xxh3": "<hex>", "probe": "<hex>",
//                "store_bytes": sb, "store_xxh3": "<hex>", "store_probe": "<hex>", "deleted": d, "purged": p,
//                "deletions": "s1-0.del3"}]}
// "deleted", "purged" and "deletions" are present only for a shard with
// deleted records; "purged" of them have no words left in the shard (a
// compaction emptied them, keeping their numbers). Files in the folder that the manifest does not name are left
// over from an interrupted change; the next command that changes the
// collection removes them.
#ifndef KLEVIR_TOOLS_KLEVIR_COLLECTION_H_
#define KLEVIR_TOOLS_KLEVIR_COLLECTION_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace klevir::tool {

inline constexpr char kManifestName[] = "manifest.json";
// The largest number of records of one collection: record numbers are
// signed 32-bit numbers.
inline constexpr uint64_t kMaxCollectionRecords = 0x7FFFFFFF;
inline constexpr size_t kMaxShards = 65535;

struct ShardEntry {
  std::string file;  // the search file's name inside the folder
  uint32_t first = 0;
  uint32_t records = 0;
  uint64_t bytes = 0;  // size of the search file
  std::string xxh3;    // its checksum, 16 hex digits
  std::string probe;   // the checksum of its size, first and last 4 KiB
  uint64_t store_bytes = 0;
  std::string store_xxh3;
  std::string store_probe;
  uint32_t deleted = 0;   // records of the shard that are deleted
  uint32_t purged = 0;    // of those, the ones a compaction emptied already
  std::string deletions;  // the deletion set's file; empty when none
};

struct Manifest {
  std::string id;
  uint64_t generation = 0;
  std::string encoding = "cp1252";
  bool tagged = false;
  std::string tag_list;  // as IndInitTagTable takes it
  std::vector<ShardEntry> shards;

  uint64_t records() const {
    return shards.empty() ? 0 : uint64_t{shards.back().first} + shards.back().records;
  }
};

// True when `path` is a folder with a manifest.
bool IsCollection(const std::filesystem::path& path);

// Reads and checks the manifest's own consistency (ranges contiguous from
// 0, names inside the folder). False with `error` set to one line.
bool ReadManifest(const std::filesystem::path& folder, Manifest* manifest, std::string* error);
// The manifest's JSON text.
std::string ManifestText(const Manifest& manifest);
// Writes the manifest to a temporary file, flushes it to disk and renames
// it over manifest.json.
bool WriteManifest(const std::filesystem::path& folder, const Manifest& manifest,
                   std::string* error);

// A new collection id: 16 hex digits from the system's random source.
std::string NewCollectionId();

// A quick checksum: of the size and the first and last 4 KiB (a search
// file's root block and tables, a store's header and record table), enough
// to tell a shard from one of another collection without reading it all.
bool FileProbe(const std::filesystem::path& path, std::string* hex);
// The full checksum and the probe of a shard's search file and store.
bool SumShard(const std::filesystem::path& folder, ShardEntry* shard);

// Checks that every shard the manifest names is there, whole, and the one
// the manifest was written with (size and probe of the search file and of
// its store). False with `error` naming the shard.
bool CheckShards(const std::filesystem::path& folder, const Manifest& manifest,
                 std::string* error);

// Deletion sets. A bitmap of `records` bits, one per record of the shard.
using DeletionSet = std::vector<uint8_t>;
inline bool IsDeleted(const DeletionSet& set, uint32_t record) {
  return (record >> 3) < set.size() && (set[record >> 3] & (1u << (record & 7))) != 0;
}
inline void MarkDeleted(DeletionSet* set, uint32_t record) {
  if ((record >> 3) < set->size()) (*set)[record >> 3] |= static_cast<uint8_t>(1u << (record & 7));
}
uint32_t CountDeleted(const DeletionSet& set, uint32_t records);
bool ReadDeletions(const std::filesystem::path& path, uint32_t records, DeletionSet* set,
                   std::string* error);
bool WriteDeletions(const std::filesystem::path& path, uint32_t records, const DeletionSet& set);
// The shard's deletion set from the manifest (all clear when it has none).
bool LoadDeletions(const std::filesystem::path& folder, const ShardEntry& shard,
                   DeletionSet* set, std::string* error);

// The exclusive hold of a command that changes a collection. While it is
// held nobody else changes the collection or removes its leftovers.
class CollectionLock {
 public:
  CollectionLock() = default;
  CollectionLock(const CollectionLock&) = delete;
  CollectionLock& operator=(const CollectionLock&) = delete;
  ~CollectionLock();
  // Waits for the lock when `wait`, else gives up at once. False when not held.
  bool Take(const std::filesystem::path& folder, bool wait);

 private:
  int fd_ = -1;
};

// Removes what an interrupted change left in the folder: files the
// manifest does not name and work folders. Call with the lock held.
void RemoveLeftovers(const std::filesystem::path& folder, const Manifest& manifest);

// The name of a new shard file: generation and position.
std::string ShardName(uint64_t generation, size_t position);

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_COLLECTION_H_
