/*
 * Keeps a collection's folder consistent on disk: it reads and writes the manifest, checks the
 * shards against it, stores deletion bitmaps, and clears away what the manifest does not name. The
 * manifest decides what belongs to the collection, so a change writes its shards and deletion sets
 * first, then calls WriteManifest, and only then RemoveLeftovers. SumShard records the sizes and
 * checksums that CheckShards later compares with the files. A changing command takes
 * CollectionLock before it reads the manifest and holds it until its cleanup is done.
 */
#include "tools/klevir/collection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>
#define XXH_INLINE_ALL
#include <xxhash.h>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "tools/klevir/host.h"
#include "tools/klevir/record_names.h"
#include "tools/klevir/record_store.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace klevir::tool {
namespace {

constexpr char kFormat[] = "klevir-collection";
constexpr int kVersion = 1;
// Eight bytes without a closing zero, so it is compared and copied by length, never as a C string.
constexpr char kDeletionMagic[8] = {'K', 'L', 'V', 'R', 'D', 'E', 'L', '1'};
constexpr char kLockName[] = "lock";

// Pads with zeros to a fixed 16 digits, so 255 gives "00000000000000ff"; the 17th byte of the
// buffer is for the terminator.
std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// A shard's file name may not lead out of the folder.
bool PlainName(const std::string& name) {
  // The name is later joined to the folder's path. Separators and ".." could lead elsewhere, and a
  // colon could name a drive on Windows.
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name != "." && name != ".." &&
         name.find(':') == std::string::npos;
}

bool FlushToDisk(const fs::path& path) {
#ifdef _WIN32
  (void)path;
  return true;
#else
  // A read-only descriptor is enough for fsync and also opens a folder, which WriteManifest needs
  // to flush its rename.
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
#endif
}

}  // namespace

// Generation 3, position 0 gives "s3-0.idx". RemoveLeftovers recognizes shard files by the leading
// "s", so the two must change together.
std::string ShardName(uint64_t generation, size_t position) {
  return "s" + std::to_string(generation) + "-" + std::to_string(position) + ".idx";
}

bool IsCollection(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && fs::is_regular_file(path / kManifestName, ec);
}

std::string NewCollectionId() {
  std::random_device random;
  // Each draw gives 32 bits; one fills the upper half and the other the lower.
  uint64_t value = (uint64_t{random()} << 32) ^ random();
  return Hex(value);
}

bool FileProbe(const fs::path& path, std::string* hex) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  uint64_t size = fs::file_size(path, ec);
  if (!in || ec) return false;
  constexpr uint64_t kEdge = 4096;
  // The size goes in first, so files with equal edges but different lengths get different input to
  // the hash.
  std::string bytes(reinterpret_cast<const char*>(&size), sizeof size);
  std::vector<char> block(static_cast<size_t>(std::min(size, kEdge)));
  in.read(block.data(), static_cast<std::streamsize>(block.size()));
  bytes.append(block.data(), static_cast<size_t>(in.gcount()));
  if (size > kEdge) {
    // The tail never overlaps the first block. For 5000 bytes it starts at 4096 and holds 904; for
    // 10000 bytes it starts at 5904 and holds 4096.
    uint64_t from = std::max(kEdge, size - kEdge);
    block.assign(static_cast<size_t>(size - from), 0);
    in.seekg(static_cast<std::streamoff>(from));
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    bytes.append(block.data(), static_cast<size_t>(in.gcount()));
  }
  // A short read, as when the file shrinks meanwhile, shows in the count: a 10000-byte file must
  // give 8 + 8192 bytes here.
  if (in.bad() || bytes.size() != sizeof size + std::min(size, 2 * kEdge)) return false;
  *hex = Hex(XXH3_64bits(bytes.data(), bytes.size()));
  return true;
}

// Needs `s->file` to be set and both files to be fully written. On failure some fields may already
// be filled, so the entry must not be used.
bool SumShard(const fs::path& folder, ShardEntry* s) {
  const fs::path file = folder / s->file;
  const fs::path store = StorePathFor(file.string());
  uint64_t sum = 0, store_sum = 0;
  if (!FileChecksum(file.string(), &sum, &s->bytes) || !FileProbe(file, &s->probe) ||
      !FileChecksum(store.string(), &store_sum, &s->store_bytes) ||
      !FileProbe(store, &s->store_probe)) {
    return false;
  }
  s->xxh3 = Hex(sum);
  s->store_xxh3 = Hex(store_sum);
  return true;
}

