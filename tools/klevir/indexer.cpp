/*
 * Turns a source of records into a search file, a record store and, for a folder, a list of file
 * names. BuildIndex checks the paths and settles the encoding; IndexRecords then splits the
 * records into ranges, has workers make a sorted word list of each, merges the lists, and builds
 * the search file from the result while it writes the store. Workers hand over their results as
 * files in their own folders. The new files take the place of the old ones after all of them are
 * complete. RunIndexWorker carries out the same range and merge tasks from a text description.
 */
#include "tools/klevir/indexer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "tools/klevir/host.h"
#include "tools/klevir/indexer_parts.h"
#include "tools/klevir/record_names.h"
#include "tools/klevir/record_store.h"

namespace fs = std::filesystem;

namespace klevir::tool {
namespace {

// Names inside the work folder. Each range works in a folder of its own
// ("part-N"), the build in "build": the library writes its temporaries
// ("tmp.srt", the sort's fs*.tmp) into the current folder.
constexpr char kWordList[] = "words.lst";
constexpr char kSortedList[] = "words.srt";
constexpr char kTexts[] = "texts";
constexpr char kLengths[] = "lengths";
constexpr char kMergedList[] = "words.srt";
constexpr char kNewSearchFile[] = "search.new";
constexpr char kNewStore[] = "records.new";
constexpr char kNewNames[] = "names.new";
constexpr double kProgressSeconds = 0.25;  // the progress line changes at most this often
constexpr int kMostJobs = 64;

// The progress window, open while the object lives.
class ProgressWindow {
 public:
  explicit ProgressWindow(bool open) : open_(open && CreateIndexWindow("klevir index") != 0) {}
  ~ProgressWindow() {
    if (open_) DestroyIndexWindow();
  }
  void Show(int32_t id, int32_t value) {
    if (open_) VBUtl(id, value);
  }

