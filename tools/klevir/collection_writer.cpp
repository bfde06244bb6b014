#include "tools/klevir/collection_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/klevir/host.h"
#include "tools/klevir/record_store.h"
#include "tools/klevir/search_target.h"
#include "tools/klevir/shard_builder.h"

namespace fs = std::filesystem;

namespace klevir::tool {
namespace {

constexpr char kWorkPrefix[] = ".klevir-work-";
constexpr char kStaged[] = "staged.rec";
constexpr char kNewFolder[] = "collection";
constexpr char kEntryMarker[] = "<ENTRY>";
constexpr size_t kEntryMarkerBytes = 7;
constexpr uint32_t kMaxShardRecords = static_cast<uint32_t>(kMaxHighestRecord) + 1;
// Text planned into one shard. Ordinary text gives a search file of about
// half its size; a range that still overflows is cut in two and built again.
constexpr uint64_t kShardTextBudget = 40ull << 20;
// Search files merged into one by a compaction: their sizes add up.
constexpr uint64_t kMergeBudget = 30ull << 20;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Move(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  fs::remove(to, ec);
  fs::rename(from, to, ec);
  return !ec;
}

// A hard link where the system makes one, else a copy: the file's bytes
// stay as they are either way.
bool LinkOrCopy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (!ec) return true;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

// What the library may be given as one record (as klevir index does it).
void PrepareText(std::string* text, bool tagged) {
  size_t zero = text->find('\0');
  if (zero != std::string::npos) text->resize(zero);
  if (tagged) std::replace(text->begin(), text->end(), '\xFF', ' ');
}

// Reads the records of an entry file or a folder into a store, the texts
// exactly as klevir index hands them to the library.
// `source` is o.source made absolute (the work folder is the current one).
bool StageEntries(const IndexOptions& o, const fs::path& source, bool tagged,
                  const std::string& tag_list, const fs::path& store_path,
                  std::vector<uint32_t>* sizes, std::string* error) {
  StoreWriter store;
  if (!store.Open(store_path.string(), tagged ? kStoreTagged : 0, tag_list)) {
    *error = "cannot write " + store_path.string();
    return false;
  }
  std::error_code ec;
  std::string text;
  if (o.files) {
    std::vector<fs::path> files;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      std::ifstream in(f, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (in.bad()) {
        *error = f.string() + ": cannot read";
        return false;
      }
      if (text.size() > kMaxTextBytes) text.resize(kMaxTextBytes);
      PrepareText(&text, tagged);
      store.Add(text);
      sizes->push_back(static_cast<uint32_t>(text.size()));
    }
  } else {
    int32_t h = DskOpenFile(source.string().c_str(), KLEVIR_OF_READ);
    if (h == -1) {
      *error = o.source + ": cannot open";
      return false;
    }
    HostText entry;
    while (ImportOneEntry(entry.var(), static_cast<int16_t>(h), o.convert ? 1 : 0) != 0) {
      text = entry.Get();
      if (text.compare(0, kEntryMarkerBytes, kEntryMarker) == 0) text.erase(0, kEntryMarkerBytes);
      PrepareText(&text, tagged);
      store.Add(text);
      sizes->push_back(static_cast<uint32_t>(text.size()));
    }
    DskCloseFile(static_cast<int16_t>(h));
  }
  if (!store.Finish(0)) {
    *error = "cannot write " + store_path.string() + " (the disk may be full)";
    return false;
  }
  if (sizes->empty()) {
    *error = o.source + (o.files ? ": the folder holds no files" : ": no \"<ENTRY>\" in the file");
    return false;
  }
  return true;
}

// Ranges of the staged records, each within a shard's record limit and the
// text budget, of about equal size so that the workers finish together.
std::vector<ShardJob> PlanStaged(const fs::path& staged, const std::vector<uint32_t>& sizes,
                                 bool tagged, const std::string& tag_list, const fs::path& work,
                                 uint32_t first) {
  uint64_t total = 0;
  for (uint32_t size : sizes) total += size;
  const uint64_t n = sizes.size();
  const uint64_t shards = std::max({uint64_t{1}, (n + kMaxShardRecords - 1) / kMaxShardRecords,
                                    (total + kShardTextBudget - 1) / kShardTextBudget});
  const uint64_t most_records = (n + shards - 1) / shards;
  const uint64_t most_bytes = std::min(kShardTextBudget, total / shards + total / shards / 16 + 1);
  std::vector<ShardJob> jobs;
  uint32_t start = 0;
  uint64_t bytes = 0;
  auto cut = [&](uint32_t end) {
    ShardJob job;
    job.pieces.push_back({staged, start, end - start, {}});
    job.tagged = tagged;
    job.tag_list = tag_list;
    job.folder = work / ("job" + std::to_string(jobs.size()));
    job.first = first + start;
    jobs.push_back(std::move(job));
    start = end;
    bytes = 0;
  };
  for (uint32_t r = 0; r < n; ++r) {
    if (r > start && (r - start == most_records || bytes + sizes[r] > most_bytes)) cut(r);
    bytes += sizes[r];
  }
  cut(static_cast<uint32_t>(n));
  return jobs;
}

// Builds the jobs, cutting every range whose search file would overflow in
// two until all fit, and moves the shards into `folder` as shards
// `position`, `position` + 1, ... of generation `generation`. Appends them
// to `shards` in job order.
bool BuildInto(std::vector<ShardJob> jobs, int workers, const fs::path& folder,
               uint64_t generation, size_t position, std::vector<ShardEntry>* shards,
               CollectionSummary* summary, std::string* error) {
  struct Step {
    ShardJob job;
    ShardResult result;
    bool built = false;
  };
  std::vector<Step> steps;
  for (ShardJob& j : jobs) steps.push_back({std::move(j), {}, false});
  if (workers <= 0) workers = DefaultWorkers();
  while (true) {
    std::vector<ShardJob> round;
    std::vector<size_t> where;
    for (size_t i = 0; i < steps.size(); ++i) {
      if (!steps[i].built) {
        round.push_back(steps[i].job);
        where.push_back(i);
      }
    }
    if (round.empty()) break;
    std::vector<ShardResult> results;
    BuildShards(round, workers, &results);
    std::vector<Step> next;
    size_t k = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
      if (k < where.size() && where[k] == i) {
        ShardResult& r = results[k++];
        if (r.ok) {
          next.push_back({std::move(steps[i].job), std::move(r), true});
        } else if (r.too_many_blocks && steps[i].job.records() >= 2) {
          ShardJob low, high;
          SplitJob(steps[i].job, &low, &high);
          next.push_back({std::move(low), {}, false});
          next.push_back({std::move(high), {}, false});
        } else {
          *error = r.too_many_blocks
                       ? "a single record needs more than 65536 blocks of 512 bytes"
                       : r.error;
          return false;
        }
      } else {
        next.push_back(std::move(steps[i]));
      }
    }
    steps.swap(next);
  }
  if (shards->size() + steps.size() > kMaxShards) {
    *error = "a collection holds at most 65535 shards";
    return false;
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    ShardEntry e;
    e.file = ShardName(generation, position + i);
    e.first = s.job.first;
    e.records = s.job.records();
    const fs::path built = s.job.folder / kShardFile;
    const fs::path target = folder / e.file;
    if (!Move(StorePathFor(built.string()), StorePathFor(target.string())) ||
        !Move(built, target) || !SumShard(folder, &e)) {
      *error = "cannot move a new shard into " + folder.string();
      return false;
    }
    if (s.result.deleted_count > 0) {
      e.deleted = s.result.deleted_count;
      e.purged = e.deleted;
      e.deletions = e.file.substr(0, e.file.size() - 4) + ".del" + std::to_string(generation);
      if (!WriteDeletions(folder / e.deletions, e.records, s.result.deleted)) {
        *error = "cannot write a deletion set in " + folder.string();
        return false;
      }
    }
    std::error_code ec;
    fs::remove_all(s.job.folder, ec);
    summary->occurrences += s.result.occurrences;
    summary->distinct_keys += s.result.distinct_keys;
    summary->bytes += e.bytes;
    summary->records += e.records;
    ++summary->shards;
    shards->push_back(std::move(e));
  }
  return true;
}

// The shard entry of an existing search file and its store, linked into
// `folder` under `name`.
bool AdoptSearchFile(const fs::path& file, const fs::path& folder, const std::string& name,
                     Manifest* m, std::string* error) {
  SearchTarget single;
  if (!OpenSearchTarget(file.string(), true, &single, error)) return false;
  const OpenShard& s = *single.shards[0];
  m->tagged = s.store.tagged();
  m->tag_list = s.store.tag_list();
  ShardEntry e;
  e.file = name;
  e.first = 0;
  e.records = s.records;
  const fs::path target = folder / name;
  if (!LinkOrCopy(file, target) ||
      !LinkOrCopy(StorePathFor(file.string()), StorePathFor(target.string()))) {
    *error = "cannot take " + file.string() + " into a collection";
    return false;
  }
  if (!SumShard(folder, &e)) {
    *error = "cannot read " + file.string();
    return false;
  }
  m->shards.push_back(std::move(e));
  return true;
}

// Puts a collection folder made in a work folder at `target`, where a
// search file (with its store) may stand. The two removals and the rename
// are three steps: between them nothing stands at `target`.
bool PlaceNewFolder(const fs::path& made, const fs::path& target, std::string* error) {
  std::error_code ec;
  if (fs::is_regular_file(target, ec)) {
    fs::remove(StorePathFor(target.string()), ec);
    fs::remove(target, ec);
  }
  fs::rename(made, target, ec);
  if (ec) {
    *error = "cannot move the new collection to " + target.string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool CheckSource(const IndexOptions& o, fs::path* source, std::string* error) {
  std::error_code ec;
  *source = fs::absolute(o.source, ec);
  if (o.files ? !fs::is_directory(*source, ec) : !fs::is_regular_file(*source, ec)) {
    *error = o.source + (fs::exists(o.source, ec) ? (o.files ? ": not a folder" : ": not a file")
                                                  : ": no such file or folder");
    return false;
  }
  return true;
}

// The held collection: its lock, its manifest and nothing left over.
struct Held {
  CollectionLock lock;
  Manifest manifest;
};

bool Hold(const fs::path& folder, Held* held, std::string* error) {
  if (!held->lock.Take(folder, true)) {
    *error = folder.string() + ": cannot lock the collection";
    return false;
  }
  if (!ReadManifest(folder, &held->manifest, error)) return false;
  RemoveLeftovers(folder, held->manifest);
  return true;
}

// A single search file becomes a collection of one shard, its bytes as they
// were; a collection stays. False with `error` for anything else.
bool EnsureCollection(const fs::path& target, const std::string& shown, std::string* error) {
  if (IsCollection(target)) return true;
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) {
    *error = shown + (fs::exists(target, ec) ? ": neither a search file nor a collection"
                                            : ": no such file or collection");
    return false;
  }
  ScratchFolder work;
  if (!work.Enter(target.parent_path(), kWorkPrefix, error)) return false;
  const fs::path made = work.path() / kNewFolder;
  fs::create_directory(made, ec);
  Manifest m;
  m.id = NewCollectionId();
  m.generation = 1;
  if (!AdoptSearchFile(target, made, ShardName(1, 0), &m, error)) return false;
  if (!WriteManifest(made, m, error)) return false;
  return PlaceNewFolder(made, target, error);
}

}  // namespace

std::string CollectionSummaryLine(const CollectionSummary& s) {
  char line[320];
  std::snprintf(line, sizeof line,
                "%llu records in %zu %s, %llu word occurrences, %llu distinct keys (summed over "
                "shards), search files %llu bytes, %.2f seconds",
                static_cast<unsigned long long>(s.records), s.shards,
                s.shards == 1 ? "shard" : "shards",
                static_cast<unsigned long long>(s.occurrences),
                static_cast<unsigned long long>(s.distinct_keys),
                static_cast<unsigned long long>(s.bytes), s.seconds);
  return line;
}

bool TooBigForOneFile(const std::string& build_error) {
  return build_error.find("a search file holds at most") != std::string::npos;
}

bool IndexCollection(const IndexOptions& o, int workers, CollectionSummary* summary,
                     std::string* error) {
  const auto started = Clock::now();
  *summary = CollectionSummary{};
  fs::path source;
  if (!CheckSource(o, &source, error)) return false;
  std::error_code ec;
  const fs::path target = fs::absolute(o.search_file, ec);
  const bool existing = IsCollection(target);
  if (!existing && fs::exists(target, ec) && !fs::is_regular_file(target, ec)) {
    *error = o.search_file + ": is a folder";
    return false;
  }
  if (!fs::is_directory(target.parent_path(), ec)) {
    *error = o.search_file + ": the folder " + target.parent_path().string() + " does not exist";
    return false;
  }
  const bool tagged = !o.tag_list.empty();

  Held held;
  if (existing && !Hold(target, &held, error)) return false;
  // The work folder lies inside an existing collection (its leftovers are
  // the collection's to clear), else beside the target.
  ScratchFolder work;
  if (!work.Enter(existing ? target : target.parent_path(), kWorkPrefix, error)) return false;
  const fs::path folder = existing ? target : work.path() / kNewFolder;
  if (!existing) fs::create_directory(folder, ec);

  std::vector<uint32_t> sizes;
  const fs::path staged = work.path() / kStaged;
  if (!StageEntries(o, source, tagged, o.tag_list, staged, &sizes, error)) return false;
  if (sizes.size() > kMaxCollectionRecords) {
    *error = o.source + ": more records than a collection holds (2147483647)";
    return false;
  }
  Manifest m;
  m.id = NewCollectionId();
  m.generation = existing ? held.manifest.generation + 1 : 1;
  m.tagged = tagged;
  m.tag_list = o.tag_list;
  if (!BuildInto(PlanStaged(staged, sizes, tagged, o.tag_list, work.path(), 0), workers, folder,
                 m.generation, 0, &m.shards, summary, error)) {
    return false;
  }
  if (!WriteManifest(folder, m, error)) return false;
  if (existing) {
    RemoveLeftovers(folder, m);
  } else if (!PlaceNewFolder(folder, target, error)) {
    return false;
  }
  summary->total_shards = m.shards.size();
  summary->seconds = SecondsSince(started);
  return true;
}

bool AddToCollection(const IndexOptions& o, int workers, CollectionSummary* summary,
                     std::string* error) {
  const auto started = Clock::now();
  *summary = CollectionSummary{};
  fs::path source;
  if (!CheckSource(o, &source, error)) return false;
  std::error_code ec;
  const fs::path target = fs::absolute(o.search_file, ec);
  if (!EnsureCollection(target, o.search_file, error)) return false;
  Held held;
  if (!Hold(target, &held, error)) return false;
  Manifest m = held.manifest;
  ScratchFolder work;
  if (!work.Enter(target, kWorkPrefix, error)) return false;
  std::vector<uint32_t> sizes;
  const fs::path staged = work.path() / kStaged;
  if (!StageEntries(o, source, m.tagged, m.tag_list, staged, &sizes, error)) return false;
  if (m.records() + sizes.size() > kMaxCollectionRecords) {
    *error = o.search_file + ": more records than a collection holds (2147483647)";
    return false;
  }
  const uint32_t first = static_cast<uint32_t>(m.records());
  ++m.generation;
  if (!BuildInto(PlanStaged(staged, sizes, m.tagged, m.tag_list, work.path(), first), workers,
                 target, m.generation, m.shards.size(), &m.shards, summary, error)) {
    return false;
  }
  if (!WriteManifest(target, m, error)) return false;
  RemoveLeftovers(target, m);
  summary->total_shards = m.shards.size();
  summary->seconds = SecondsSince(started);
  return true;
}

bool QueryRecords(const std::string& path, const std::vector<std::string>& groups,
                  std::vector<int64_t>* records, std::string* error) {
  std::string query;
  if (!MakeQueryString(groups, &query, error)) return false;
  SearchTarget target;
  if (!OpenSearchTarget(path, true, &target, error)) return false;
  uint8_t area[128];
  area[0] = 'A';
  BasInitSearchArea(area, 1);
  std::vector<Hit> hits;
  RunQuery(&target, query, area, &hits);
  records->clear();
  for (const Hit& h : hits) records->push_back(h.record);
  return true;
}

bool DeleteRecords(const std::string& path, const std::vector<int64_t>& records, uint64_t* newly,
                   std::string* error) {
  *newly = 0;
  std::error_code ec;
  const fs::path target = fs::absolute(path, ec);
  if (!EnsureCollection(target, path, error)) return false;
  Held held;
  if (!Hold(target, &held, error)) return false;
  Manifest m = held.manifest;
  const uint64_t total = m.records();
  for (int64_t r : records) {
    if (r < 0 || static_cast<uint64_t>(r) >= total) {
      *error = "record " + std::to_string(r) + ": the collection has records 0 to " +
               std::to_string(total - 1);
      return false;
    }
  }
  ++m.generation;
  for (ShardEntry& s : m.shards) {
    DeletionSet set;
    bool touched = false;
    for (int64_t r : records) {
      if (r < s.first || r >= int64_t{s.first} + s.records) continue;
      if (!touched && !LoadDeletions(target, s, &set, error)) return false;
      touched = true;
      uint32_t local = static_cast<uint32_t>(r - s.first);
      if (!IsDeleted(set, local)) {
        MarkDeleted(&set, local);
        ++*newly;
      }
    }
    if (!touched) continue;
    uint32_t count = CountDeleted(set, s.records);
    if (count == s.deleted) continue;
    std::string name = s.file.substr(0, s.file.size() - 4) + ".del" + std::to_string(m.generation);
    if (!WriteDeletions(target / name, s.records, set)) {
      *error = "cannot write " + (target / name).string() + " (the disk may be full)";
      return false;
    }
    s.deletions = name;
    s.deleted = count;
  }
  if (*newly == 0) return true;
  if (!WriteManifest(target, m, error)) return false;
  RemoveLeftovers(target, m);
  return true;
}

bool CompactCollection(const std::string& path, size_t max_shards, int workers,
                       CollectionSummary* summary, bool* rebuilt, std::string* error) {
  const auto started = Clock::now();
  *summary = CollectionSummary{};
  *rebuilt = false;
  std::error_code ec;
  const fs::path target = fs::absolute(path, ec);
  if (!IsCollection(target)) {
    if (fs::is_regular_file(target, ec)) return true;  // one search file: nothing to merge
    *error = path + ": no such collection";
    return false;
  }
  Held held;
  if (!Hold(target, &held, error)) return false;
  const Manifest& old = held.manifest;
  // Groups of neighbouring shards: start with one each and merge the
  // smallest neighbours that fit one search file together.
  struct Group {
    size_t begin, end;  // shards [begin, end)
    uint64_t records, bytes;
  };
  std::vector<Group> groups;
  for (size_t i = 0; i < old.shards.size(); ++i) {
    groups.push_back({i, i + 1, old.shards[i].records, old.shards[i].bytes});
  }
  if (max_shards == 0) max_shards = 1;
  while (groups.size() > max_shards) {
    size_t best = groups.size();
    for (size_t i = 0; i + 1 < groups.size(); ++i) {
      const Group& a = groups[i];
      const Group& b = groups[i + 1];
      if (a.records + b.records > kMaxShardRecords || a.bytes + b.bytes > kMergeBudget) continue;
      if (best == groups.size() ||
          a.bytes + b.bytes < groups[best].bytes + groups[best + 1].bytes) {
        best = i;
      }
    }
    if (best == groups.size()) break;
    groups[best].end = groups[best + 1].end;
    groups[best].records += groups[best + 1].records;
    groups[best].bytes += groups[best + 1].bytes;
    groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  ScratchFolder work;
  if (!work.Enter(target, kWorkPrefix, error)) return false;
  Manifest m = old;
  m.generation = old.generation + 1;
  m.shards.clear();
  std::vector<ShardJob> jobs;
  for (const Group& g : groups) {
    const ShardEntry& only = old.shards[g.begin];
    if (g.end - g.begin == 1 && only.deleted == only.purged) {
      m.shards.push_back(only);  // kept as it is
      continue;
    }
    ShardJob job;
    job.tagged = old.tagged;
    job.tag_list = old.tag_list;
    job.folder = work.path() / ("job" + std::to_string(jobs.size()));
    job.first = only.first;
    for (size_t i = g.begin; i < g.end; ++i) {
      const ShardEntry& s = old.shards[i];
      TextPiece piece;
      piece.store = StorePathFor((target / s.file).string());
      piece.first = 0;
      piece.count = s.records;
      if (s.deleted > 0 && !LoadDeletions(target, s, &piece.deleted, error)) return false;
      job.pieces.push_back(std::move(piece));
    }
    jobs.push_back(std::move(job));
  }
  *rebuilt = !jobs.empty();
  // The new shards build side by side, then take their places in order.
  if (*rebuilt && !BuildInto(std::move(jobs), workers, target, m.generation, 0, &m.shards,
                             summary, error)) {
    return false;
  }
  std::sort(m.shards.begin(), m.shards.end(),
            [](const ShardEntry& a, const ShardEntry& b) { return a.first < b.first; });
  if (!*rebuilt) return true;
  if (!WriteManifest(target, m, error)) return false;
  RemoveLeftovers(target, m);
  summary->total_shards = m.shards.size();
  summary->seconds = SecondsSince(started);
  return true;
}

}  // namespace klevir::tool
