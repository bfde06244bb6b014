// What the host knows about the records of one search file beyond their
// texts, kept beside it as "<search file>.info": the encoding the texts are
// written in, the number of words each record was indexed with (the
// lengths that ranking weighs), and for a collection of files the file
// names.
//
// Layout (integers unsigned little-endian):
//   0   8  "KLVRINF1"
//   8   4  record count N
//   12  1  encoding: 0 Windows-1252, 1 UTF-8
//   13  1  1 when file names follow the word counts
//   14  2  zero
//   16  8  size of the search file the record facts belong to
//   24  4N words of each record (its word list lines)
//   ...    with file names: N times a 4-byte length and the name's bytes
#ifndef KLEVIR_TOOLS_KLEVIR_RECORD_INFO_H_
#define KLEVIR_TOOLS_KLEVIR_RECORD_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/klevir/encoding.h"

namespace klevir::tool {

struct RecordInfo {
  TextEncoding encoding = TextEncoding::kCp1252;
  uint64_t search_file_size = 0;
  std::vector<uint32_t> words;      // per record
  std::vector<std::string> names;   // per record, or empty
};

std::string InfoPathFor(const std::string& searchFile);

// False when the file could not be written whole.
bool WriteRecordInfo(const std::string& path, const RecordInfo& info);
// False, with `error` set, when the file is not a whole record-facts file.
bool ReadRecordInfo(const std::string& path, RecordInfo* info, std::string* error);

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_RECORD_INFO_H_