 private:
  bool open_;
};

bool Move(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  // Some systems refuse to rename over an existing file.
  fs::remove(to, ec);
  fs::rename(from, to, ec);
  return !ec;
}

// Fixed at eight bytes, lowest first, whatever the machine: 0x0102 becomes 02 01 and six zeros.
// GetLE reads the same form back and checks no length, so its callers first make sure that eight
// bytes are there.
void PutLE(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t GetLE(const char* in) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[i]);
  return v;
}

// One range's work, in its own folder: the records [begin, end) (numbers
// in the new search file; the source's record first + r) into a sorted
// word list, their texts one after the other into "texts", and into
// "lengths" the count of records with zero bytes, then each text's length.
bool IndexRange(const EntrySource& source, uint32_t first, uint32_t begin, uint32_t end,
                int32_t highest, const IndexOptions& o, bool window_open, std::string* error) {
  ProgressWindow window(window_open);
  window.Show(1, 0);
  CharTables tables;
  const bool tagged = !o.tag_list.empty();
  if (tagged) IndInitTagTable(o.tag_list.c_str());
  const std::vector<std::string> names = TagNames(o.tag_list);

  int32_t words = DskOpenFile(kWordList, KLEVIR_OF_CREATE);
  if (words == -1) {
    *error = "cannot create the word list in " + fs::current_path().string();
    return false;
  }
  std::ofstream texts(kTexts, std::ios::binary | std::ios::trunc);
  std::string lengths;
  PutLE(&lengths, 0);
  uint64_t blanked = 0;
  RecordReader reader(source);
  std::string text;
  // UTF-8 texts are kept as they are and indexed in the library's code page.
  const bool utf8 = o.encoding.fixed == TextEncoding::kUtf8;
  ToCp1252 to_library;
  auto shown = std::chrono::steady_clock::now();
  for (uint32_t r = begin; r < end; ++r) {
    bool zeros = false;
    if (!reader.Read(first + r, &text, &zeros, error)) {
      DskCloseFile(static_cast<int16_t>(words));
      return false;
    }
    // The record is saved under r, its number in the new file, while messages name first + r, its
    // number in the source: with first 100 and r 5 the list says 5 and an error 105. Converted
    // text goes to the index alone; the texts and lengths below keep the text as it was read.
    if (!SaveRecordText(tables, static_cast<int16_t>(words), utf8 ? to_library.Convert(text) : text,
                        tagged, names, static_cast<int32_t>(r), highest, error)) {
      *error = source.name + ": record " + std::to_string(first + r) + ": " + *error;
      DskCloseFile(static_cast<int16_t>(words));
      return false;
    }
    blanked += zeros ? 1 : 0;
    texts.write(text.data(), static_cast<std::streamsize>(text.size()));
    PutLE(&lengths, text.size());
    auto now = std::chrono::steady_clock::now();
    if (r == begin || r + 1 == end ||
        std::chrono::duration<double>(now - shown).count() >= kProgressSeconds) {
      window.Show(3, static_cast<int32_t>(r));
      shown = now;
    }
  }
  if (DskCloseFile(static_cast<int16_t>(words)) != 0) {
    *error = "writing the word list failed (the disk may be full)";
    return false;
  }
  for (int i = 0; i < 8; ++i) lengths[i] = static_cast<char>((blanked >> (8 * i)) & 0xFF);
  std::ofstream length_file(kLengths, std::ios::binary | std::ios::trunc);
  length_file.write(lengths.data(), static_cast<std::streamsize>(lengths.size()));
  // Both streams are closed before fail() is asked, because bytes still in the buffers may fail to
  // reach the disk only then.
  length_file.close();
  texts.close();
  if (texts.fail() || length_file.fail()) {
    *error = "cannot keep the texts of the records (the disk may be full)";
    return false;
  }
  if (FastSort(kWordList, kSortedList) != 0) {
    *error = "sorting the word list failed (the disk may be full)";
    return false;
  }
  return true;
}

// The search file from the merged list, in the build folder.
bool BuildSearchFile(const fs::path& list, const fs::path& out, int32_t highest, bool window_open,
                     std::string* error) {
  ProgressWindow window(window_open);
  CharTables tables;
  int32_t sorted = DskOpenFile(list.string().c_str(), KLEVIR_OF_READ);
  if (sorted == -1) {
    *error = "cannot open the sorted word list";
    return false;
  }
  int16_t built = IndCreateIndex(out.string().c_str(), tables.norm, tables.clew,
                                 static_cast<int16_t>(sorted), highest);
  std::error_code ec;
  uint64_t size = fs::file_size(out, ec);
  if (ec) size = 0;
  const uint64_t most = kMaxSearchBlocks * 512 + kSearchTailBytes;
  // A size close to the limit tells a full index from other failures. With the 65536 blocks the
  // message names, a build that broke off after 65535 blocks (33553920 bytes) is within one block
  // of the limit and gets the first message; one that broke off at 1 MiB, or left no file, gets
  // the second.
  if (built != 0 || size > most || size == 0) {
    *error = size + 512 >= most - kSearchTailBytes
                 ? "the index needs more than 65536 blocks of 512 bytes (a search file holds at "
                   "most 32 MiB)"
                 : "building the search file failed (the disk may be full)";
    return false;
  }
  return true;
}

// Cuts [0, count) into `jobs` contiguous ranges of about equal bytes (entry
// files) or records (folders). Returns the bounds: jobs + 1 numbers.
std::vector<uint32_t> Ranges(const EntrySource& source, uint32_t first, uint32_t count, int jobs) {
  std::vector<uint32_t> bounds{0};
  if (source.files) {
    for (int j = 1; j < jobs; ++j) {
      bounds.push_back(static_cast<uint32_t>(static_cast<uint64_t>(count) * j / jobs));
    }
  } else {
    // starts must hold one offset past the last record, because starts[first + count] is read as
    // the end.
    uint64_t from = source.starts[first], to = source.starts[first + count];
    for (int j = 1; j < jobs; ++j) {
      uint64_t want = from + (to - from) * static_cast<uint64_t>(j) / static_cast<uint64_t>(jobs);
      // Takes the first record that starts at or after the wanted byte. With starts 0, 100 and
      // 900, end 1000 and two jobs, 500 is wanted and record 2 found, so the ranges are [0, 2) and
      // [2, 3).
      auto at = std::lower_bound(source.starts.begin() + first,
                                 source.starts.begin() + first + count, want);
      uint32_t r = static_cast<uint32_t>(at - (source.starts.begin() + first));
      // One long record can cover several wanted offsets and give the same bound twice; the
      // duplicates go below, so there may be fewer ranges than jobs.
      bounds.push_back(std::max(bounds.back(), std::min(r, count)));
    }
  }
  bounds.push_back(count);
  // No empty range.
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  return bounds;
}

// One stretch of the merge, in its own folder: its lines into the merged
// list at `at`, its counts into "counts".
bool MergeStretch(const std::vector<ListRange>& ranges, const fs::path& merged, uint64_t at,
                  int width, uint32_t records, std::string* error) {
  ListCounts c;
  if (!MergeListRanges(ranges, merged, at, width, records, &c, InterruptSignal(), error)) {
    return false;
  }
  std::string bytes;
  // The layout MergeInParts reads back: eight bytes each for lines and distinct keys, then four
  // per record, lowest byte first. It refuses a file that is not 16 + 4 * records bytes long.
  PutLE(&bytes, c.lines);
  PutLE(&bytes, c.distinct_keys);
  for (uint32_t w : c.words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
  }
  std::ofstream out("counts", std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (out.fail()) *error = "cannot keep the counts of the merge (the disk may be full)";
  return !out.fail();
}

// Merges the sorted lists in `parts` stretches of keys side by side, each
// worker writing its stretch at its place of the one merged list.
bool MergeInParts(WorkerPool* pool, const fs::path& folder, const std::vector<fs::path>& lists,
                  const fs::path& merged, int width, uint32_t records, int parts,
                  ListCounts* counts, std::string* error) {
  // Sampled keys of all lists, sorted together, approximate the merged order, and evenly spaced
  // ones become the bounds: of 8 keys and 4 parts those at 2, 4 and 6. Without any key there is no
  // bound, and one stretch covers everything.
  std::vector<std::string> keys;
  for (const fs::path& list : lists) SampleKeys(list, parts, &keys);
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> bounds;
  for (int q = 1; q < parts && !keys.empty(); ++q) {
    bounds.push_back(keys[keys.size() * static_cast<size_t>(q) / static_cast<size_t>(parts)]);
  }
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  const size_t stretches = bounds.size() + 1;
  // offsets[f][b]: where stretch b begins in list f; then its size.
  std::vector<std::vector<uint64_t>> offsets(lists.size());
  std::vector<uint64_t> out_offsets(stretches + 1, 0);
  for (size_t f = 0; f < lists.size(); ++f) {
    std::error_code ec;
    uint64_t size = fs::file_size(lists[f], ec);
    offsets[f].push_back(0);
    for (const std::string& bound : bounds) {
      uint64_t at = 0;
      if (ec || !FirstLineAtOrAbove(lists[f], bound, &at)) {
        *error = "cannot read the sorted word list " + lists[f].filename().string();
        return false;
      }
      // Keeps the offsets of a list from falling, so that no stretch gets an end before its begin.
      offsets[f].push_back(std::max(at, offsets[f].back()));
    }
    offsets[f].push_back(size);
    // The bytes that lie before bound b in all lists are the place of stretch b in the merged
    // file: offsets 0, 40, 100 and 0, 60, 90 put stretch 1 at 100 and the end at 190. This needs a
    // merge that writes as many bytes as it reads; otherwise stretches would overlap or leave
    // gaps.
    for (size_t b = 0; b <= stretches; ++b) out_offsets[b] += offsets[f][b];
  }
  {
    // Made empty here, before the workers start, because they write at their own places in it;
    // truncating it in a worker would wipe out what others have written.
    std::ofstream made(merged, std::ios::binary | std::ios::trunc);
    if (!made) {
      *error = "cannot create the merged word list";
      return false;
    }
  }
  for (size_t b = 0; b < stretches; ++b) {
    std::vector<ListRange> ranges;
    for (size_t f = 0; f < lists.size(); ++f) {
      ranges.push_back({lists[f], offsets[f][b], offsets[f][b + 1]});
    }
    uint64_t at = out_offsets[b];
    auto task = [ranges, &merged, at, width, records](std::string* e) {
      return MergeStretch(ranges, merged, at, width, records, e);
    };
    // The same task as text, in the order RunIndexWorker reads it: six fields, then path, begin
    // and end of each range. The two must change together.
    std::vector<std::string> command = {"merge", merged.string(), std::to_string(at),
                                        std::to_string(width), std::to_string(records),
                                        std::to_string(ranges.size())};
    for (const ListRange& r : ranges) {
      command.insert(command.end(),
                     {r.path.string(), std::to_string(r.begin), std::to_string(r.end)});
    }
    if (!pool->Start(folder / ("merge-" + std::to_string(b)), task, error, command)) {
      pool->Stop();
      return false;
    }
  }
  if (!pool->Wait(error)) return false;
  *counts = ListCounts{};
  counts->words.assign(records, 0);
  for (size_t b = 0; b < stretches; ++b) {
    std::string bytes;
    if (!ReadWholeFile(folder / ("merge-" + std::to_string(b)) / "counts", &bytes) ||
        bytes.size() != 16 + 4ull * records) {
      *error = "cannot read back the counts of the merge";
      return false;
    }
    counts->lines += GetLE(bytes.data());
    // Adding up is right because the bounds are keys, the same for all lists, so the lines of one
    // key fall into one stretch and the key is not counted twice.
    counts->distinct_keys += GetLE(bytes.data() + 8);
    for (uint32_t r = 0; r < records; ++r) {
      const unsigned char* w = reinterpret_cast<const unsigned char*>(bytes.data()) + 16 + 4 * r;
      counts->words[r] += static_cast<uint32_t>(w[0] | w[1] << 8 | w[2] << 16 | w[3] << 24);
    }
  }
  return true;
}

bool ReadLengths(const fs::path& path, std::vector<uint64_t>* lengths, uint64_t* blanked) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes) || bytes.size() < 8 || bytes.size() % 8 != 0) return false;
  *blanked = GetLE(bytes.data());
  lengths->clear();
  for (size_t i = 8; i < bytes.size(); i += 8) lengths->push_back(GetLE(bytes.data() + i));
  return true;
}

