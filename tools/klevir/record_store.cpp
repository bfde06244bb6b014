/*
 * Writes and reads a store of record texts laid out as header, tag list, texts, offset table,
 * optional word counts and one checksum per text. StoreWriter is used in the order Open, then Add
 * or AddPart in record order, then Finish, which adds the tables and puts the real header in place
 * last. StoreReader::Open checks the layout and a checksum over the tag list, the tables and a
 * sample of the texts; Fetch later checks the full text it returns. The reader's methods share one
 * stream, so each seeks before it reads.
 */
#include "tools/klevir/record_store.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace klevir::tool {
namespace {

constexpr char kMagic[8] = {'K', 'L', 'V', 'R', 'R', 'E', 'C', '3'};
// Stores of older versions: "KLVRREC1", "KLVRREC2".
constexpr char kOldMagic[7] = {'K', 'L', 'V', 'R', 'R', 'E', 'C'};
// Up to this size a probe reads all the bytes; above it, it reads 64 windows of 1024 bytes, which
// again makes 64 KiB. The cost of a probe is therefore bounded however large the file is.
constexpr uint64_t kProbeWhole = 64 * 1024;
constexpr uint64_t kProbeWindows = 64;
constexpr uint64_t kProbeWindowBytes = 1024;

void Put(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t Get(const char* in, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

// The fields as Encode writes them, except that search_probe and tag_bytes follow tables_sum in
// the file. A table offset of 0 marks an unfinished store, and a words offset of 0 one without
// word counts.
struct Header {
  uint32_t count = 0, flags = 0, encoding = 0;
  uint64_t search_size = 0, search_sum = 0, table = 0, words = 0, tables_sum = 0;
  uint64_t search_probe = 0;
  uint32_t tag_bytes = 0;
};

// The result has the same length whatever the values, which lets Finish overwrite the header in
// place. That length has to equal kStoreHeaderBytes, and the order has to match the offsets
// StoreReader::Open reads at.
std::string Encode(const Header& h) {
  std::string out(kMagic, sizeof kMagic);
  Put(&out, kStoreVersion, 4);
  Put(&out, h.count, 4);
  Put(&out, h.flags, 4);
  Put(&out, h.encoding, 4);
  Put(&out, h.search_size, 8);
  Put(&out, h.search_sum, 8);
  Put(&out, h.table, 8);
  Put(&out, h.words, 8);
  Put(&out, h.tables_sum, 8);
  Put(&out, h.search_probe, 8);
  Put(&out, h.tag_bytes, 4);
  return out;
}

// The checksum of the bytes of `in` from `from` to its end.
bool StreamChecksum(std::istream& in, uint64_t from, uint64_t* sum, uint64_t* bytes) {
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  // An earlier read may have left the end-of-file state set, and the seek would then fail.
  in.clear();
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<char> block(1 << 20);
  uint64_t total = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    std::streamsize got = in.gcount();
    // The last block is usually short and sets the fail bit although its bytes are good, so gcount
    // decides, not the stream state.
    if (got <= 0) break;
    XXH3_64bits_update(&state, block.data(), static_cast<size_t>(got));
    total += static_cast<uint64_t>(got);
  }
  if (in.bad()) return false;
  *sum = XXH3_64bits_digest(&state);
  if (bytes != nullptr) *bytes = total;
  return true;
}

// The probe of the bytes of `in` from `from` to `to` (FileProbeSum).
bool ProbeSum(std::istream& in, uint64_t from, uint64_t to, uint64_t* sum) {
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  const uint64_t size = to - from;
  std::string head;
  // The size goes into the sum first, so two files whose sampled bytes agree but whose lengths
  // differ still get different input.
  Put(&head, size, 8);
  XXH3_64bits_update(&state, head.data(), head.size());
  std::vector<char> block(static_cast<size_t>(std::min(size, kProbeWhole)));
  auto take = [&](uint64_t at, uint64_t n) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(from + at));
    if (!in.read(block.data(), static_cast<std::streamsize>(n))) return false;
    XXH3_64bits_update(&state, block.data(), static_cast<size_t>(n));
    return true;
  };
  if (size <= kProbeWhole) {
    if (size > 0 && !take(0, size)) return false;
  } else {
    for (uint64_t i = 0; i < kProbeWindows; ++i) {
      // Spreads the windows evenly, the first at 0 and the last ending at the final byte. For
      // 1000000 bytes, window 1 starts at 998976 / 63 = 15856 and window 63 at 998976. Bytes
      // between the windows do not enter the sum.
      if (!take(i * (size - kProbeWindowBytes) / (kProbeWindows - 1), kProbeWindowBytes)) {
        return false;
      }
    }
  }
  *sum = XXH3_64bits_digest(&state);
  return true;
}