std::string ManifestText(const Manifest& m) {
  Json shards = Json::array();
  for (const ShardEntry& s : m.shards) {
    Json j = {{"file", s.file},       {"first", s.first},
              {"records", s.records}, {"bytes", s.bytes},
              {"xxh3", s.xxh3},       {"probe", s.probe},
              {"store_bytes", s.store_bytes}, {"store_xxh3", s.store_xxh3},
              {"store_probe", s.store_probe}};
    // The three fields are written together or not at all, and ReadManifest requires the counts
    // whenever "deletions" is present.
    if (!s.deletions.empty()) {
      j["deleted"] = s.deleted;
      j["purged"] = s.purged;
      j["deletions"] = s.deletions;
    }
    shards.push_back(std::move(j));
  }
  Json doc = {{"format", kFormat},     {"version", kVersion},       {"id", m.id},
              {"generation", m.generation}, {"records", m.records()}, {"encoding", m.encoding},
              {"tagged", m.tagged},    {"tags", TagNames(m.tag_list)}, {"shards", shards}};
  return doc.dump(1) + "\n";
}

bool ReadManifest(const fs::path& folder, Manifest* m, std::string* error) {
  const std::string where = (folder / kManifestName).string();
  std::string text;
  if (!ReadWholeFile(folder / kManifestName, &text)) {
    *error = where + ": cannot read";
    return false;
  }
  // With exceptions switched off, a syntax error gives a discarded value, which is tested below.
  Json doc = Json::parse(text, nullptr, false);
  auto bad = [&](const std::string& why) {
    *error = where + ": not a collection manifest (" + why + ")";
    return false;
  };
  if (doc.is_discarded() || !doc.is_object()) return bad("not JSON");
  if (doc.value("format", std::string()) != kFormat) return bad("no \"format\"");
  // On a missing key, operator[] inserts a null, which is not an integer, so a manifest without a
  // version is refused here too.
  if (!doc["version"].is_number_integer() || doc["version"].get<int>() != kVersion) {
    return bad("unknown version");
  }
  *m = Manifest{};
  // From here at() throws on a missing field and get() on one of the wrong kind; the handler below
  // turns both into one error line.
  try {
    m->id = doc.at("id").get<std::string>();
    m->generation = doc.at("generation").get<uint64_t>();
    m->encoding = doc.value("encoding", std::string("cp1252"));
    m->tagged = doc.at("tagged").get<bool>();
    // Each name is followed by the byte 0xFF, the last one too: "TITLE" and "BODY" become TITLE,
    // FF, BODY, FF.
    for (const Json& name : doc.at("tags")) m->tag_list += name.get<std::string>() + '\xFF';
    uint64_t next = 0;
    for (const Json& j : doc.at("shards")) {
      ShardEntry s;
      s.file = j.at("file").get<std::string>();
      s.first = j.at("first").get<uint32_t>();
      s.records = j.at("records").get<uint32_t>();
      s.bytes = j.at("bytes").get<uint64_t>();
      s.xxh3 = j.at("xxh3").get<std::string>();
      s.probe = j.at("probe").get<std::string>();
      s.store_bytes = j.at("store_bytes").get<uint64_t>();
      s.store_xxh3 = j.at("store_xxh3").get<std::string>();
      s.store_probe = j.at("store_probe").get<std::string>();
      if (j.contains("deletions")) {
        s.deletions = j.at("deletions").get<std::string>();
        s.deleted = j.at("deleted").get<uint32_t>();
        s.purged = j.at("purged").get<uint32_t>();
        if (!PlainName(s.deletions) || s.deleted > s.records || s.purged > s.deleted) {
          return bad("bad deletion set");
        }
      }
      if (!PlainName(s.file)) return bad("shard name " + s.file);
      // `next` is the sum of the records so far. Shards of 100 and 50 records must start at 0 and
      // 100, which leaves no gap or overlap, and the manifest's total must then be 150.
      if (s.first != next || s.records == 0 ||
          s.records > static_cast<uint32_t>(kMaxHighestRecord) + 1) {
        return bad("shard " + s.file + " out of order");
      }
      next += s.records;
      m->shards.push_back(std::move(s));
    }
    if (doc.at("records").get<uint64_t>() != next) return bad("record count");
  } catch (const Json::exception&) {
    return bad("a field is missing or of the wrong kind");
  }
  if (m->shards.empty()) return bad("no shards");
  return true;
}