// The digits of a record number in the word list: those of the highest.
int RecordDigits(int32_t highest) {
  int digits = 1;
  // The limit is 64 bits wide because it can pass the largest int32_t: it reaches 10,000,000,000
  // for a highest of ten digits. 99 gives 2, 100 gives 3 and 524279 gives 6.
  for (int64_t limit = 10; highest >= limit; limit *= 10) ++digits;
  return digits;
}

bool LooksLikeSearchFile(uint64_t size) {
  // The first test also keeps the subtraction in the second from wrapping below zero. Only the
  // size is looked at, not the content.
  return size >= 2 * 512 + kSearchTailBytes && (size - kSearchTailBytes) % 512 == 0 &&
         size <= kMaxSearchBlocks * 512 + kSearchTailBytes;
}

bool StartsWithStoreMagic(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[7] = {};
  return in.read(magic, sizeof magic) && std::memcmp(magic, "KLVRREC", sizeof magic) == 0;
}

// UTF-8 when every file is valid UTF-8, else Windows-1252.
bool DetectEncoding(const std::vector<fs::path>& paths, TextEncoding* encoding,
                    std::string* error) {
  std::vector<char> block(1 << 20);
  for (const fs::path& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *error = path.string() + ": cannot read";
      return false;
    }
    // A new check for each file, so that a character cut off at the end of one is not completed by
    // the start of the next.
    Utf8Check check;
    while (in && !check.Broken()) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      check.Feed(std::string_view(block.data(), static_cast<size_t>(in.gcount())));
    }
    // One file that is not UTF-8 decides for all, as the whole index gets a single encoding, and
    // later files are not opened. Plain ASCII is valid UTF-8 and passes.
    if (!check.Valid()) {
      *encoding = TextEncoding::kCp1252;
      return true;
    }
  }
  *encoding = TextEncoding::kUtf8;
  return true;
}

}  // namespace

