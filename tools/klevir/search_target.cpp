/*
 * Opens what a query runs against and then runs it, giving a lone search file and a collection the
 * same form: a list of shards. OpenSearchTarget must come first; it fills the target through
 * OpenFile or OpenShards, and both load the index only after the store checks have passed.
 * MakeQueryString turns search groups into the string that RunQuery passes to each shard, and
 * RunQuery turns the shards' own record numbers into collection-wide ones.
 */
#include "tools/klevir/search_target.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "tools/klevir/host.h"
#include "tools/klevir/query_words.h"

namespace fs = std::filesystem;

namespace klevir::tool {
namespace {

constexpr char kNegationPrefix[] = "$REV$";

// The lower bound is tested first, so the unsigned subtraction cannot wrap for a tiny file. What
// lies before the tail must be whole 512-byte blocks, at least two: 1024 bytes pass, 1300 do not.
bool SearchFileSize(uint64_t size) {
  return size >= 2 * 512 + kSearchTailBytes && (size - kSearchTailBytes) % 512 == 0 &&
         size <= kMaxSearchBlocks * 512 + kSearchTailBytes;
}

// The file handle is closed here only when loading fails. On failure search_file goes back to 0,
// which keeps ~OpenShard from destroying something that was never loaded.
bool Load(OpenShard* shard, std::string* error) {
  int32_t opened = DskOpenFile(shard->path.c_str(), KLEVIR_OF_READ);
  if (opened == -1) {
    *error = shard->path + ": cannot open";
    return false;
  }
  if (BasLoadSearchFile(static_cast<int16_t>(opened), &shard->search_file) != 0) {
    DskCloseFile(static_cast<int16_t>(opened));
    shard->search_file = 0;
    *error = shard->path + ": not a search file";
    return false;
  }
  return true;
}

bool OpenFile(const std::string& path, bool need_store, SearchTarget* target, std::string* error) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    *error = path + ": no such file";
    return false;
  }
  uint64_t size = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
  if (ec || !SearchFileSize(size)) {
    *error = path + ": not a search file";
    return false;
  }
  auto shard = std::make_unique<OpenShard>();
  shard->path = path;
  shard->store_path = StorePathFor(path);
  shard->have_store = fs::exists(shard->store_path, ec);
  if (shard->have_store) {
    // klevir index renames the new store into place just before the new
    // search file: a store that does not match may be a moment ahead.
    bool belongs = false;
    // Up to five tries, 20 ms apart, wait out a mismatch for about 80 ms. Each try starts with a
    // fresh StoreReader; a store that fails to open ends the loop at once.
    for (int attempt = 0; attempt < 5 && !belongs; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      shard->store = StoreReader();
      if (!shard->store.Open(shard->store_path, error)) return false;
      belongs = shard->store.BelongsTo(path, error);
    }
    if (!belongs) return false;
    shard->records = shard->store.count();
  } else if (need_store) {
    *error = path + ": no record store " + shard->store_path +
             " beside it, so no texts to show or to check";
    return false;
  }
  if (!Load(shard.get(), error)) return false;
  target->shards.push_back(std::move(shard));
  return true;
}

bool OpenShards(const fs::path& folder, SearchTarget* target, std::string* error) {
  const Manifest& m = target->manifest;
  for (const ShardEntry& s : m.shards) {
    auto shard = std::make_unique<OpenShard>();
    shard->path = (folder / s.file).string();
    shard->store_path = StorePathFor(shard->path);
    shard->first = s.first;
    shard->have_store = true;
    if (!shard->store.Open(shard->store_path, error) ||
        !shard->store.BelongsTo(shard->path, error)) {
      return false;
    }
    if (shard->store.count() != s.records || shard->store.search_file_size() != s.bytes ||
        shard->store.tagged() != m.tagged || shard->store.tag_list() != m.tag_list) {
      *error = shard->store_path + ": not the shard this collection was made with";
      return false;
    }
    shard->records = s.records;
    if (!LoadDeletions(folder, s, &shard->deleted, error)) return false;
    if (!Load(shard.get(), error)) return false;
    target->shards.push_back(std::move(shard));
  }
  return true;
}

}  // namespace

