/*
 * Stores a list of names as length-prefixed strings behind a fixed header and reads it back in the
 * same order, so a name's position is its record number. The whole file passes through one string
 * in both directions. Reading moves a single offset forward and stops at the first length that
 * does not fit. The result is complete only on success, since a failed read may leave the names
 * taken before the damage.
 */
#include "tools/klevir/record_names.h"

#include <cstring>
#include <fstream>

#include "tools/klevir/host.h"

namespace klevir::tool {
namespace {

constexpr char kMagic[8] = {'K', 'L', 'V', 'R', 'N', 'A', 'M', '1'};
// The eight bytes of kMagic, two 4-byte fields and the 8-byte size that the writer puts out; a
// change to one needs the other changed too.
constexpr size_t kHeaderBytes = 24;

void Put(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t Get(const std::string& in, size_t at, int bytes) {
  uint64_t value = 0;
  // Starts at the highest byte and shifts it up, the reverse of the order in which Put writes.
  for (int i = bytes - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<size_t>(i)]);
  }
  return value;
}

}  // namespace

std::string NamesPathFor(const std::string& searchFile) { return searchFile + ".names"; }

bool WriteRecordNames(const std::string& path, const RecordNames& names) {
  std::string out(kMagic, sizeof kMagic);
  Put(&out, names.names.size(), 4);
  Put(&out, 0, 4);
  Put(&out, names.search_file_size, 8);
  for (const std::string& name : names.names) {
    Put(&out, name.size(), 4);
    out += name;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  // Closing flushes what is still buffered, so the result is tested after it, not before.
  file.close();
  return !file.fail();
}

bool ReadRecordNames(const std::string& path, RecordNames* names, std::string* error) {
  std::string in;
  const bool read = ReadWholeFile(path, &in);
  auto damaged = [&] {
    *error = path + ": damaged list of file names (index the folder again)";
    return false;
  };
  if (!read || in.size() < kHeaderBytes || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0) {
    return damaged();
  }
  uint64_t count = Get(in, 8, 4);
  names->search_file_size = Get(in, 16, 8);
  names->names.clear();
  size_t at = kHeaderBytes;
  for (uint64_t r = 0; r < count; ++r) {
    // A count larger than the names present ends here once the bytes run out. One name "a/b" makes
    // a file of 24 + 4 + 3 = 31 bytes.
    if (at + 4 > in.size()) return damaged();
    uint64_t length = Get(in, at, 4);
    at += 4;
    if (length > in.size() - at) return damaged();
    names->names.push_back(in.substr(at, static_cast<size_t>(length)));
    at += static_cast<size_t>(length);
  }
  // Bytes left over mean that the count and the contents disagree, so they are refused as well.
  if (at != in.size()) return damaged();
  return true;
}

}  // namespace klevir::tool
