#include "tools/klevir/record_store.h"

#include <cstring>
#include <filesystem>

namespace klevir::tool {
namespace {

constexpr char kMagic[8] = {'K', 'L', 'V', 'R', 'R', 'E', 'C', '1'};
constexpr uint64_t kHeaderBytes = 36;  // up to and including the tag list length

void Put(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t Get(const char* in, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

std::string Header(uint32_t count, uint32_t flags, uint64_t searchSize, uint64_t table,
                   uint32_t tagBytes) {
  std::string h(kMagic, sizeof kMagic);
  Put(&h, count, 4);
  Put(&h, flags, 4);
  Put(&h, searchSize, 8);
  Put(&h, table, 8);
  Put(&h, tagBytes, 4);
  return h;
}

}  // namespace

std::string StorePathFor(const std::string& searchFile) { return searchFile + ".rec"; }

bool StoreWriter::Open(const std::string& path, uint32_t flags, const std::string& tagList) {
  flags_ = flags;
  offsets_.clear();
  out_.open(path, std::ios::binary | std::ios::trunc);
  std::string head = Header(0, flags, 0, 0, static_cast<uint32_t>(tagList.size()));
  out_.write(head.data(), static_cast<std::streamsize>(head.size()));
  out_.write(tagList.data(), static_cast<std::streamsize>(tagList.size()));
  end_ = head.size() + tagList.size();
  return out_.good();
}

void StoreWriter::Add(const std::string& text) {
  offsets_.push_back(end_);
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  end_ += text.size();
}

bool StoreWriter::Finish(uint64_t searchFileSize) {
  std::string table;
  table.reserve((offsets_.size() + 1) * 8);
  for (uint64_t offset : offsets_) Put(&table, offset, 8);
  Put(&table, end_, 8);
  out_.write(table.data(), static_cast<std::streamsize>(table.size()));
  std::string head = Header(count(), flags_, searchFileSize, end_, 0);
  head.resize(head.size() - 4);  // the tag list length stays as written
  out_.seekp(0);
  out_.write(head.data(), static_cast<std::streamsize>(head.size()));
  out_.close();
  return !out_.fail();
}

bool StoreReader::Open(const std::string& path, std::string* error) {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path, ec);
  in_.open(path, std::ios::binary);
  if (ec || !in_) {
    *error = path + ": no record store (index the collection with 'klevir index')";
    return false;
  }
  char head[kHeaderBytes];
  if (size < kHeaderBytes || !in_.read(head, kHeaderBytes) ||
      std::memcmp(head, kMagic, sizeof kMagic) != 0) {
    *error = path + ": not a record store";
    return false;
  }
  count_ = static_cast<uint32_t>(Get(head + 8, 4));
  flags_ = static_cast<uint32_t>(Get(head + 12, 4));
  search_size_ = Get(head + 16, 8);
  table_ = Get(head + 24, 8);
  uint64_t tagBytes = Get(head + 32, 4);
  // The table must end the file exactly, behind the header and tag list.
  if (table_ < kHeaderBytes + tagBytes || table_ > size ||
      (size - table_) / 8 != static_cast<uint64_t>(count_) + 1 || (size - table_) % 8 != 0) {
    *error = path + ": damaged record store";
    return false;
  }
  tag_list_.assign(static_cast<size_t>(tagBytes), '\0');
  if (tagBytes > 0 && !in_.read(tag_list_.data(), static_cast<std::streamsize>(tagBytes))) {
    *error = path + ": damaged record store";
    return false;
  }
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