bool ChooseEncoding(const IndexOptions& o, const EntrySource& source, IndexOptions* chosen,
                    std::string* error) {
  // The texts' encoding: named, or UTF-8 when all of it is valid UTF-8.
  *chosen = o;
  if (o.convert) {
    // The import converts from the OEM code page: its texts are Windows-1252.
    if (!o.encoding.automatic && o.encoding.fixed == TextEncoding::kUtf8) {
      *error = "--convert reads OEM text, not UTF-8";
      return false;
    }
    chosen->encoding.fixed = TextEncoding::kCp1252;
  } else if (o.encoding.automatic &&
             !DetectEncoding(o.files ? source.file_list : std::vector<fs::path>{source.path},
                             &chosen->encoding.fixed, error)) {
    return false;
  }
  // From here on `fixed` alone counts: the range command passes nothing else about the encoding.
  chosen->encoding.automatic = false;
  return true;
}

std::string SummaryLine(const IndexSummary& s) {
  char line[256];
  std::snprintf(line, sizeof line,
                "%lu records, %llu word occurrences, %llu distinct keys, search file %llu bytes, "
                "%.2f seconds",
                static_cast<unsigned long>(s.records),
                static_cast<unsigned long long>(s.occurrences),
                static_cast<unsigned long long>(s.distinct_keys),
                static_cast<unsigned long long>(s.search_file_bytes), s.seconds);
  return line;
}

