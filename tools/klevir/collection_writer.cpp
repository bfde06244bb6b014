#include "tools/klevir/collection_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/klevir/host.h"
#include "tools/klevir/record_names.h"
#include "tools/klevir/record_store.h"
#include "tools/klevir/search_target.h"
#include "tools/klevir/indexer_parts.h"

namespace fs = std::filesystem;

namespace klevir::tool {
namespace {

constexpr char kNewFolder[] = "collection";
constexpr char kEntryMarker[] = "<ENTRY>";
constexpr uint32_t kMaxShardRecords = static_cast<uint32_t>(kMaxHighestRecord) + 1;
// Text planned into one shard. Ordinary text gives a search file of about
// half its size; a range that still overflows is cut in two and built again.
constexpr uint64_t kShardTextBudget = 40ull << 20;
// Search files merged into one by a compaction: their sizes add up.
constexpr uint64_t kMergeBudget = 30ull << 20;

using Clock = std::chrono::steady_clock;

// The choice a manifest's encoding name stands for.
EncodingChoice FixedEncoding(const std::string& name) {
  EncodingChoice choice;
  choice.automatic = false;
  choice.fixed = name == "utf-8" ? TextEncoding::kUtf8 : TextEncoding::kCp1252;
  return choice;
}
using Range = std::pair<uint32_t, uint32_t>;  // records [first, second) of a source

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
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

// The bytes of each record of a source, for planning.
std::vector<uint64_t> RecordBytes(const EntrySource& source) {
  std::vector<uint64_t> bytes(source.count());
  std::error_code ec;
  for (uint32_t r = 0; r < source.count(); ++r) {
    bytes[r] = source.files ? fs::file_size(source.file_list[r], ec)
                            : source.starts[r + 1] - source.starts[r];
    if (ec) bytes[r] = 0;
  }
  return bytes;
}

// Ranges of the source's records, each within a shard's record limit and
// the text budget, of about equal size.
std::vector<Range> Plan(const EntrySource& source) {
  const std::vector<uint64_t> sizes = RecordBytes(source);
  uint64_t total = 0;
  for (uint64_t size : sizes) total += size;
  const uint64_t n = sizes.size();
  const uint64_t shards = std::max({uint64_t{1}, (n + kMaxShardRecords - 1) / kMaxShardRecords,
                                    (total + kShardTextBudget - 1) / kShardTextBudget});
  const uint64_t most_records = (n + shards - 1) / shards;
  const uint64_t most_bytes = std::min(kShardTextBudget, total / shards + total / shards / 16 + 1);
  std::vector<Range> ranges;
  uint32_t start = 0;
  uint64_t bytes = 0;
  for (uint32_t r = 0; r < n; ++r) {
    if (r > start && (r - start == most_records || bytes + sizes[r] > most_bytes)) {
      ranges.push_back({start, r});
      start = r;
      bytes = 0;
    }
    bytes += sizes[r];
  }
  ranges.push_back({start, static_cast<uint32_t>(n)});
  return ranges;
}

// Builds the ranges of `source` into shards of `folder` (shards `position`,
// `position` + 1, ... of generation `generation`) with the road of klevir
// index; a range whose search file would overflow is cut in two and built
// again. Record r of the source is record `first` + r of the collection.
// Appends the shards to `shards` in order.
bool BuildRanges(const EntrySource& source, const IndexOptions& o, std::vector<Range> ranges,
                 uint32_t first, const fs::path& folder, uint64_t generation, size_t position,
                 std::vector<ShardEntry>* shards, CollectionSummary* summary, std::string* error) {
  const volatile std::sig_atomic_t* stop = InterruptSignal();
  for (size_t i = 0; i < ranges.size(); ++i) {
    const Range range = ranges[i];
    ShardEntry e;
    e.file = ShardName(generation, position + shards->size());
    IndexSummary built;
    if (!IndexRecords(source, range.first, range.second, o, folder / e.file, &built, error)) {
      if (*stop != 0) {
        summary->signal = *stop;
        *error = "interrupted; nothing was changed";
        return false;
      }
      if (!TooBigForOneFile(*error)) return false;
      if (range.second - range.first < 2) {
        *error = source.name + ": record " + std::to_string(range.first) +
                 " alone needs more than 65536 blocks of index";
        return false;
      }
      const uint32_t half = range.first + (range.second - range.first) / 2;
      ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i));
      ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(i),
                    {Range{range.first, half}, Range{half, range.second}});
      --i;
      continue;
    }
    e.first = first + range.first;
    e.records = range.second - range.first;
    if (!SumShard(folder, &e)) {
      *error = "cannot read back " + (folder / e.file).string();
      return false;
    }
    summary->occurrences += built.occurrences;
    summary->distinct_keys += built.distinct_keys;
    summary->bytes += e.bytes;
    summary->records += e.records;
    ++summary->shards;
    shards->push_back(std::move(e));
    if (shards->size() > kMaxShards) {
      *error = "a collection holds at most 65535 shards";
      return false;
    }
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
  m->encoding = s.store.encoding() == kStoreEncodingUtf8 ? "utf-8" : "cp1252";
  ShardEntry e;
  e.file = name;
  e.first = 0;
  e.records = s.records;
  const fs::path target = folder / name;
  std::error_code ec;
  const bool named = fs::exists(NamesPathFor(file.string()), ec);
  if (!LinkOrCopy(file, target) ||
      !LinkOrCopy(StorePathFor(file.string()), StorePathFor(target.string())) ||
      (named && !LinkOrCopy(NamesPathFor(file.string()), NamesPathFor(target.string())))) {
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

// The held collection: its lock, its manifest and nothing left over.
struct Held {
  CollectionLock lock;
  Manifest manifest;
};

// Until disarmed, removes at its end every file of the folder that the
// held manifest does not name: the new shards of a change that failed.
struct Undo {
  const fs::path& folder;
  const Manifest& manifest;
  bool armed = true;
  ~Undo() {
    if (armed) RemoveLeftovers(folder, manifest);
  }
};

// Lands a change: the new manifest replaces the old one, then the files it
// no longer names go.
bool Commit(const fs::path& folder, const Manifest& m, Undo* undo, std::string* error) {
  if (!WriteManifest(folder, m, error)) return false;
  undo->armed = false;
  RemoveLeftovers(folder, m);
  return true;
}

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
  if (!work.Enter(target.parent_path(), kWorkFolderPrefix, error)) return false;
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

bool IndexCollection(const IndexOptions& o, CollectionSummary* summary, std::string* error) {
  const auto started = Clock::now();
  *summary = CollectionSummary{};
  InterruptGuard guard;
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
  EntrySource source;
  IndexOptions chosen;
  if (!OpenEntrySource(o, &source, error) || !ChooseEncoding(o, source, &chosen, error)) {
    return false;
  }
  if (source.count() > kMaxCollectionRecords) {
    *error = o.source + ": more records than a collection holds (2147483647)";
    return false;
  }
  Held held;
  if (existing && !Hold(target, &held, error)) return false;
  Undo undo{target, held.manifest, existing};
  // The work folder lies inside an existing collection (its leftovers are
  // the collection's to clear), else beside the target.
  ScratchFolder work;
  if (!work.Enter(existing ? target : target.parent_path(), kWorkFolderPrefix, error)) return false;
  const fs::path folder = existing ? target : work.path() / kNewFolder;
  if (!existing) fs::create_directory(folder, ec);

  Manifest m;
  m.id = NewCollectionId();
  m.generation = existing ? held.manifest.generation + 1 : 1;
  m.tagged = !o.tag_list.empty();
  m.tag_list = o.tag_list;
  m.encoding = EncodingName(chosen.encoding.fixed);
  IndexOptions shard_options = chosen;
  shard_options.force = true;
  if (!BuildRanges(source, shard_options, Plan(source), 0, folder, m.generation, 0, &m.shards,
                   summary, error)) {
    return false;
  }
  if (!WriteManifest(folder, m, error)) return false;
  undo.armed = false;
  if (existing) {
    RemoveLeftovers(folder, m);
  } else if (!PlaceNewFolder(folder, target, error)) {
    return false;
  }
  summary->total_shards = m.shards.size();
  summary->seconds = SecondsSince(started);
  return true;
}

bool AddToCollection(const IndexOptions& o, CollectionSummary* summary, std::string* error) {
  const auto started = Clock::now();
  *summary = CollectionSummary{};
  InterruptGuard guard;
  std::error_code ec;
  const fs::path target = fs::absolute(o.search_file, ec);
  EntrySource probe;
  IndexOptions opts = o;
  if (!OpenEntrySource(opts, &probe, error)) return false;
  if (!EnsureCollection(target, o.search_file, error)) return false;
  Held held;
  if (!Hold(target, &held, error)) return false;
  Undo undo{target, held.manifest};
  Manifest m = held.manifest;
  // The new records are indexed with the collection's own tag list and
  // text encoding.
  opts.tag_list = m.tag_list;
  opts.encoding = FixedEncoding(m.encoding);
  opts.force = true;
  EntrySource source;
  if (!OpenEntrySource(opts, &source, error)) return false;
  if (m.records() + source.count() > kMaxCollectionRecords) {
    *error = o.search_file + ": more records than a collection holds (2147483647)";
    return false;
  }
  ScratchFolder work;  // the road's temporaries stay inside the collection
  if (!work.Enter(target, kWorkFolderPrefix, error)) return false;
  const uint32_t first = static_cast<uint32_t>(m.records());
  ++m.generation;
  if (!BuildRanges(source, opts, Plan(source), first, target, m.generation, 0, &m.shards,
                   summary, error)) {
    return false;
  }
  if (!Commit(target, m, &undo, error)) return false;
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
  Undo undo{target, held.manifest};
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
  if (!Commit(target, m, &undo, error)) return false;
  return true;
}

// The texts of the shards' records, deleted ones empty, as an entry file
// the road reads back byte for byte (or, when a text holds the entry marker
// itself, as one file per record in `folder`/texts). Sets options.source
// and options.files.
bool WriteTexts(const fs::path& collection, const Manifest& m, size_t begin, size_t end,
                const fs::path& folder, IndexOptions* options, std::string* error) {
  const fs::path entries = folder / "texts.txt";
  const fs::path files = folder / "texts";
  std::ofstream out(entries, std::ios::binary | std::ios::trunc);
  bool as_files = false;
  uint64_t n = 0;
  std::string text;
  std::error_code ec;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 && !as_files) break;
    if (pass == 1) fs::create_directory(files, ec);
    n = 0;
    for (size_t i = begin; i < end; ++i) {
      const ShardEntry& s = m.shards[i];
      StoreReader store;
      DeletionSet deleted;
      if (!store.Open(StorePathFor((collection / s.file).string()), error) ||
          !LoadDeletions(collection, s, &deleted, error)) {
        return false;
      }
      for (uint32_t r = 0; r < s.records; ++r, ++n) {
        if (IsDeleted(deleted, r)) {
          text.clear();
        } else if (!store.Fetch(r, &text)) {
          *error = (collection / s.file).string() + ".rec: cannot read record " + std::to_string(r);
          return false;
        }
        if (pass == 0) {
          if (text.find(kEntryMarker) != std::string::npos) as_files = true;
          out << kEntryMarker << text;
        } else {
          char name[16];
          std::snprintf(name, sizeof name, "%010llu", static_cast<unsigned long long>(n));
          std::ofstream f(files / name, std::ios::binary | std::ios::trunc);
          f << text;
          if (!f) {
            *error = "cannot write " + (files / name).string() + " (the disk may be full)";
            return false;
          }
        }
      }
    }
    if (pass == 0) {
      out.close();
      if (out.fail()) {
        *error = "cannot write " + entries.string() + " (the disk may be full)";
        return false;
      }
    }
  }
  options->files = as_files;
  options->convert = false;
  options->source = (as_files ? files : entries).string();
  return true;
}

