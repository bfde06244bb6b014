// The host's record store: the texts of the records of one search file, by
// record number, kept beside the search file as "<search file>.rec". The
// library indexes texts but never keeps them; a host fetches a match's text
// from its own store to show it or to mark it up.
//
// Layout (integers unsigned little-endian):
//   0   8  "KLVRREC1"
//   8   4  record count N
//   12  4  flags: 1 = the records are tagged texts
//   16  8  size of the search file the store belongs to
//   24  8  offset of the record table
//   32  4  length T of the tag list, then T bytes: the tag names, each
//          followed by 0xFF, as given to IndInitTagTable
//   ...    the texts, one after the other, without terminators
//   table  N + 1 offsets of 8 bytes: where each text starts, then the end
//          of the last one
#ifndef KLEVIR_TOOLS_KLEVIR_RECORD_STORE_H_
#define KLEVIR_TOOLS_KLEVIR_RECORD_STORE_H_

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace klevir::tool {

inline constexpr uint32_t kStoreTagged = 1;

// The name of the store that belongs to a search file.
std::string StorePathFor(const std::string& searchFile);

// Writes a store from start to end. Every operation after a failure does
// nothing; Finish reports whether all went to disk.
class StoreWriter {
 public:
  bool Open(const std::string& path, uint32_t flags, const std::string& tagList);
  void Add(const std::string& text);
  // Writes the record table and the header. False when any write failed.
  bool Finish(uint64_t searchFileSize);
  uint32_t count() const { return static_cast<uint32_t>(offsets_.size()); }

 private:
  std::ofstream out_;
  uint32_t flags_ = 0;
  uint64_t end_ = 0;
  std::vector<uint64_t> offsets_;
};

// Reads a store; every text is fetched from the file when asked for.
class StoreReader {
 public:
  // False, with `error` set, when the file is missing or is not a store.
  bool Open(const std::string& path, std::string* error);
  uint32_t count() const { return count_; }
  bool tagged() const { return (flags_ & kStoreTagged) != 0; }
  uint64_t search_file_size() const { return search_size_; }
  const std::string& tag_list() const { return tag_list_; }
  // The text of `record`, or false when it cannot be read.
  bool Fetch(uint32_t record, std::string* text);

 private:
  std::ifstream in_;
  uint32_t count_ = 0;
  uint32_t flags_ = 0;
  uint64_t search_size_ = 0;
  uint64_t table_ = 0;
  std::string tag_list_;
};

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_RECORD_STORE_H_