bool WriteManifest(const fs::path& folder, const Manifest& m, std::string* error) {
  // The temporary file lies in the same folder, so the rename stays within one file system and
  // does not have to copy data.
  const fs::path temp = folder / "manifest.json.new";
  std::string text = ManifestText(m);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing writes out what is still buffered, so a full disk may show only here; the state is
    // tested afterwards.
    out.close();
    if (out.fail()) {
      std::error_code ec;
      fs::remove(temp, ec);
      *error = temp.string() + ": cannot write (the disk may be full)";
      return false;
    }
  }
  std::error_code ec;
  // The contents go to disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  FlushToDisk(temp);
  fs::rename(temp, folder / kManifestName, ec);
  if (ec) {
    // Some systems refuse to rename over an existing file.
    fs::remove(folder / kManifestName, ec);
    // This call sets `ec` anew, so the test below sees the outcome of the second rename, not of
    // the removal.
    fs::rename(temp, folder / kManifestName, ec);
  }
  if (ec) {
    fs::remove(temp, ec);
    *error = (folder / kManifestName).string() + ": cannot replace";
    return false;
  }
  // On POSIX systems the rename is a change to the folder, which needs a flush of its own to
  // survive a crash.
  FlushToDisk(folder);
  return true;
}

// Compares sizes and probes only; the full checksums in the manifest are not consulted. The first
// mismatch ends the check.
bool CheckShards(const fs::path& folder, const Manifest& m, std::string* error) {
  std::error_code ec;
  for (const ShardEntry& s : m.shards) {
    const fs::path file = folder / s.file;
    const fs::path store = StorePathFor(file.string());
    for (int part = 0; part < 2; ++part) {
      const fs::path& path = part == 0 ? file : store;
      const uint64_t want = part == 0 ? s.bytes : s.store_bytes;
      // Despite its name, `sum` is the probe the manifest recorded, not the full checksum.
      const std::string& sum = part == 0 ? s.probe : s.store_probe;
      if (!fs::is_regular_file(path, ec)) {
        *error = path.string() + ": shard missing";
        return false;
      }
      uint64_t size = fs::file_size(path, ec);
      // A whole search file of another size, with its own store: a shard,
      // but not this one.
      bool whole = false;
      if (!ec && part == 0 && size != want) {
        StoreReader beside;
        std::string ignored;
        // The store records the size of its search file. If the manifest wants 1000 bytes and the
        // file has 800, a store that also says 800 shows a complete file of another shard, so the
        // error is the last one below, not "truncated".
        whole = beside.Open(store.string(), &ignored) && beside.search_file_size() == size;
      }
      if (ec || (size < want && !whole)) {
        *error = path.string() + ": shard truncated (" + std::to_string(ec ? 0 : size) + " of " +
                 std::to_string(want) + " bytes)";
        return false;
      }
      std::string hex;
      if (!FileProbe(path, &hex)) {
        *error = path.string() + ": cannot read";
        return false;
      }
      if (size != want || hex != sum) {
        *error = path.string() + ": not the shard this collection was made with (of another "
                                 "collection, or changed since)";
        return false;
      }
    }
  }
  return true;
}

// Looks at the first `records` bits only, so padding bits in the last byte do not count.
uint32_t CountDeleted(const DeletionSet& set, uint32_t records) {
  uint32_t count = 0;
  for (uint32_t r = 0; r < records; ++r) count += IsDeleted(set, r) ? 1 : 0;
  return count;
}

