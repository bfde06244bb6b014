#include "tools/klevir/record_store.h"

#include <cstring>
#include <filesystem>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace klevir::tool {
namespace {

constexpr char kMagic[8] = {'K', 'L', 'V', 'R', 'R', 'E', 'C', '2'};
constexpr char kOldMagic[8] = {'K', 'L', 'V', 'R', 'R', 'E', 'C', '1'};

void Put(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t Get(const char* in, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

struct Header {
  uint32_t count = 0, flags = 0, encoding = 0;
  uint64_t search_size = 0, search_sum = 0, table = 0, words = 0, body_sum = 0;
  uint32_t tag_bytes = 0;
};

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
  Put(&out, h.body_sum, 8);
  Put(&out, h.tag_bytes, 4);
  return out;
}

// The checksum of the bytes of `in` from `from` to its end.
bool StreamChecksum(std::istream& in, uint64_t from, uint64_t* sum, uint64_t* bytes) {
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  in.clear();
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<char> block(1 << 20);
  uint64_t total = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    XXH3_64bits_update(&state, block.data(), static_cast<size_t>(got));
    total += static_cast<uint64_t>(got);
  }
  if (in.bad()) return false;
  *sum = XXH3_64bits_digest(&state);
  if (bytes != nullptr) *bytes = total;
  return true;
}

}  // namespace

std::string StorePathFor(const std::string& searchFile) { return searchFile + ".rec"; }

bool FileChecksum(const std::string& path, uint64_t* sum, uint64_t* size) {
  std::ifstream in(path, std::ios::binary);
  return in && StreamChecksum(in, 0, sum, size);
}

void StoreWriter::Write(const char* data, size_t n) {
  if (failed_ || n == 0) return;
  out_.write(data, static_cast<std::streamsize>(n));
  if (!out_) failed_ = true;
}

bool StoreWriter::Open(const std::string& path, uint32_t flags, const std::string& tagList) {
  path_ = path;
  flags_ = flags;
  tag_bytes_ = static_cast<uint32_t>(tagList.size());
  offsets_.clear();
  words.clear();
  failed_ = false;
  out_.open(path, std::ios::binary | std::ios::trunc);
  if (!out_) failed_ = true;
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
  offsets_.push_back(end_);
  Write(text.data(), text.size());
  end_ += text.size();
}

bool StoreWriter::AddPart(const std::string& path, const std::vector<uint64_t>& lengths) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  uint64_t total = 0;
  for (uint64_t n : lengths) {
    offsets_.push_back(end_ + total);
    total += n;
  }
  std::vector<char> block(1 << 20);
  uint64_t copied = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    Write(block.data(), static_cast<size_t>(got));
    copied += static_cast<uint64_t>(got);
  }
  end_ += copied;
  return !in.bad() && copied == total;
}

bool StoreWriter::Finish(uint64_t searchFileSize, uint64_t searchFileSum) {
  std::string table;
  table.reserve((offsets_.size() + 1) * 8 + words.size() * 4);
  for (uint64_t offset : offsets_) Put(&table, offset, 8);
  Put(&table, end_, 8);
  Header h;
  h.count = count();
  h.flags = flags_;
  h.encoding = encoding;
  h.search_size = searchFileSize;
  h.search_sum = searchFileSum;
  h.table = end_;
  if (!words.empty()) {
    if (words.size() != offsets_.size()) failed_ = true;
    h.words = end_ + (offsets_.size() + 1) * 8;
    for (uint32_t w : words) Put(&table, w, 4);
  }
  Write(table.data(), table.size());
  out_.close();
  if (failed_ || out_.fail()) return false;
  // The body's checksum, read back from the file as it stands, then the
  // header in its place.
  std::fstream file(path_, std::ios::binary | std::ios::in | std::ios::out);
  if (!file || !StreamChecksum(file, kStoreHeaderBytes, &h.body_sum, nullptr)) return false;
  h.tag_bytes = tag_bytes_;
  std::string head = Encode(h);
  file.clear();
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
  if (size < 8 || !in_.read(head, 8)) {
    *error = path + ": damaged record store (shorter than its header)";
    return false;
  }
  if (std::memcmp(head, kOldMagic, sizeof kOldMagic) == 0) {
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
  uint64_t body_sum = Get(head + 56, 8);
  uint64_t tag_bytes = Get(head + 64, 4);
  // The tables end the file exactly, behind the header and tag list.
  uint64_t table_bytes = (static_cast<uint64_t>(count_) + 1) * 8;
  uint64_t words_bytes = words_ == 0 ? 0 : static_cast<uint64_t>(count_) * 4;
  bool fits = table_ >= kStoreHeaderBytes + tag_bytes && table_ <= size &&
              size - table_ == table_bytes + words_bytes &&
              (words_ == 0 || words_ == table_ + table_bytes);
  uint64_t sum = 0;
  if (!fits || !StreamChecksum(in_, kStoreHeaderBytes, &sum, nullptr) || sum != body_sum) {
    *error = path + ": damaged record store (" +
             (fits ? "its checksum does not match" : "truncated or torn") + ")";
    return false;
  }
  tag_list_.assign(static_cast<size_t>(tag_bytes), '\0');
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(kStoreHeaderBytes));
  if (tag_bytes > 0 && !in_.read(tag_list_.data(), static_cast<std::streamsize>(tag_bytes))) {
    *error = path + ": damaged record store";
    return false;
  }
  return true;
}

bool StoreReader::BelongsTo(const std::string& searchFile, std::string* error) const {
  uint64_t sum = 0, size = 0;
  if (!FileChecksum(searchFile, &sum, &size) || size != search_size_ || sum != search_sum_) {
    *error = path_ + ": the record store belongs to another index";
    return false;
  }
  return true;
}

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
  in_.seekg(static_cast<std::streamoff>(words_));
  if (count_ > 0 && !in_.read(table.data(), static_cast<std::streamsize>(table.size()))) {
    return false;
  }
  words->resize(count_);
  for (uint32_t r = 0; r < count_; ++r) (*words)[r] = static_cast<uint32_t>(Get(table.data() + 4ull * r, 4));
  return true;
}

bool StoreReader::Fetch(uint32_t record, std::string* text) {
  if (record >= count_) return false;
  char pair[16];
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(table_ + 8ull * record));
  if (!in_.read(pair, sizeof pair)) return false;
  uint64_t start = Get(pair, 8);
  uint64_t end = Get(pair + 8, 8);
  if (start > end || end > table_) return false;
  text->assign(static_cast<size_t>(end - start), '\0');
  in_.seekg(static_cast<std::streamoff>(start));
  return end == start ||
         static_cast<bool>(in_.read(text->data(), static_cast<std::streamsize>(end - start)));
}

}  // namespace klevir::tool
