#include "tools/klevir/indexer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tools/klevir/host.h"
#include "tools/klevir/record_info.h"
#include "tools/klevir/record_store.h"

namespace fs = std::filesystem;

namespace klevir::tool {
namespace {

constexpr char kEntryMarker[] = "<ENTRY>";
constexpr size_t kEntryMarkerBytes = 7;
// Names inside the work folder. The library writes its own temporaries
// ("tmp.srt", the sort's fs*.tmp) into the current folder, which is the
// work folder while the index is built.
constexpr char kWordList[] = "words.lst";
constexpr char kSortedList[] = "words.srt";
constexpr char kNewSearchFile[] = "search.new";
constexpr char kNewStore[] = "records.new";
constexpr char kNewInfo[] = "info.new";
constexpr double kProgressSeconds = 0.25;  // the progress line changes at most this often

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

// A library file handle, closed at the end unless handed over.
struct FileHandle {
  int16_t value = -1;
  explicit FileHandle(int32_t h) : value(static_cast<int16_t>(h)) {}
  ~FileHandle() {
    if (value != -1) DskCloseFile(value);
  }
  int16_t Release() {
    int16_t h = value;
    value = -1;
    return h;
  }
};

// Counts the entry markers of the file: the number of records it gives.
bool CountEntries(const std::string& path, uint64_t* count, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot read";
    return false;
  }
  *count = 0;
  std::vector<char> block(1 << 20);
  size_t kept = 0;  // bytes carried over from the previous block
  while (true) {
    in.read(block.data() + kept, static_cast<std::streamsize>(block.size() - kept));
    size_t have = kept + static_cast<size_t>(in.gcount());
    if (have < kEntryMarkerBytes) break;
    const char* begin = block.data();
    const char* end = begin + have;
    const char* p = begin;
    while ((p = std::search(p, end, kEntryMarker, kEntryMarker + kEntryMarkerBytes)) != end) {
      ++*count;
      p += kEntryMarkerBytes;
    }
    if (!in) break;
    kept = kEntryMarkerBytes - 1;
    std::memmove(block.data(), end - kept, kept);
  }
  return true;
}

// The regular files of a folder, by name.
std::vector<fs::path> FolderFiles(const fs::path& folder, std::string* error) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) *error = folder.string() + ": " + ec.message();
  std::sort(files.begin(), files.end());
  return files;
}

// What the library may be given as one record: the text up to its first
// zero byte and, for tagged records, no 0xFF (the library's tag marker).
void PrepareText(std::string* text, bool tagged) {
  size_t zero = text->find('\0');
  if (zero != std::string::npos) text->resize(zero);
  if (tagged) std::replace(text->begin(), text->end(), '\xFF', ' ');
}

// The record number behind the separator of a word list line.
void CountRecordWord(const std::string& line, size_t sep, std::vector<uint32_t>* words) {
  if (sep == std::string::npos) return;
  uint64_t record = 0;
  size_t i = sep + 1;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9' && record <= kMaxHighestRecord) {
    record = record * 10 + static_cast<uint64_t>(line[i++] - '0');
  }
  if (i > sep + 1 && record < words->size()) ++(*words)[record];
}

// Counts the lines of the sorted word list and its distinct words, and
// each record's lines (its words) into `words`.
bool CountWordList(const char* path, IndexSummary* summary, std::vector<uint32_t>* words) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line, previous;
  bool first = true;
  while (std::getline(in, line)) {
    ++summary->occurrences;
    size_t sep = line.find('\x02');
    CountRecordWord(line, sep, words);
    line.resize(sep == std::string::npos ? line.size() : sep);
    if (first || line != previous) {
      ++summary->distinct_keys;
      previous.swap(line);
      first = false;
    }
  }
  return true;
}

bool Move(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  // Some systems refuse to rename over an existing file.
  fs::remove(to, ec);
  fs::rename(from, to, ec);
  return !ec;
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
    Utf8Check check;
    while (in) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      check.Feed(std::string_view(block.data(), static_cast<size_t>(in.gcount())));
    }
    if (!check.Valid()) {
      *encoding = TextEncoding::kCp1252;
      return true;
    }
  }
  *encoding = TextEncoding::kUtf8;
  return true;
}

}  // namespace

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