bool IsSearchFileWithStore(const fs::path& path, std::string* why) {
  std::error_code ec;
  uint64_t size = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
  if (ec || !LooksLikeSearchFile(size)) {
    *why = "is not a search file";
    return false;
  }
  fs::path store = StorePathFor(path.string());
  if (!fs::is_regular_file(store, ec)) {
    *why = "is a search file without its record store " + store.filename().string();
    return false;
  }
  if (!StartsWithStoreMagic(store)) {
    *why = "has a " + store.filename().string() + " beside it that is not a record store";
    return false;
  }
  return true;
}

// Indexes the records [first, last), renumbered from 0, into `target`. That path must be absolute,
// because the current folder changes on the way, and o.encoding must be settled, because its fixed
// part alone is read. Up to the moves in step 4 new files are written in the work folder, and its
// destructor removes that on an early return, so a failure before them leaves the old files as
// they were. The summary may then be partly filled.
bool IndexRecords(const EntrySource& source, uint32_t first, uint32_t last,
                  const IndexOptions& o, const fs::path& target, IndexSummary* summary,
                  std::string* error) {
  auto started = std::chrono::steady_clock::now();
  const volatile std::sig_atomic_t* stop = InterruptSignal();
  const uint32_t count = last - first;
  if (count == 0 || count > static_cast<uint32_t>(kMaxHighestRecord) + 1) {
    *error = source.name + ": " + std::to_string(count) +
             " records; a search file holds 1 to 524280 (numbers 0 to 524279)";
    return false;
  }
  const int32_t highest = static_cast<int32_t>(count - 1);
  // hardware_concurrency may answer 0 when it does not know; the clamp makes that one job. More
  // jobs than records would only give empty ranges.
  int jobs = o.jobs > 0 ? o.jobs : static_cast<int>(std::thread::hardware_concurrency());
  jobs = std::clamp(jobs, 1, kMostJobs);
  if (static_cast<uint32_t>(jobs) > count) jobs = static_cast<int>(count);
  const fs::path store_target = StorePathFor(target.string());

  // Leftovers of runs that were killed, then a folder of this run's own
  // beside the search file, so the final moves stay on one disk.
  RemoveStaleFolders(target.parent_path(), kWorkFolderPrefix);
  // Declared before the pool and so destroyed after it, since the folder has to outlast the
  // workers writing in it.
  ScratchFolder work;
  if (!work.Enter(target.parent_path(), kWorkFolderPrefix, error)) return false;
  const fs::path folder = work.path();

  // 1. The ranges into sorted word lists.
  std::vector<uint32_t> bounds = Ranges(source, first, count, jobs);
  const size_t parts = bounds.size() - 1;
  summary->jobs = static_cast<int>(parts);
  std::vector<fs::path> part_folders, sorted_lists;
  WorkerPool pool;
  for (size_t j = 0; j < parts; ++j) {
    fs::path part = folder / ("part-" + std::to_string(j));
    part_folders.push_back(part);
    sorted_lists.push_back(part / kSortedList);
    uint32_t begin = bounds[j], end = bounds[j + 1];
    bool window_open = o.progress && j == 0;
    // Twelve fields, which RunIndexWorker reads by position. An empty tag list still takes its
    // place, or the fields after it would shift.
    std::vector<std::string> command = {
        "range",
        source.path.string(),
        source.files ? "1" : "0",
        o.convert ? "1" : "0",
        o.tag_list,
        std::to_string(static_cast<int>(o.encoding.fixed)),
        std::to_string(first),
        std::to_string(begin),
        std::to_string(end),
        std::to_string(highest),
        window_open ? "1" : "0",
        source.name};
    if (!pool.Start(part,
                    [&source, first, begin, end, highest, &o, window_open](std::string* e) {
                      return IndexRange(source, first, begin, end, highest, o, window_open, e);
                    },
                    error, command)) {
      // The workers already started would otherwise go on writing in a folder that is about to be
      // removed.
      pool.Stop();
      if (*stop != 0) *error = "interrupted";
      return false;
    }
  }
  if (!pool.Wait(error) || *stop != 0) {
    if (*stop != 0) *error = "interrupted";
    return false;
  }

  // 2. One sorted list, counted.
  fs::path merged = parts == 1 ? sorted_lists[0] : folder / kMergedList;
  ListCounts counts;
  // With one part the input and the output are the same file, already sorted, and the call is made
  // for its counts.
  if (parts == 1 ? !MergeSortedLists(sorted_lists, merged, RecordDigits(highest), count, &counts,
                                     stop, error)
                 : !MergeInParts(&pool, folder, sorted_lists, merged, RecordDigits(highest),
                                 count, static_cast<int>(parts), &counts, error)) {
    if (*stop != 0) *error = "interrupted";
    return false;
  }
  // Frees their disk space before the build. With one part the list is the merged one and must
  // stay. Failures do not matter, since the work folder is removed later.
  if (parts > 1) {
    std::error_code ec;
    for (const fs::path& list : sorted_lists) fs::remove(list, ec);
  }
  summary->records = count;
  summary->occurrences = counts.lines;
  summary->distinct_keys = counts.distinct_keys;
  if (counts.lines == 0) {
    *error = source.name + ": the records hold no words to index";
    return false;
  }

  // 3. The search file (in a worker) while the store is put together here.
  const fs::path search_new = folder / kNewSearchFile;
  if (!pool.Start(folder / "build",
                  [&merged, &search_new, highest, &o](std::string* e) {
                    return BuildSearchFile(merged, search_new, highest, o.progress, e);
                  },
                  error)) {
    if (*stop != 0) *error = "interrupted";
    return false;
  }
  StoreWriter store;
  const bool tagged = !o.tag_list.empty();
  if (!store.Open((folder / kNewStore).string(), tagged ? kStoreTagged : 0, o.tag_list)) {
    *error = "cannot write the record store in " + folder.string();
    return false;
  }
  // The parts are added in the order of their ranges, so the store gets the records in the order
  // of their numbers. A count of lengths that differs from the range means the part is not
  // complete.
  for (size_t j = 0; j < parts; ++j) {
    std::vector<uint64_t> lengths;
    uint64_t blanked = 0;
    if (!ReadLengths(part_folders[j] / kLengths, &lengths, &blanked) ||
        lengths.size() != bounds[j + 1] - bounds[j] ||
        !store.AddPart((part_folders[j] / kTexts).string(), lengths)) {
      *error = "cannot read back the texts of the records";
      return false;
    }
    summary->blanked_records += static_cast<uint32_t>(blanked);
    // Leaves the loop but does not return: the build worker has to be waited for first, and the
    // later tests of *stop end the run.
    if (*stop != 0) break;
  }
  if (!pool.Wait(error)) {
    if (*stop != 0) *error = "interrupted";
    return false;
  }
  std::error_code ec;
  // The size and the sums are taken only after the worker has ended, when the file no longer
  // grows. They go into the store and tie it to this search file.
  uint64_t size = fs::file_size(search_new, ec);
  if (ec) size = 0;
  uint64_t sum = 0, probe = 0;
  if (!FileChecksum(search_new.string(), &sum, nullptr) ||
      !FileProbeSum(search_new.string(), &probe)) {
    *error = "cannot read back the new search file";
    return false;
  }
  summary->search_file_bytes = size;
  store.words = std::move(counts.words);
  store.encoding = o.encoding.fixed == TextEncoding::kUtf8 ? kStoreEncodingUtf8
                                                          : kStoreEncodingSingleByte;
  if (!store.Finish(size, sum, probe)) {
    *error = "cannot write the record store (the disk may be full)";
    return false;
  }
  // A folder's records are listed by their files' names.
  const fs::path names_target = NamesPathFor(target.string());
  if (source.files) {
    RecordNames names;
    names.search_file_size = size;
    for (uint32_t r = first; r < last; ++r) {
      // Record r is file r of the list. Its name is kept relative to the source, with forward
      // slashes: /data/in/x/1.txt under /data/in becomes x/1.txt.
      names.names.push_back(source.file_list[r].lexically_relative(source.path).generic_string());
    }
    if (!WriteRecordNames((folder / kNewNames).string(), names)) {
      *error = "cannot write the file names (the disk may be full)";
      return false;
    }
  }
  // The last look at *stop in this method: from here on an interrupt no longer ends the run
  // between the moves, which would leave old and new files mixed.
  if (*stop != 0) {
    *error = "interrupted";
    return false;
  }

  // 4. Both files are complete: put them in place, the store first. Between
  // the two moves the older search file stands beside the new store, whose
  // checksum of its search file tells the two apart.
  if (!source.files) fs::remove(names_target, ec);
  // The search file goes last, and || stops at the first failure. The store and the names are then
  // removed, as they may be new ones that do not describe the search file in place.
  if (!Move(folder / kNewStore, store_target) ||
      (source.files && !Move(folder / kNewNames, names_target)) || !Move(search_new, target)) {
    fs::remove(store_target, ec);
    fs::remove(names_target, ec);
    *error = "cannot move the new files to " + target.string();
    return false;
  }
  work.Remove();
  summary->seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return true;
}