OpenShard::~OpenShard() {
  if (search_file != 0) BasDestroySearchFile(search_file);
}

// The first shard speaks for all, since OpenShards compares each shard's tag list with the
// manifest's. The reference points into that shard's store and must not outlive it.
const std::string& SearchTarget::tag_list() const {
  static const std::string kNone;
  return have_store() ? shards[0]->store.tag_list() : kNone;
}

bool OpenSearchTarget(const std::string& path, bool need_store, SearchTarget* target,
                      std::string* error) {
  target->shards.clear();
  target->collection = IsCollection(path);
  if (!target->collection) {
    if (!OpenFile(path, need_store, target, error)) return false;
  } else {
    // A change that lands while the shards are opened replaces the manifest
    // before it removes the old shards: read it again and start over.
    const fs::path folder(path);
    for (int attempt = 0;; ++attempt) {
      target->shards.clear();
      if (!ReadManifest(folder, &target->manifest, error)) return false;
      if (CheckShards(folder, target->manifest, error) &&
          OpenShards(folder, target, error)) {
        break;
      }
      // A failed attempt is repeated only when the manifest's generation has changed since it was
      // read. With the same generation the failure is real and its error stands; `ignored` keeps
      // this second read from overwriting it. At most four attempts are made.
      Manifest now;
      std::string ignored;
      if (attempt >= 3 || !ReadManifest(folder, &now, &ignored) ||
          now.generation == target->manifest.generation) {
        return false;
      }
    }
  }
  // Loading empties the library's tag table; tagged markup needs it back.
  if (target->tagged()) IndInitTagTable(target->tag_list().c_str());
  return true;
}

void RunQuery(SearchTarget* target, const std::string& query, const uint8_t area[128],
              std::vector<Hit>* hits) {
  hits->clear();
  uint8_t copy[128];
  for (size_t i = 0; i < target->shards.size(); ++i) {
    OpenShard& shard = *target->shards[i];
    // BasMakeSearch takes a writable area, so each shard gets a new copy and none sees what an
    // earlier search left in it.
    std::copy(area, area + 128, copy);
    if (BasMakeSearch(shard.search_file, query.c_str(), copy) == 0) continue;
    int32_t pos = -1;
    if (BasFirstOccurMatch(shard.search_file, &pos) == 0) continue;
    do {
      // Bits behind the last record stand for no record.
      if (shard.have_store && static_cast<uint32_t>(pos) >= shard.records) break;
      // In a do-while, continue jumps to the condition, so skipping a deleted record still moves
      // on to the next match.
      if (IsDeleted(shard.deleted, static_cast<uint32_t>(pos))) continue;
      hits->push_back({int64_t{shard.first} + pos, i, static_cast<uint32_t>(pos)});
    } while (BasNextOccurMatch(shard.search_file, &pos) != 0);
  }
}

// The groups "cat" and "-dog" become cat, 0xFF, $REV$dog, 0xFF. The length is measured without the
// negation prefix, and 0xFF is refused inside a group because it would end that group early. On
// failure `query` may hold the groups before the bad one.
bool MakeQueryString(const std::vector<std::string>& groups, std::string* query,
                     std::string* error) {
  query->clear();
  for (const std::string& g : groups) {
    bool negated = !g.empty() && g[0] == '-';
    std::string text = negated ? g.substr(1) : g;
    size_t bytes = LibraryGroupBytes(text);
    if (text.empty()) {
      *error = "empty group '" + g + "'";
      return false;
    }
    if (bytes > kMaxGroupBytes) {
      *error = "group '" + g.substr(0, 40) + "...' is longer than 199 bytes";
      return false;
    }
    if (text.find('\xFF') != std::string::npos) {
      *error = "a group cannot hold the byte 0xFF";
      return false;
    }
    if (negated) *query += kNegationPrefix;
    *query += text;
    *query += '\xFF';
  }
  return true;
}

}  // namespace klevir::tool
