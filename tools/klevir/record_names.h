// The file names of a collection indexed from a folder (klevir index
// --files), by record number, kept beside the search file as
// "<search file>.names" so that a search can list its matches by name.
//
// Layout (integers unsigned little-endian):
//   0   8  "KLVRNAM1"
//   8   4  record count N
//   12  4  zero
//   16  8  size of the search file the names belong to
//   24     N times a 4-byte length and the name's bytes (relative to the
//          folder, "/" between folders)
#ifndef KLEVIR_TOOLS_KLEVIR_RECORD_NAMES_H_
#define KLEVIR_TOOLS_KLEVIR_RECORD_NAMES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace klevir::tool {

struct RecordNames {
  uint64_t search_file_size = 0;
  std::vector<std::string> names;  // per record
};

std::string NamesPathFor(const std::string& searchFile);

// False when the file could not be written whole.
bool WriteRecordNames(const std::string& path, const RecordNames& names);
// False, with `error` set, when the file is not a whole names file.
bool ReadRecordNames(const std::string& path, RecordNames* names, std::string* error);

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_RECORD_NAMES_H_