bool BuildIndex(const IndexOptions& o, IndexSummary* summary, std::string* error) {
  auto started = std::chrono::steady_clock::now();
  *summary = IndexSummary{};
  error->clear();
  InterruptGuard guard;
  const volatile std::sig_atomic_t* stop = InterruptSignal();
  // Replaces the error of whatever step was cut short, and hands the signal to the caller through
  // the summary.
  auto interrupted = [&] {
    summary->signal = *stop;
    *error = "interrupted; nothing was changed";
    return false;
  };
  std::error_code ec;

  // Everything that can be known before any file is written.
  fs::path source_path = fs::absolute(o.source, ec);
  if (o.files ? !fs::is_directory(source_path, ec) : !fs::is_regular_file(source_path, ec)) {
    *error = o.source + (fs::exists(o.source, ec) ? (o.files ? ": not a folder" : ": not a file")
                                                  : ": no such file or folder");
    return false;
  }
  fs::path target = fs::absolute(o.search_file, ec);
  fs::path store_target = StorePathFor(target.string());
  if (target.filename().empty() || fs::is_directory(target, ec) ||
      fs::is_directory(store_target, ec)) {
    *error = o.search_file + ": is a folder";
    return false;
  }
  // The new files replace SEARCHFILE and SEARCHFILE.rec: neither may be
  // what is being indexed.
  if (!o.files && (fs::equivalent(source_path, target, ec) ||
                   fs::equivalent(source_path, store_target, ec))) {
    *error = o.search_file + ": is the entry file itself";
    return false;
  }
  if (!fs::is_directory(target.parent_path(), ec)) {
    *error = o.search_file + ": the folder " + target.parent_path().string() + " does not exist";
    return false;
  }
  // Only what klevir index made is replaced without --force.
  if (!o.force) {
    std::string why;
    if (fs::exists(target, ec) && !IsSearchFileWithStore(target, &why)) {
      *error = o.search_file + " exists and " + why + "; --force replaces it";
      return false;
    }
    // A record store that stands without its search file is replaced without asking; another kind
    // of file that happens to have the store's name is not.
    if (!fs::exists(target, ec) && fs::exists(store_target, ec) &&
        !StartsWithStoreMagic(store_target)) {
      *error = store_target.string() + " exists and is not a record store; --force replaces it";
      return false;
    }
  }

  EntrySource source;
  if (!OpenEntrySource(o, &source, error)) return *stop != 0 ? interrupted() : false;
  summary->preamble_bytes = source.preamble_bytes;
  if (source.count() > static_cast<uint32_t>(kMaxHighestRecord) + 1) {
    *error = o.source + ": " + std::to_string(source.count()) +
             " records; a search file holds at most 524280 (numbers 0 to 524279)";
    return false;
  }
  IndexOptions chosen;
  if (!ChooseEncoding(o, source, &chosen, error)) return false;
  summary->encoding = chosen.encoding.fixed;
  if (!IndexRecords(source, 0, source.count(), chosen, target, summary, error)) {
    return *stop != 0 ? interrupted() : false;
  }
  // Overwrites the time IndexRecords noted, so that opening the source and finding the encoding
  // count as well.
  summary->seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return true;
}