// Keeps the low 32 bits of the hash. AddPart cuts its streamed digest the same way, so a text gets
// the same sum by either route.
uint32_t TextSum(const char* data, size_t n) {
  return static_cast<uint32_t>(XXH3_64bits(data, n));
}

// The checksum that the header keeps of the tag list, the texts' probe and
// the tables.
uint64_t TablesSum(const std::string& tagList, uint64_t textProbe, const std::string& tables) {
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  std::string probe;
  Put(&probe, textProbe, 8);
  XXH3_64bits_update(&state, tagList.data(), tagList.size());
  XXH3_64bits_update(&state, probe.data(), probe.size());
  XXH3_64bits_update(&state, tables.data(), tables.size());
  return XXH3_64bits_digest(&state);
}

}  // namespace

std::string StorePathFor(const std::string& searchFile) { return searchFile + ".rec"; }

bool FileChecksum(const std::string& path, uint64_t* sum, uint64_t* size) {
  std::ifstream in(path, std::ios::binary);
  return in && StreamChecksum(in, 0, sum, size);
}

bool FileProbeSum(const std::string& path, uint64_t* sum) {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  return !ec && in && ProbeSum(in, 0, size, sum);
}

void StoreWriter::Write(const char* data, size_t n) {
  // After the first failure nothing more is written, and Finish reports it. Callers can therefore
  // add texts without checking each one.
  if (failed_ || n == 0) return;
  out_.write(data, static_cast<std::streamsize>(n));
  if (!out_) failed_ = true;
}

bool StoreWriter::Open(const std::string& path, uint32_t flags, const std::string& tagList) {
  path_ = path;
  flags_ = flags;
  tag_bytes_ = static_cast<uint32_t>(tagList.size());
  tag_list_ = tagList;
  offsets_.clear();
  sums_.clear();
  // The word counts are cleared here, so they have to be filled in after Open and before Finish.
  words.clear();
  failed_ = false;
  out_.open(path, std::ios::binary | std::ios::trunc);
  if (!out_) failed_ = true;
  // A provisional header that holds the place. Its table offset is 0, so StoreReader::Open refuses
  // the file as torn if Finish is not reached.
  Header h;
  h.flags = flags;
  h.tag_bytes = static_cast<uint32_t>(tagList.size());
  std::string head = Encode(h);
  Write(head.data(), head.size());
  Write(tagList.data(), tagList.size());
  end_ = head.size() + tagList.size();
  return !failed_;
}

void StoreWriter::Add(const std::string& text) {
  // The offset is entered before end_ moves on, so it is the start of this text; its end is the
  // next text's start.
  offsets_.push_back(end_);
  sums_.push_back(TextSum(text.data(), text.size()));
  Write(text.data(), text.size());
  end_ += text.size();
}

// Copies a file of texts laid end to end, with lengths telling where each one stops, and sums them
// on the way. False means that the file could not be read or its size differs from the sum of the
// lengths. The offsets are entered before the copy, so the store is then no use and has to be
// given up. Write errors are kept in failed_ for Finish.
bool StoreWriter::AddPart(const std::string& path, const std::vector<uint64_t>& lengths) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  uint64_t total = 0;
  for (uint64_t n : lengths) {
    // With end_ at 100 and lengths 3, 0, 2 the offsets are 100, 103 and 103.
    offsets_.push_back(end_ + total);
    total += n;
  }
  // Each text's checksum as its bytes go by.
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  size_t next = 0;         // the text being summed
  uint64_t left = 0;       // its bytes not yet summed
  // Empty texts have no bytes to trigger a sum in the copy loop, so their sums are entered here,
  // and left is set for the next text that has some. It runs before the first block and after each
  // finished text, which keeps sums_ in record order even with empty texts at the start or end.
  auto finish_empty = [&] {
    while (left == 0 && next < lengths.size()) {
      if (lengths[next] != 0) {
        left = lengths[next];
        break;
      }
      sums_.push_back(TextSum(nullptr, 0));
      ++next;
    }
  };
  finish_empty();
  std::vector<char> block(1 << 20);
  uint64_t copied = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    Write(block.data(), static_cast<size_t>(got));
    copied += static_cast<uint64_t>(got);
    size_t at = 0;
    while (at < static_cast<size_t>(got) && next < lengths.size()) {
      // A text may span several blocks and a block may hold several texts, so each step takes the
      // smaller of what the text still needs and what the block still has.
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, static_cast<size_t>(got) - at));
      XXH3_64bits_update(&state, block.data() + at, n);
      at += n;
      left -= n;
      if (left == 0) {
        sums_.push_back(static_cast<uint32_t>(XXH3_64bits_digest(&state)));
        XXH3_64bits_reset(&state);
        ++next;
        finish_empty();
      }
    }
  }
  end_ += copied;
  return !in.bad() && copied == total && next == lengths.size();
}