// The names files of new shards [from, end of `shards`) made from those of
// the old shards [begin, end): the records' names where the old shards had
// them (none where no old shard had any).
bool CarryNames(const fs::path& collection, const Manifest& old, size_t begin, size_t end,
                std::vector<ShardEntry>* shards, size_t from, std::string* error) {
  std::error_code ec;
  std::vector<std::string> all;
  bool any = false;
  for (size_t i = begin; i < end; ++i) {
    const std::string path = NamesPathFor((collection / old.shards[i].file).string());
    RecordNames names;
    if (fs::exists(path, ec)) {
      if (!ReadRecordNames(path, &names, error)) return false;
      any = true;
    }
    names.names.resize(old.shards[i].records);
    all.insert(all.end(), names.names.begin(), names.names.end());
  }
  size_t at = 0;
  for (size_t k = from; k < shards->size(); ++k) {
    const ShardEntry& e = (*shards)[k];
    const std::string path = NamesPathFor((collection / e.file).string());
    fs::remove(path, ec);
    if (any) {
      RecordNames names;
      names.search_file_size = e.bytes;
      names.names.assign(all.begin() + static_cast<std::ptrdiff_t>(at),
                         all.begin() + static_cast<std::ptrdiff_t>(at + e.records));
      if (!WriteRecordNames(path, names)) {
        *error = "cannot write " + path + " (the disk may be full)";
        return false;
      }
    }
    at += e.records;
  }
  return true;
}