bool BuildIndex(const IndexOptions& o, IndexSummary* summary, std::string* error) {
  auto started = std::chrono::steady_clock::now();
  *summary = IndexSummary{};
  error->clear();
  std::error_code ec;
  const bool tagged = !o.tag_list.empty();

  // Everything that can be known before any file is written.
  fs::path source = fs::absolute(o.source, ec);
  if (o.files ? !fs::is_directory(source, ec) : !fs::is_regular_file(source, ec)) {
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
  if (!o.files &&
      (fs::equivalent(source, target, ec) || fs::equivalent(source, store_target, ec))) {
    *error = o.search_file + ": is the entry file itself";
    return false;
  }
  if (!fs::is_directory(target.parent_path(), ec)) {
    *error = o.search_file + ": the folder " + target.parent_path().string() + " does not exist";
    return false;
  }
  std::vector<fs::path> files;
  uint64_t records = 0;
  if (o.files) {
    files = FolderFiles(source, error);
    if (!error->empty()) return false;
    records = files.size();
  } else if (!CountEntries(source.string(), &records, error)) {
    return false;
  }
  if (records == 0) {
    *error = o.source + (o.files ? ": the folder holds no files" : ": no \"<ENTRY>\" in the file");
    return false;
  }
  if (records > static_cast<uint64_t>(kMaxHighestRecord) + 1) {
    *error = o.source + ": " + std::to_string(records) +
             " records; a search file holds at most 524280 (numbers 0 to 524279)";
    return false;
  }
  const int32_t highest = static_cast<int32_t>(records - 1);
  TextEncoding encoding = o.encoding.fixed;
  if (o.convert) {
    // The import converts from the OEM code page: its texts are Windows-1252.
    if (!o.encoding.automatic && encoding == TextEncoding::kUtf8) {
      *error = "--convert reads OEM text, not UTF-8";
      return false;
    }
    encoding = TextEncoding::kCp1252;
  } else if (o.encoding.automatic &&
             !DetectEncoding(o.files ? files : std::vector<fs::path>{source}, &encoding, error)) {
    return false;
  }
  summary->encoding = encoding;
  ToCp1252 to_library;
  RecordInfo info;
  info.encoding = encoding;

  ScratchFolder work;  // beside the search file, so the final moves stay on one disk
  if (!work.Enter(target.parent_path(), ".klevir-work-", error)) return false;
  ProgressWindow window(o.progress);
  window.Show(1, 0);

  CharTables tables;
  if (tagged) IndInitTagTable(o.tag_list.c_str());

  StoreWriter store;
  if (!store.Open(kNewStore, tagged ? kStoreTagged : 0, o.tag_list)) {
    *error = "cannot write the record store in " + work.path().string();
    return false;
  }

  // Records into the word list.
  {
    FileHandle words(DskOpenFile(kWordList, KLEVIR_OF_CREATE));
    if (words.value == -1) {
      *error = "cannot create the word list in " + work.path().string();
      return false;
    }
    FileHandle entries(-1);
    if (!o.files) {
      entries.value = static_cast<int16_t>(DskOpenFile(source.string().c_str(), KLEVIR_OF_READ));
      if (entries.value == -1) {
        *error = o.source + ": cannot open";
        return false;
      }
    }
    HostText entry;
    std::string text;
    auto shown = std::chrono::steady_clock::now();
    for (uint32_t r = 0; r < records; ++r) {
      if (o.files) {
        std::ifstream in(files[r], std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
          *error = files[r].string() + ": cannot read";
          return false;
        }
        if (text.size() > kMaxTextBytes) {
          text.resize(kMaxTextBytes);
          ++summary->cut_records;
        }
      } else {
        if (ImportOneEntry(entry.var(), entries.value, o.convert ? 1 : 0) == 0) break;
        text = entry.Get();
        if (text.compare(0, kEntryMarkerBytes, kEntryMarker) == 0) text.erase(0, kEntryMarkerBytes);
      }
      PrepareText(&text, tagged);
      store.Add(text);
      if (o.files) info.names.push_back(files[r].lexically_relative(source).generic_string());
      if (encoding == TextEncoding::kUtf8) text = to_library.Convert(text);
      if (tagged) {
        IndSaveTaggedRecord(tables.clew, tables.norm, words.value, text.c_str(),
                            static_cast<int32_t>(r), highest);
      } else {
        IndSaveRecord(tables.clew, tables.norm, words.value, text.c_str(), 1,
                      static_cast<int32_t>(r), highest);
      }
      auto now = std::chrono::steady_clock::now();
      if (r == 0 || r + 1 == records ||
          std::chrono::duration<double>(now - shown).count() >= kProgressSeconds) {
        window.Show(3, static_cast<int32_t>(r));
        shown = now;
      }
    }
  }
  summary->records = store.count();

  if (FastSort(kWordList, kSortedList) != 0) {
    *error = "sorting the word list failed (the disk may be full)";
    return false;
  }
  info.words.assign(store.count(), 0);
  if (!CountWordList(kSortedList, summary, &info.words)) {
    *error = "cannot read the sorted word list";
    return false;
  }
  if (summary->occurrences == 0) {
    *error = o.source + ": the records hold no words to index";
    return false;
  }

  int16_t sorted = static_cast<int16_t>(DskOpenFile(kSortedList, KLEVIR_OF_READ));
  if (sorted == -1) {
    *error = "cannot open the sorted word list";
    return false;
  }
  int16_t built = IndCreateIndex(kNewSearchFile, tables.norm, tables.clew, sorted, highest);
  uint64_t size = fs::file_size(kNewSearchFile, ec);
  if (ec) size = 0;
  const uint64_t most = kMaxSearchBlocks * 512 + kSearchTailBytes;
  if (built != 0 || size > most) {
    *error = size + 512 >= most - kSearchTailBytes
                 ? "the index needs more than 65536 blocks of 512 bytes (a search file holds at "
                   "most 32 MiB)"
                 : "building the search file failed (the disk may be full)";
    return false;
  }
  summary->search_file_bytes = size;
  if (!store.Finish(size)) {
    *error = "cannot write the record store (the disk may be full)";
    return false;
  }
  info.search_file_size = size;
  if (!WriteRecordInfo(kNewInfo, info)) {
    *error = "cannot write the record facts (the disk may be full)";
    return false;
  }

  // Both files are complete: put them in place, the store first. Between
  // the two moves an older search file stands beside the new store, whose
  // recorded search file size tells the two apart.
  fs::path info_target = InfoPathFor(target.string());
  if (!Move(kNewStore, store_target) || !Move(kNewInfo, info_target) ||
      !Move(kNewSearchFile, target)) {
    fs::remove(store_target, ec);
    fs::remove(info_target, ec);
    *error = "cannot move the new files to " + target.string();
    return false;
  }
  summary->seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return true;
}

}  // namespace klevir::tool