bool ReadDeletions(const fs::path& path, uint32_t records, DeletionSet* set, std::string* error) {
  std::string bytes;
  // One bit per record, rounded up to whole bytes: 10 records need 2 bytes, so with the 12-byte
  // header the file must be exactly 14 bytes long.
  const size_t body = (size_t{records} + 7) / 8;
  if (!ReadWholeFile(path, &bytes) || bytes.size() != 12 + body ||
      std::memcmp(bytes.data(), kDeletionMagic, 8) != 0) {
    *error = path.string() + ": deletion set missing or damaged";
    return false;
  }
  uint32_t count = 0;
  // The count is stored lowest byte first, so the loop starts at the highest. The cast keeps bytes
  // from 0x80 up from being sign-extended into the upper bits.
  for (int i = 3; i >= 0; --i) count = (count << 8) | static_cast<unsigned char>(bytes[8 + i]);
  if (count != records) {
    *error = path.string() + ": deletion set of another shard";
    return false;
  }
  set->assign(bytes.begin() + 12, bytes.end());
  return true;
}

bool WriteDeletions(const fs::path& path, uint32_t records, const DeletionSet& set) {
  std::string bytes(kDeletionMagic, 8);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((records >> (8 * i)) & 0xFF));
  DeletionSet body = set;
  // Brings the copy to the exact length ReadDeletions demands: a short set is filled with clear
  // bits, a long one is cut.
  body.resize((size_t{records} + 7) / 8, 0);
  bytes.append(body.begin(), body.end());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Success includes the flush, so the set is written out before a manifest that names it is put
  // in place.
  return !out.fail() && FlushToDisk(path);
}

bool LoadDeletions(const fs::path& folder, const ShardEntry& s, DeletionSet* set,
                   std::string* error) {
  if (s.deletions.empty()) {
    // The set gets its full size even with nothing deleted, because MarkDeleted ignores records
    // beyond the end of the vector.
    set->assign((size_t{s.records} + 7) / 8, 0);
    return true;
  }
  if (!ReadDeletions(folder / s.deletions, s.records, set, error)) return false;
  // The bitmap and the manifest each carry the count; a difference means that they do not belong
  // to the same state of the shard.
  if (CountDeleted(*set, s.records) != s.deleted) {
    *error = (folder / s.deletions).string() + ": deletion set does not match the manifest";
    return false;
  }
  return true;
}

CollectionLock::~CollectionLock() {
#ifndef _WIN32
  // Closing the descriptor releases the flock, so the lock lasts as long as this object.
  if (fd_ >= 0) ::close(fd_);
#endif
}

bool CollectionLock::Take(const fs::path& folder, bool wait) {
#ifdef _WIN32
  // No advisory locks here: one changing command at a time is the user's
  // affair on this system.
  (void)folder;
  (void)wait;
  return true;
#else
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile, which could otherwise hold
  // the lock after this command ends.
  fd_ = ::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  if (::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    ::close(fd_);
    // Back to -1, so the destructor does not close the same number again, which might by then
    // belong to another file.
    fd_ = -1;
    return false;
  }
  return true;
#endif
}

// `m` must be the manifest now in force: files of a newer one that is not yet written would be
// removed as strays.
void RemoveLeftovers(const fs::path& folder, const Manifest& m) {
  std::vector<std::string> keep = {kManifestName, kLockName};
  for (const ShardEntry& s : m.shards) {
    keep.push_back(s.file);
    keep.push_back(StorePathFor(s.file));
    keep.push_back(NamesPathFor(s.file));
    if (!s.deletions.empty()) keep.push_back(s.deletions);
  }
  std::error_code ec;
  // Paths are gathered first and removed after the walk, since changing a folder during iteration
  // leaves it open what the iterator still returns.
  std::vector<fs::path> stray;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Every name beginning with "s" is taken as the collection's own and goes unless it is in
    // `keep`; that covers shards, stores, names files and deletion sets. Names outside these three
    // patterns are left alone.
    bool ours = name.compare(0, 1, "s") == 0 ||
                name.compare(0, sizeof kWorkFolderPrefix - 1, kWorkFolderPrefix) == 0 ||
                name == "manifest.json.new";
    if (ours && std::find(keep.begin(), keep.end(), name) == keep.end()) {
      stray.push_back(it->path());
    }
  }
  // remove_all also takes work folders with their contents. Errors are ignored; what remains is
  // found again by the next cleanup.
  for (const fs::path& p : stray) fs::remove_all(p, ec);
}

}  // namespace klevir::tool