// Completes the store in two steps: the tables are appended and the file closed, then it is opened
// again for the probe and the final header. The header comes last because it holds a checksum over
// all that was written before.
bool StoreWriter::Finish(uint64_t searchFileSize, uint64_t searchFileSum,
                         uint64_t searchFileProbe) {
  std::string table;
  table.reserve((offsets_.size() + 1) * 8 + words.size() * 4 + sums_.size() * 4);
  for (uint64_t offset : offsets_) Put(&table, offset, 8);
  // One more offset than there are texts, so the last text has an end too. Three texts with word
  // counts make tables of 4 * 8 + 3 * 4 + 3 * 4 = 56 bytes.
  Put(&table, end_, 8);
  Header h;
  h.count = count();
  h.flags = flags_;
  h.encoding = encoding;
  h.search_size = searchFileSize;
  h.search_sum = searchFileSum;
  h.search_probe = searchFileProbe;
  h.table = end_;
  if (!words.empty()) {
    // Word counts are all or nothing: there has to be one for each text or none at all.
    if (words.size() != offsets_.size()) failed_ = true;
    h.words = end_ + (offsets_.size() + 1) * 8;
    for (uint32_t w : words) Put(&table, w, 4);
  }
  if (sums_.size() != offsets_.size()) failed_ = true;
  for (uint32_t sum : sums_) Put(&table, sum, 4);
  Write(table.data(), table.size());
  // The close flushes the texts and tables, which the probe below reads through another stream.
  out_.close();
  if (failed_ || out_.fail()) return false;
  // The texts' probe, read back from the file as it stands, then the
  // header in its place.
  std::fstream file(path_, std::ios::binary | std::ios::in | std::ios::out);
  uint64_t probe = 0;
  if (!file || !ProbeSum(file, kStoreHeaderBytes + tag_bytes_, end_, &probe)) return false;
  h.tables_sum = TablesSum(tag_list_, probe, table);
  h.tag_bytes = tag_bytes_;
  std::string head = Encode(h);
  file.clear();
  // The probe left the stream reading, and a file stream needs a seek between reading and writing.
  file.seekp(0);
  file.write(head.data(), static_cast<std::streamsize>(head.size()));
  file.close();
  return !file.fail();
}

bool StoreReader::Open(const std::string& path, std::string* error) {
  path_ = path;
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path, ec);
  in_.open(path, std::ios::binary);
  if (ec || !in_) {
    *error = path + ": no record store (index the collection with 'klevir index')";
    return false;
  }
  char head[kStoreHeaderBytes];
  // The first 8 bytes are read alone so that a short file of another kind is told apart from a
  // store cut off within its header.
  if (size < 8 || !in_.read(head, 8)) {
    *error = path + ": damaged record store (shorter than its header)";
    return false;
  }
  if (std::memcmp(head, kOldMagic, sizeof kOldMagic) == 0 && head[7] >= '1' && head[7] < '3') {
    *error = path + ": a record store of an older klevir; index the collection again";
    return false;
  }
  if (std::memcmp(head, kMagic, sizeof kMagic) != 0) {
    *error = path + ": not a record store";
    return false;
  }
  if (size < kStoreHeaderBytes ||
      !in_.read(head + 8, static_cast<std::streamsize>(kStoreHeaderBytes - 8))) {
    *error = path + ": damaged record store (shorter than its header)";
    return false;
  }
  uint32_t version = static_cast<uint32_t>(Get(head + 8, 4));
  if (version != kStoreVersion) {
    *error = path + ": record store version " + std::to_string(version) + ", this klevir reads " +
             std::to_string(kStoreVersion);
    return false;
  }
  count_ = static_cast<uint32_t>(Get(head + 12, 4));
  flags_ = static_cast<uint32_t>(Get(head + 16, 4));
  encoding_ = static_cast<uint32_t>(Get(head + 20, 4));
  search_size_ = Get(head + 24, 8);
  search_sum_ = Get(head + 32, 8);
  table_ = Get(head + 40, 8);
  words_ = Get(head + 48, 8);
  uint64_t tables_sum = Get(head + 56, 8);
  search_probe_ = Get(head + 64, 8);
  uint64_t tag_bytes = Get(head + 72, 4);
  // The tables end the file exactly, behind the header and tag list.
  uint64_t table_bytes = (static_cast<uint64_t>(count_) + 1) * 8;
  uint64_t words_bytes = words_ == 0 ? 0 : static_cast<uint64_t>(count_) * 4;
  uint64_t sums_bytes = static_cast<uint64_t>(count_) * 4;
  // The table offset is compared with the size before it is subtracted, so the difference cannot
  // wrap. With this holding, the buffers below are no larger than the file and the probe's range
  // does not run backwards.
  bool fits = table_ >= kStoreHeaderBytes + tag_bytes && table_ <= size &&
              size - table_ == table_bytes + words_bytes + sums_bytes &&
              (words_ == 0 || words_ == table_ + table_bytes);
  if (!fits) {
    *error = path + ": damaged record store (truncated or torn)";
    return false;
  }
  tag_list_.assign(static_cast<size_t>(tag_bytes), '\0');
  std::string tables(static_cast<size_t>(size - table_), '\0');
  uint64_t probe = 0;
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(kStoreHeaderBytes));
  bool read = (tag_bytes == 0 ||
               in_.read(tag_list_.data(), static_cast<std::streamsize>(tag_bytes))) &&
              ProbeSum(in_, kStoreHeaderBytes + tag_bytes, table_, &probe);
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(table_));
  read = read && in_.read(tables.data(), static_cast<std::streamsize>(tables.size()));
  // Covers the tag list and tables in full but large texts by sample, which keeps opening quick.
  if (!read || TablesSum(tag_list_, probe, tables) != tables_sum) {
    *error = path + ": damaged record store (" +
             (read ? "its checksum does not match" : "cannot be read") + ")";
    return false;
  }
  // The text sums are the last part of the file, so their start is counted back from its end.
  sums_ = size - sums_bytes;
  return true;
}