bool CompactCollection(const std::string& path, size_t max_shards, int jobs,
                       CollectionSummary* summary, bool* rebuilt, std::string* error) {
  const auto started = Clock::now();
  *summary = CollectionSummary{};
  *rebuilt = false;
  InterruptGuard guard;
  std::error_code ec;
  const fs::path target = fs::absolute(path, ec);
  if (!IsCollection(target)) {
    if (fs::is_regular_file(target, ec)) return true;  // one search file: nothing to merge
    *error = path + ": no such collection";
    return false;
  }
  Held held;
  if (!Hold(target, &held, error)) return false;
  Undo undo{target, held.manifest};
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
  if (!work.Enter(target, kWorkFolderPrefix, error)) return false;
  Manifest m = old;
  m.generation = old.generation + 1;
  m.shards.clear();
  for (const Group& g : groups) {
    const ShardEntry& only = old.shards[g.begin];
    uint64_t deleted = 0;
    for (size_t i = g.begin; i < g.end; ++i) deleted += old.shards[i].deleted;
    if ((g.end - g.begin == 1 && only.deleted == only.purged) || deleted == g.records) {
      // Kept as they are: nothing to drop, or nothing left to index (a
      // search file needs a word).
      for (size_t i = g.begin; i < g.end; ++i) m.shards.push_back(old.shards[i]);
      continue;
    }
    // The group's records, deleted ones emptied, through the road of
    // klevir index; their numbers stay, the deleted ones stay deleted.
    const fs::path folder = work.path() / ("group-" + std::to_string(m.shards.size()));
    fs::create_directory(folder, ec);
    IndexOptions o;
    o.tag_list = old.tag_list;
    o.encoding = FixedEncoding(old.encoding);
    o.jobs = jobs;
    o.progress = false;
    o.force = true;
    if (!WriteTexts(target, old, g.begin, g.end, folder, &o, error)) return false;
    EntrySource source;
    if (!OpenEntrySource(o, &source, error)) return false;
    if (source.count() != g.records) {
      *error = "the texts of the shards did not read back whole";
      return false;
    }
    const size_t from = m.shards.size();
    if (!BuildRanges(source, o, {Range{0, source.count()}}, only.first, target, m.generation,
                     0, &m.shards, summary, error)) {
      return false;
    }
    fs::remove_all(folder, ec);
    // The file names of the records, where the old shards had them.
    if (!CarryNames(target, old, g.begin, g.end, &m.shards, from, error)) return false;
    // The deletion sets of the new shards.
    for (size_t k = from; k < m.shards.size(); ++k) {
      ShardEntry& e = m.shards[k];
      DeletionSet set((size_t{e.records} + 7) / 8, 0);
      for (size_t i = g.begin; i < g.end; ++i) {
        const ShardEntry& s = old.shards[i];
        if (s.deleted == 0) continue;
        DeletionSet was;
        if (!LoadDeletions(target, s, &was, error)) return false;
        for (uint32_t r = 0; r < s.records; ++r) {
          uint64_t global = uint64_t{s.first} + r;
          if (IsDeleted(was, r) && global >= e.first && global < uint64_t{e.first} + e.records) {
            MarkDeleted(&set, static_cast<uint32_t>(global - e.first));
          }
        }
      }
      e.deleted = e.purged = CountDeleted(set, e.records);
      if (e.deleted == 0) continue;
      e.deletions = e.file.substr(0, e.file.size() - 4) + ".del" + std::to_string(m.generation);
      if (!WriteDeletions(target / e.deletions, e.records, set)) {
        *error = "cannot write " + (target / e.deletions).string() + " (the disk may be full)";
        return false;
      }
    }
    *rebuilt = true;
  }
  if (!*rebuilt) return true;
  if (!Commit(target, m, &undo, error)) return false;
  summary->total_shards = m.shards.size();
  summary->seconds = SecondsSince(started);
  return true;
}

}  // namespace klevir::tool