// Runs one task described in a file. The single argument names that file, which holds one field on
// a line, in the order IndexRecords and MergeInParts list them. Returns 0 when the task is done, 1
// when it failed, with the reason in "error.txt" in the current folder, and 2 for a wrong number
// of arguments.
int RunIndexWorker(int argc, char** argv) {
  if (argc != 1) return 2;
  std::ifstream in(argv[0], std::ios::binary);
  std::vector<std::string> a;
  for (std::string line; std::getline(in, line);) a.push_back(line);
  std::string error = "a worker was given a task it does not know";
  bool ok = false;
  // A field that is absent or holds no number gives 0, so the count of ranges can be tested
  // against the number of fields without a further check.
  auto number = [&](size_t i) { return i < a.size() ? std::strtoull(a[i].c_str(), nullptr, 10) : 0; };
  if (!a.empty() && a[0] == "range" && a.size() == 12) {
    IndexOptions o;
    o.source = a[1];
    o.files = a[2] == "1";
    o.convert = a[3] == "1";
    o.tag_list = a[4];
    o.encoding.automatic = false;
    o.encoding.fixed = a[5] == "1" ? TextEncoding::kUtf8 : TextEncoding::kCp1252;
    EntrySource source;
    ok = OpenEntrySource(o, &source, &error);
    source.name = a[11];  // the name the user gave, for messages
    ok = ok &&
         IndexRange(source, static_cast<uint32_t>(number(6)), static_cast<uint32_t>(number(7)),
                    static_cast<uint32_t>(number(8)), static_cast<int32_t>(number(9)), o,
                    a[10] == "1", &error);
  } else if (!a.empty() && a[0] == "merge" && a.size() >= 6 && a.size() == 6 + 3 * number(5)) {
    std::vector<ListRange> ranges;
    for (size_t r = 0; r < number(5); ++r) {
      // Range r takes three fields from 6 + 3 * r on: range 1 is fields 9, 10 and 11, and two
      // ranges make 12 fields in all.
      ranges.push_back({a[6 + 3 * r], number(7 + 3 * r), number(8 + 3 * r)});
    }
    ok = MergeStretch(ranges, a[1], number(2), static_cast<int>(number(3)),
                      static_cast<uint32_t>(number(4)), &error);
  }
  if (!ok) {
    std::ofstream out("error.txt", std::ios::binary | std::ios::trunc);
    out << error;
  }
  return ok ? 0 : 1;
}

}  // namespace klevir::tool