bool StoreReader::BelongsTo(const std::string& searchFile, std::string* error) const {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(searchFile, ec);
  uint64_t probe = 0;
  // The size is compared first because that needs no reading; the probe then tells apart files of
  // equal size.
  if (ec || size != search_size_ || !FileProbeSum(searchFile, &probe) || probe != search_probe_) {
    *error = path_ + ": the record store belongs to another index";
    return false;
  }
  return true;
}

// False if the store was written without word counts, if the record is out of range or if the read
// fails.
bool StoreReader::Words(uint32_t record, uint32_t* words) {
  if (words_ == 0 || record >= count_) return false;
  char four[4];
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(words_ + 4ull * record));
  if (!in_.read(four, sizeof four)) return false;
  *words = static_cast<uint32_t>(Get(four, 4));
  return true;
}

bool StoreReader::AllWords(std::vector<uint32_t>* words) {
  words->clear();
  if (words_ == 0) return false;
  std::string table(4ull * count_, '\0');
  in_.clear();
  // Reads the table in one go, where Words seeks for a single record.
  in_.seekg(static_cast<std::streamoff>(words_));
  if (count_ > 0 && !in_.read(table.data(), static_cast<std::streamsize>(table.size()))) {
    return false;
  }
  words->resize(count_);
  for (uint32_t r = 0; r < count_; ++r) (*words)[r] = static_cast<uint32_t>(Get(table.data() + 4ull * r, 4));
  return true;
}

bool StoreReader::Fetch(uint32_t record, std::string* text) {
  // Reset first so that a caller can tell the failures apart: false with damaged_ set means that
  // the text was read but its sum is wrong; false without it means a bad record number, a bad
  // offset or a failed read.
  damaged_ = false;
  if (record >= count_) return false;
  char pair[16];
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(table_ + 8ull * record));
  // Takes this record's offset and the next one together; the closing offset in the table makes
  // this work for the last record as well.
  if (!in_.read(pair, sizeof pair)) return false;
  uint64_t start = Get(pair, 8);
  uint64_t end = Get(pair + 8, 8);
  // Offsets must be in order and stay within the texts, or the length below could wrap or reach
  // into the tables.
  if (start > end || end > table_) return false;
  text->assign(static_cast<size_t>(end - start), '\0');
  in_.seekg(static_cast<std::streamoff>(start));
  if (end != start && !in_.read(text->data(), static_cast<std::streamsize>(end - start))) {
    return false;
  }
  char four[4];
  in_.seekg(static_cast<std::streamoff>(sums_ + 4ull * record));
  if (!in_.read(four, sizeof four)) return false;
  damaged_ = TextSum(text->data(), text->size()) != static_cast<uint32_t>(Get(four, 4));
  return !damaged_;
}

}  // namespace klevir::tool
