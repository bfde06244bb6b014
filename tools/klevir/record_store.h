// The host's record store: the texts of the records of one search file, by
// record number, kept beside the search file as "<search file>.rec". The
// library indexes texts but never keeps them; a host fetches a match's text
// from its own store to show it or to mark it up.
//
// Layout (integers unsigned little-endian):
//   0   8  "KLVRREC3"
//   8   4  version: 3
//   12  4  record count N
//   16  4  flags: 1 = the records are tagged texts
//   20  4  encoding of the texts: 0 = the library's single-byte code page
//          (Windows-1252, what the default character tables are laid out
//          for); other values name other encodings (kStoreEncoding*)
//   24  8  size of the search file the store belongs to
//   32  8  checksum (XXH3, 64 bits) of that search file's bytes
//   40  8  offset of the record table
//   48  8  offset of the word count table, 0 when the store has none
//   56  8  checksum (XXH3, 64 bits) of the tag list, the probe of the texts
//          and every table (below)
//   64  8  probe of the search file (FileProbeSum)
//   72  4  length T of the tag list, then T bytes: the tag names, each
//          followed by 0xFF, as given to IndInitTagTable
//   ...    the texts, one after the other, without terminators
//   table  N + 1 offsets of 8 bytes: where each text starts, then the end
//          of the last one
//   words  N counts of 4 bytes: the word list lines (references) of each
//          record, every tag and word group included; absent when the
//          word count table offset is 0
//   sums   N checksums of 4 bytes: the low half of each text's XXH3; the
//          file ends there
//
// Opening a store checks, without reading the texts, that the header and
// the tables fit the file's size exactly, the checksum of the tag list, the
// tables and the probe of the texts (all of a small store's texts, 64
// windows of 1 KiB spread over a large one's), and the size and probe of
// the search file beside it. Every text is checked against its own
// checksum when it is fetched. So a truncated, torn or foreign store is
// refused before a search, and a damaged text is never shown.
#ifndef KLEVIR_TOOLS_KLEVIR_RECORD_STORE_H_
#define KLEVIR_TOOLS_KLEVIR_RECORD_STORE_H_

#include <cstdint>
#include <fstream>
#include <cstdio>
#include <string>
#include <vector>

namespace klevir::tool {

inline constexpr uint32_t kStoreTagged = 1;
inline constexpr uint32_t kStoreVersion = 3;
inline constexpr uint32_t kStoreEncodingSingleByte = 0;  // Windows-1252
inline constexpr uint32_t kStoreEncodingUtf8 = 1;        // reserved for UTF-8 texts
inline constexpr uint64_t kStoreHeaderBytes = 76;        // up to and including T

// The name of the store that belongs to a search file.
std::string StorePathFor(const std::string& searchFile);

// The 64-bit checksum of a whole file; false when it cannot be read.
bool FileChecksum(const std::string& path, uint64_t* sum, uint64_t* size);
// The 64-bit checksum of a file's size and of some of its bytes: all of a
// file up to 64 KiB, otherwise 64 windows of 1 KiB spread evenly from its
// first byte to its last. False when it cannot be read.
bool FileProbeSum(const std::string& path, uint64_t* sum);

// Writes a store from start to end. Every operation after a failure does
// nothing; Finish reports whether all went to disk.
class StoreWriter {
 public:
  bool Open(const std::string& path, uint32_t flags, const std::string& tagList);
  void Add(const std::string& text);
  // Appends the texts held one after the other in the file `path` (a part
  // written elsewhere), `lengths` giving each one's bytes. False when the
  // file does not hold exactly those bytes.
  bool AddPart(const std::string& path, const std::vector<uint64_t>& lengths);
  // The text encoding recorded in the header (kStoreEncoding*).
  uint32_t encoding = kStoreEncodingSingleByte;
  // Word list lines per record; empty = no word count table. Either empty
  // or one count per record when Finish runs.
  std::vector<uint32_t> words;
  // Writes the tables and the header for the search file of that size,
  // checksum and probe (FileProbeSum). False when any write failed.
  bool Finish(uint64_t searchFileSize, uint64_t searchFileSum, uint64_t searchFileProbe);
  uint32_t count() const { return static_cast<uint32_t>(offsets_.size()); }

 private:
  void Write(const char* data, size_t n);
  std::string path_;
  std::ofstream out_;
  uint32_t flags_ = 0;
  uint32_t tag_bytes_ = 0;
  uint64_t end_ = 0;
  std::vector<uint64_t> offsets_;
  std::vector<uint32_t> sums_;
  std::string tag_list_;
  bool failed_ = false;
};

// Reads a store; every text is fetched from the file when asked for.
class StoreReader {
 public:
  // Opens the store and checks its header, its tables and the probe of its
  // texts. False, with `error` one line, when it is missing, truncated or
  // damaged.
  bool Open(const std::string& path, std::string* error);
  // Whether the store belongs to the search file at `searchFile` (its size
  // and probe). False, with `error` one line, when it does not.
  bool BelongsTo(const std::string& searchFile, std::string* error) const;
  uint32_t count() const { return count_; }
  const std::string& path() const { return path_; }
  bool tagged() const { return (flags_ & kStoreTagged) != 0; }
  uint32_t encoding() const { return encoding_; }
  uint64_t search_file_size() const { return search_size_; }
  const std::string& tag_list() const { return tag_list_; }
  // The word list lines of `record`, or false when the store has no word
  // count table or no such record.
  bool Words(uint32_t record, uint32_t* words);
  // Every record's word list lines in one read; false (and `words` empty)
  // when the store has no word count table.
  bool AllWords(std::vector<uint32_t>* words);
  // The text of `record`, or false when it cannot be read or does not
  // match its checksum (`damaged()` tells which).
  bool Fetch(uint32_t record, std::string* text);
  // Whether the last Fetch found a text that does not match its checksum.
  bool damaged() const { return damaged_; }

 private:
  std::string path_;
  std::ifstream in_;
  uint32_t count_ = 0;
  uint32_t flags_ = 0;
  uint32_t encoding_ = 0;
  uint64_t search_size_ = 0;
  uint64_t search_sum_ = 0;
  uint64_t table_ = 0;
  uint64_t words_ = 0;
  uint64_t search_probe_ = 0;
  uint64_t sums_ = 0;  // offset of the text checksums
  bool damaged_ = false;
  std::string tag_list_;
};

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_RECORD_STORE_H_
