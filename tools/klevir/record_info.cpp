/*
 * Packs the record facts into one byte string and writes it in a single go, or reads the file
 * whole and takes it apart again. Writer and reader share the Put and Get helpers and must agree
 * on each offset. The reader checks a length against the bytes at hand before using it, and
 * accepts a file only if its contents end exactly where the file does. The stored search file size
 * is passed on to the caller, not compared here.
 */
#include "tools/klevir/record_info.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace klevir::tool {
namespace {

constexpr char kMagic[8] = {'K', 'L', 'V', 'R', 'I', 'N', 'F', '1'};
constexpr size_t kHeaderBytes = 24;

void Put(std::string* out, uint64_t value, int bytes) {
  // Writes the lowest byte first by shifting, so the file does not depend on the machine's byte
  // order: 1000 in 4 bytes becomes E8 03 00 00.
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t Get(const std::string& in, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<size_t>(i)]);
  }
  return value;
}

}  // namespace

std::string InfoPathFor(const std::string& searchFile) { return searchFile + ".info"; }

bool WriteRecordInfo(const std::string& path, const RecordInfo& info) {
  std::string out(kMagic, sizeof kMagic);
  Put(&out, info.words.size(), 4);
  Put(&out, static_cast<uint8_t>(info.encoding), 1);
  // No count of names is stored: the reader expects as many as there are word counts. So names
  // must be empty or hold one entry per record.
  Put(&out, info.names.empty() ? 0 : 1, 1);
  Put(&out, 0, 2);
  Put(&out, info.search_file_size, 8);
  for (uint32_t w : info.words) Put(&out, w, 4);
  for (const std::string& name : info.names) {
    Put(&out, name.size(), 4);
    out += name;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  file.close();
  // Stream errors stick, so this one test covers opening, writing and the flush done by close.
  return !file.fail();
}

bool ReadRecordInfo(const std::string& path, RecordInfo* info, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  std::string in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto damaged = [&] {
    *error = path + ": damaged record facts (index the collection again)";
    return false;
  };
  // A file that could not be opened has its fail bit set and gets the same message as damaged
  // contents.
  if (!file.good() && !file.eof()) return damaged();
  if (in.size() < kHeaderBytes || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0) {
    return damaged();
  }
  uint64_t count = Get(in, 8, 4);
  uint8_t encoding = static_cast<uint8_t>(in[12]);
  bool names = in[13] != 0;
  // The count is checked before the resize, so a false one cannot ask for more memory than the
  // file's size bears out. The product is taken in 64 bits and cannot wrap.
  if (encoding > 1 || in.size() < kHeaderBytes + 4 * count) return damaged();
  info->encoding = static_cast<TextEncoding>(encoding);
  info->search_file_size = Get(in, 16, 8);
  info->words.resize(static_cast<size_t>(count));
  size_t at = kHeaderBytes;
  for (auto& w : info->words) {
    w = static_cast<uint32_t>(Get(in, at, 4));
    at += 4;
  }
  info->names.clear();
  if (names) {
    for (uint64_t r = 0; r < count; ++r) {
      if (at + 4 > in.size()) return damaged();
      uint64_t length = Get(in, at, 4);
      at += 4;
      // Subtracting on this side avoids an overflow in at + length; the check above ensures that
      // at is not past the end.
      if (length > in.size() - at) return damaged();
      info->names.push_back(in.substr(at, static_cast<size_t>(length)));
      at += static_cast<size_t>(length);
    }
  }
  if (at != in.size()) return damaged();
  return true;
}

}  // namespace klevir::tool
