// A plain, slow writer of search files for the search tests and benches:
// bit by bit into a byte vector, levels chosen by the pointing rule, with
// nothing shared with the library's builder, so the reader is checked
// against an independent writing of the format.
#ifndef KLEVIR_TESTS_SEARCH_INDEX_WRITER_H_
#define KLEVIR_TESTS_SEARCH_INDEX_WRITER_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace klevir::test {

// Turns keys with their references into the bytes of a complete search file: blocks of 512 bytes,
// two tables of 256 and a trailer of 16. A sorted word list can be parsed into such keys first.
// The writer measures the field widths, writes the leaf level as one bit stream from block 1 and
// then adds levels of pointers until one fits into block 0. A level has to be placed before the
// next one is written, since the pointers hold absolute positions. Widths, level count and
// leafSeparators stay readable after Run; leafSeparators is appended to, so a second Run on the
// same object would add to it.
struct IndexWord {
  std::string key;
  std::vector<std::pair<uint32_t, uint8_t>> refs;  // (record, tag code)
};

// Width of a field that must hold 0 to n: 4 gives 3 and 300 gives 9. Zero gives 0, so a field that
// would carry nothing but zeros takes no bits in the stream.
inline uint32_t TestBitLength(int32_t n) {
  if (n == 0) return 0;
  if (n < 0) return 1;
  uint32_t k = 0;
  for (uint32_t v = static_cast<uint32_t>(n); v != 0; v >>= 1) ++k;
  return k;
}

// The words of a sorted word list file's bytes (lines word 0x02 digits
// tag-letter CR LF), in file order.
inline std::vector<IndexWord> WordsOfList(const std::string& list) {
  std::vector<IndexWord> words;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find('\n', pos);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t sep = line.find('\x02');
    // The shortest usable line has one digit and the tag letter behind the separator, hence sep +
    // 3; a line without them is skipped.
    if (sep == std::string::npos || line.size() < sep + 3) continue;
    std::string word = line.substr(0, sep);
    uint32_t record = static_cast<uint32_t>(std::stoul(line.substr(sep + 1, line.size() - sep - 2)));
    // The tag letter counts from 0x40, so A is tag 1.
    uint8_t tag = static_cast<uint8_t>(static_cast<uint8_t>(line.back()) - 0x40);
    // Just the last word is compared, so equal words merge when they stand side by side, which the
    // sorted list ensures.
    if (words.empty() || words.back().key != word) words.push_back({word, {}});
    words.back().refs.push_back({record, tag});
  }
  return words;
}

class TestIndexWriter {
 public:
  // words: ascending distinct keys of 1 to 199 bytes (none a prefix of the
  // key before it). Returns the file's bytes.
  static std::string Build(const std::vector<IndexWord>& words, int32_t highest,
                           const uint8_t norm[256], const uint8_t clew[256]) {
    TestIndexWriter w;
    return w.Run(words, highest, norm, clew);
  }
  std::string Run(const std::vector<IndexWord>& words, int32_t highest, const uint8_t norm[256],
                  const uint8_t clew[256]);

  uint32_t shareBits = 0, countBits = 0, recordBits = 0, levels = 0;
  // Keys of the leaf entries the first upper level points at.
  std::vector<std::string> leafSeparators;

 private:
  struct Stream {
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;
    // Bits go in least significant first and bytes join as they are needed; n of 0 writes nothing.
    void Put(uint64_t value, uint32_t n) {
      for (uint32_t i = 0; i < n; ++i) {
        if (bits / 8 >= bytes.size()) bytes.push_back(0);
        if ((value >> i) & 1) bytes[bits / 8] |= static_cast<uint8_t>(1u << (bits % 8));
        ++bits;
      }
    }
  };
  struct Pointer {
    uint64_t block, byte, bit;
  };
  struct Entry {
    std::string key;
    Pointer at;  // absolute position of the entry's first bit
    uint64_t start = 0, last = 0;  // bit offsets within its level
  };

  static size_t Shared(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size()), i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
  }

  void PutKey(Stream& s, const std::string& previous, const std::string& key) {
    size_t shared = Shared(previous, key);
    s.Put(shared, shareBits);
    for (size_t i = shared; i < key.size(); ++i) {
      uint8_t b = static_cast<uint8_t>(key[i]);
      // The bytes 0x61 to 0x7E take the codes 1 to 30; 0 is left for the end of the key and 31
      // announces a raw byte, so a digit costs 13 bits.
      if (b >= 0x61 && b <= 0x7E) {
        s.Put(b - 0x60u, 5);
      } else {
        s.Put(31, 5);
        s.Put(b, 8);
      }
    }
    s.Put(0, 5);
  }

  // A block has 4096 bits: bit 5003 lies in the second block of the level, at byte 113, bit 3.
  static Pointer At(uint64_t firstBlock, uint64_t bit) {
    return {firstBlock + bit / 4096, bit % 4096 / 8, bit % 8};
  }

  std::string RunImpl(const std::vector<IndexWord>& words, int32_t highest,
                      const uint8_t norm[256], const uint8_t clew[256]) {
    size_t maxShared = 0, maxCount = 0;
    for (size_t i = 0; i < words.size(); ++i) {
      // In sorted order, keys further apart share no more than the neighbours between them, so
      // this width also holds the shared counts of the upper levels.
      if (i > 0) maxShared = std::max(maxShared, Shared(words[i - 1].key, words[i].key));
      maxCount = std::max(maxCount, words[i].refs.size());
    }
    shareBits = TestBitLength(static_cast<int32_t>(maxShared));
    countBits = TestBitLength(static_cast<int32_t>(maxCount));
    recordBits = TestBitLength(highest);

    std::vector<uint8_t> blocks(512, 0);  // block 0, the root, filled last
    auto place = [&](const Stream& s) {
      uint64_t first = blocks.size() / 512;
      size_t n = (s.bytes.size() + 511) / 512 * 512;
      if (n == 0) n = 512;
      blocks.insert(blocks.end(), n, 0);
      std::memcpy(blocks.data() + first * 512, s.bytes.data(), s.bytes.size());
      return first;
    };

    // Leaf level.
    Stream leaf;
    std::vector<Entry> level;
    std::string previous;
    for (const IndexWord& w : words) {
      Entry e;
      e.key = w.key;
      e.start = leaf.bits;
      PutKey(leaf, previous, w.key);
      leaf.Put(w.refs.size(), countBits);
      for (const auto& [record, tag] : w.refs) {
        leaf.Put(record, recordBits);
        leaf.Put(tag, 8);
      }
      e.last = leaf.bits - 1;
      level.push_back(e);
      previous = w.key;
    }
    leaf.Put(0, shareBits + 5);
    uint64_t first = place(leaf);
    for (Entry& e : level) e.at = At(first, e.start);
    levels = 1;

    for (;;) {
      // The entries the level above points at.
      std::vector<Entry> chosen;
      uint64_t pointedStart = 0;
      for (size_t i = 0; i < level.size(); ++i) {
        // An entry is pointed at when the entry before it ended in another block than the one
        // where the last pointed entry starts. With ends at 4000, 4200 and 4300, entry 0 is chosen
        // and then the entry that starts at 4201, not the one that crosses the border.
        if (i == 0 || level[i - 1].last / 4096 != pointedStart / 4096) {
          chosen.push_back(level[i]);
          pointedStart = level[i].start;
        }
      }
      if (levels == 1) {
        for (const Entry& c : chosen) leafSeparators.push_back(c.key);
      }
      Stream up;
      std::vector<Entry> next;
      previous.clear();
      for (const Entry& c : chosen) {
        Entry e;
        e.key = c.key;
        e.start = up.bits;
        PutKey(up, previous, c.key);
        up.Put(c.at.block, 30);
        up.Put(c.at.byte, 10);
        up.Put(c.at.bit, 3);
        e.last = up.bits - 1;
        next.push_back(e);
        previous = c.key;
      }
      up.Put(0, shareBits + 5);
      ++levels;
      // 4096 bits fill block 0, so a level that fits becomes the root and ends the loop; a larger
      // one gets blocks of its own and another level above it.
      if (up.bits <= 4096) {
        std::memcpy(blocks.data(), up.bytes.data(), up.bytes.size());
        break;
      }
      first = place(up);
      for (Entry& e : next) e.at = At(first, e.start);
      level = std::move(next);
    }

    std::string file(reinterpret_cast<const char*>(blocks.data()), blocks.size());
    file.append(reinterpret_cast<const char*>(norm), 256);
    file.append(reinterpret_cast<const char*>(clew), 256);
    uint8_t trailer[16] = {};
    auto put = [&](size_t at, uint32_t v, int n) {
      for (int i = 0; i < n; ++i) trailer[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, shareBits, 2);
    put(2, countBits, 4);
    put(6, recordBits, 2);
    put(8, levels, 2);
    put(14, static_cast<uint32_t>(highest / 8 + 1), 2);
    file.append(reinterpret_cast<const char*>(trailer), 16);
    return file;
  }
};

inline std::string TestIndexWriter::Run(const std::vector<IndexWord>& words, int32_t highest,
                                        const uint8_t norm[256], const uint8_t clew[256]) {
  return RunImpl(words, highest, norm, clew);
}

}  // namespace klevir::test

#endif  // KLEVIR_TESTS_SEARCH_INDEX_WRITER_H_
