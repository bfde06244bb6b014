// The index builder: search files built from sorted word lists, checked
// byte for byte where the layout fixes them and otherwise by decoding them
// bit by bit, independently of the builder's own bit streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "exports/KLEVIR01.h"
#include "exports/library.h"
#include "frame/files.h"
#include "frame/status.h"
#include "index/index_builder.h"
#include "index/search_format.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "words/word_list.h"

namespace klevir {
namespace {

using test::FileExists;
using test::ReadFile;
using test::WriteFile;

constexpr uint64_t kBits = kBlockBits;

// ---- Word lists --------------------------------------------------------------

struct Ref {
  int32_t record;
  int tag;
  bool operator==(const Ref& o) const { return record == o.record && tag == o.tag; }
};

struct Word {
  std::string text;
  std::vector<Ref> refs;
};

std::string Digits(int32_t record, int width) {
  std::string s = std::to_string(record);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

std::string LinesOf(const std::vector<Word>& words, int32_t highest) {
  std::string out;
  int width = DecimalDigits(highest);
  for (const Word& w : words) {
    for (const Ref& r : w.refs) {
      out += w.text + '\x02' + Digits(r.record, width) + char(0x40 + r.tag) + "\r\n";
    }
  }
  return out;
}

// n references to records first, first + 1, ..., wrapping below `modulo`.
std::vector<Ref> Refs(int n, int32_t first = 0, int tag = 1, int32_t modulo = INT32_MAX) {
  std::vector<Ref> refs;
  for (int i = 0; i < n; ++i) refs.push_back({(first + i) % modulo, tag});
  return refs;
}

// ---- An independent decoder -------------------------------------------------

uint32_t Le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(uint8_t(s[at + i])) << (8 * i);
  return v;
}

struct Bits {
  const std::string& file;
  uint64_t pos;  // bit of the file
  bool past = false;
  uint64_t Get(uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++pos) {
      if (pos / 8 >= file.size()) {
        past = true;
        continue;
      }
      v |= uint64_t((uint8_t(file[pos / 8]) >> (pos % 8)) & 1) << i;
    }
    return v;
  }
};

struct Entry {
  std::string key;
  uint64_t start = 0, end = 0;  // file bits: first, one past the last
  std::vector<Ref> refs;        // leaf
  uint64_t pointer = 0;         // upper: the file bit pointed at
};

struct Level {
  uint64_t start = 0;
  uint64_t end = 0;  // one past the end marker
  std::vector<Entry> entries;
};

struct Decoded {
  uint32_t shareBits = 0, countBits = 0, recordBits = 0, levelCount = 0, reserved = 0,
           mapBytes = 0;
  uint32_t blocks = 0;
  std::vector<Level> levels;  // leaf first, root last
};

Level DecodeLevel(const std::string& file, const Decoded& d, uint64_t start, bool leaf) {
  Level level;
  level.start = start;
  Bits in{file, start};
  std::string prev;
  for (;;) {
    Entry e;
    e.start = in.pos;
    uint32_t shared = uint32_t(in.Get(d.shareBits));
    std::string key = prev.substr(0, std::min<size_t>(shared, prev.size()));
    bool text = false;
    for (;;) {
      uint32_t code = uint32_t(in.Get(5));
      if (code == 0) break;
      text = true;
      key += code == 31 ? char(in.Get(8)) : char(code + 0x60);
      if (in.past || key.size() > 1000) break;
    }
    if (in.past) {
      ADD_FAILURE() << "level at bit " << start << " runs past the file";
      break;
    }
    if (shared == 0 && !text) break;  // the end marker
    EXPECT_TRUE(text) << "an entry without key text at bit " << e.start;
    e.key = key;
    if (leaf) {
      uint64_t count = in.Get(d.countBits);
      for (uint64_t i = 0; i < count && !in.past; ++i) {
        Ref r;
        r.record = int32_t(in.Get(d.recordBits));
        r.tag = int(in.Get(8));
        e.refs.push_back(r);
      }
    } else {
      uint64_t block = in.Get(30), byte = in.Get(10), bit = in.Get(3);
      EXPECT_LT(byte, 512u);
      e.pointer = block * kBits + byte * 8 + bit;
    }
    e.end = in.pos;
    prev = key;
    level.entries.push_back(e);
  }
  level.end = in.pos;
  return level;
}

Decoded Decode(const std::string& file) {
  Decoded d;
  EXPECT_GE(file.size(), SearchFileBytes(2));
  EXPECT_EQ((file.size() - 528) % 512, 0u);
  if (file.size() < SearchFileBytes(2)) return d;
  size_t t = file.size() - 16;
  d.shareBits = Le(file, t, 2);
  d.countBits = Le(file, t + 2, 4);
  d.recordBits = Le(file, t + 6, 2);
  d.levelCount = Le(file, t + 8, 2);
  d.reserved = Le(file, t + 10, 4);
  d.mapBytes = Le(file, t + 14, 2);
  d.blocks = uint32_t((file.size() - 528) / 512);
  EXPECT_GE(d.levelCount, 2u);
  uint64_t start = kBits;  // the leaf at block 1
  for (uint32_t i = 0; i + 1 < d.levelCount && i < 100; ++i) {
    d.levels.push_back(DecodeLevel(file, d, start, i == 0));
    start = (d.levels.back().end + kBits - 1) / kBits * kBits;
  }
  EXPECT_EQ(start / kBits, d.blocks) << "the levels below the root fill blocks 1 and up";
  d.levels.push_back(DecodeLevel(file, d, 0, d.levelCount == 1));
  return d;
}

// The entries of `lower` an upper level points at: the first, then each one
// whose predecessor's last bit lies in another block than the first bit of
// the entry last pointed at.
std::vector<size_t> PointedAt(const Level& lower) {
  std::vector<size_t> picked;
  uint64_t lastStart = 0;
  for (size_t i = 0; i < lower.entries.size(); ++i) {
    if (i == 0 || (lower.entries[i - 1].end - 1) / kBits != lastStart / kBits) {
      picked.push_back(i);
      lastStart = lower.entries[i].start;
    }
  }
  return picked;
}

bool BitsClear(const std::string& file, uint64_t from, uint64_t to) {
  for (uint64_t i = from; i < to; ++i) {
    if ((uint8_t(file[i / 8]) >> (i % 8)) & 1) return false;
  }
  return true;
}

// Everything the layout requires of a complete search file built from
// `words` (in word list order) with `highest`.
void CheckSearchFile(const std::string& file, const std::vector<Word>& words, int32_t highest,
                     const uint8_t* norm = nullptr, const uint8_t* clew = nullptr) {
  Decoded d = Decode(file);
  ASSERT_EQ(d.levels.size(), d.levelCount);
  EXPECT_EQ(d.recordBits, BitLength(highest));
  EXPECT_EQ(d.mapBytes, uint32_t(highest / 8 + 1));
  EXPECT_EQ(d.reserved, 0u);

  // The leaf: every word with its references, in order.
  const Level& leaf = d.levels.front();
  ASSERT_EQ(leaf.entries.size(), words.size());
  size_t largest = 0, longestShared = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(leaf.entries[i].key, words[i].text) << i;
    EXPECT_EQ(leaf.entries[i].refs, words[i].refs) << words[i].text;
    largest = std::max(largest, words[i].refs.size());
    if (i > 0) {
      const std::string &a = words[i - 1].text, &b = words[i].text;
      size_t s = 0;
      while (s < a.size() && s < b.size() && a[s] == b[s]) ++s;
      longestShared = std::max(longestShared, s);
    }
  }
  EXPECT_EQ(d.shareBits, BitLength(int32_t(longestShared)));
  EXPECT_EQ(d.countBits, BitLength(int32_t(largest)));

  // Each upper level points at exactly the entries the rule selects.
  for (size_t n = 1; n < d.levels.size(); ++n) {
    SCOPED_TRACE("level " + std::to_string(n + 1));
    const Level& lower = d.levels[n - 1];
    const Level& upper = d.levels[n];
    std::vector<size_t> picked = PointedAt(lower);
    ASSERT_EQ(upper.entries.size(), picked.size());
    for (size_t i = 0; i < picked.size(); ++i) {
      EXPECT_EQ(upper.entries[i].key, lower.entries[picked[i]].key) << i;
      EXPECT_EQ(upper.entries[i].pointer, lower.entries[picked[i]].start) << i;
    }
    bool root = n + 1 == d.levels.size();
    if (root) {
      EXPECT_LE(upper.end, kBits) << "the root fits into block 0";
    } else {
      EXPECT_GT(upper.end - upper.start, kBits) << "a level that fits into a block is the root";
    }
  }
  // Bits after each level's end are zero.
  for (size_t n = 0; n < d.levels.size(); ++n) {
    const Level& l = d.levels[n];
    uint64_t blockEnd = (l.end + kBits - 1) / kBits * kBits;
    if (n + 1 == d.levels.size()) blockEnd = kBits;
    EXPECT_TRUE(BitsClear(file, l.end, blockEnd)) << "padding of level " << n + 1;
  }
  if (norm != nullptr) {
    EXPECT_EQ(file.substr(file.size() - 528, 256), std::string((const char*)norm, 256));
    EXPECT_EQ(file.substr(file.size() - 272, 256), std::string((const char*)clew, 256));
  }
}

// ---- Running the builder -------------------------------------------------------

std::vector<std::string>* g_statuses = nullptr;
void RecordStatus(const char* text) {
  if (g_statuses != nullptr) g_statuses->push_back(text);
}

class IndexBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    g_statuses = &statuses;
    TheLibrary().index.probe = RecordStatus;
  }
  void TearDown() override {
    plat::ResetFaults();
    TheLibrary().index = IndexState{};
    g_statuses = nullptr;
  }

  // Builds "index.sch" from the word list bytes; checks the clean-up every
  // build owes, successful or not.
  int16_t Build(const std::string& lines, int32_t highest, uint32_t maxBlocks = kMaxBlocks,
                const char* name = "index.sch") {
    WriteFile("words.srt", lines);
    int16_t h = static_cast<int16_t>(DskOpenFile("words.srt", KLEVIR_OF_READ));
    EXPECT_GE(h, 0);
    statuses.clear();
    TheLibrary().index.blockLimit = maxBlocks;
    int16_t result = IndCreateIndex(name, tables.norm, tables.clew, h, highest);
    TheLibrary().index.blockLimit = kMaxBlocks;
    plat::ResetFaults();
    EXPECT_EQ(DskCloseFile(h), -1) << "the word list handle is closed";
    EXPECT_FALSE(FileExists(kCountFileName)) << "no count file remains";
    file = result == 0 ? ReadFile(name) : std::string();
    return result;
  }

  test::Tables tables;
  std::vector<std::string> statuses;
  std::string file;
};

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// ---- The layout's own example ----------------------------------------------------

TEST_F(IndexBuild, TwoWordExampleGivesItsExactBytes) {
  std::vector<Word> words = {{"ab", {{1, 1}, {2, 1}}}, {"b", {{2, 1}}}};
  ASSERT_EQ(Build(LinesOf(words, 2), 2), 0);
  ASSERT_EQ(file.size(), 1552u);
  EXPECT_EQ(Hex(file.substr(512, 8)), "41 00 0B 30 40 80 0C 00");
  EXPECT_EQ(file.substr(520, 504), std::string(504, '\0'));
  EXPECT_EQ(Hex(file.substr(0, 7)), "41 80 00 00 00 00 00");
  EXPECT_EQ(file.substr(7, 505), std::string(505, '\0'));
  EXPECT_EQ(Hex(file.substr(1536)), "00 00 02 00 00 00 02 00 02 00 00 00 00 00 01 00");
  EXPECT_EQ(file.substr(1024, 256), std::string((const char*)tables.norm, 256));
  EXPECT_EQ(file.substr(1280, 256), std::string((const char*)tables.clew, 256));
  CheckSearchFile(file, words, 2);
}

TEST_F(IndexBuild, OneWordOnThreeLines) {
  std::vector<Word> words = {{"word", {{0, 1}, {3, 1}, {3, 2}}}};
  ASSERT_EQ(Build(LinesOf(words, 5), 5), 0);
  EXPECT_EQ(file.size(), SearchFileBytes(2));
  Decoded d = Decode(file);
  EXPECT_EQ(d.shareBits, 0u);
  EXPECT_EQ(d.countBits, 2u);
  EXPECT_EQ(d.levelCount, 2u);
  ASSERT_EQ(d.levels.back().entries.size(), 1u);
  EXPECT_EQ(d.levels.back().entries[0].pointer, kBits);  // (1, 0, 0)
  CheckSearchFile(file, words, 5);
}

TEST_F(IndexBuild, TrailerWidths) {
  struct Case {
    std::vector<Word> words;
    int32_t highest;
    uint32_t shareBits, countBits, recordBits, mapBytes;
  } cases[] = {
      {{{"ab", Refs(1)}, {"abc", Refs(1)}, {"abd", Refs(1)}}, 9, 2, 1, 4, 2},
      {{{"a", Refs(4)}, {"b", Refs(1)}}, 7, 0, 3, 3, 1},
      {{{"a", Refs(1)}}, 8, 0, 1, 4, 2},
      {{{"a", Refs(1)}}, 0, 0, 1, 0, 1},
      {{{"a", Refs(1)}}, -7, 0, 1, 1, 1},  // BitLength of a negative number is 1
      {{{"abcdefghij", Refs(1)}, {"abcdefghijk", Refs(1)}}, 524279, 4, 1, 19, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.highest);
    ASSERT_EQ(Build(LinesOf(c.words, c.highest), c.highest), 0);
    Decoded d = Decode(file);
    EXPECT_EQ(d.shareBits, c.shareBits);
    EXPECT_EQ(d.countBits, c.countBits);
    EXPECT_EQ(d.recordBits, c.recordBits);
    EXPECT_EQ(d.mapBytes, c.mapBytes);
    CheckSearchFile(file, c.words, c.highest);
  }
}

TEST_F(IndexBuild, EmptyWordListGivesAnIndexWithoutKeys) {
  ASSERT_EQ(Build("", 10), 0);
  ASSERT_EQ(file.size(), SearchFileBytes(2));
  EXPECT_EQ(file.substr(0, 1024), std::string(1024, '\0'));
  Decoded d = Decode(file);
  EXPECT_EQ(d.levelCount, 2u);
  EXPECT_EQ(d.countBits, 0u);
  EXPECT_EQ(d.shareBits, 0u);
  EXPECT_EQ(d.mapBytes, 2u);
  CheckSearchFile(file, {}, 10);
}

TEST_F(IndexBuild, KeysWithEscapedBytes) {
  std::vector<Word> words = {{"1999", Refs(1)}, {"Zed", Refs(1)}, {"a1", Refs(2)},
                             {"a\xE6", Refs(1)}, {"b~", Refs(1)},  {"\xE5", Refs(1)},
                             {"\xE6r\xF8", Refs(1, 3)}};
  ASSERT_EQ(Build(LinesOf(words, 3), 3), 0);
  CheckSearchFile(file, words, 3);
  // "a1" after "Zed": shared 0, a = 5 bits, 1 = 5 + 8 bits, end 5.
  Decoded d = Decode(file);
  ASSERT_EQ(d.shareBits, 1u);  // "a1", "a\xE6"
  const Entry& a1 = d.levels[0].entries[2];
  EXPECT_EQ(a1.end - a1.start, 1u + 5 + 13 + 5 + d.countBits + 2 * (2 + 8));
  // "b~" after "a\xE6": b and ~ are both 5-bit codes.
  const Entry& tilde = d.levels[0].entries[4];
  EXPECT_EQ(tilde.end - tilde.start, 1u + 5 + 5 + 5 + d.countBits + (2 + 8));
}

TEST_F(IndexBuild, TablesGoIntoTheFileByteForByte) {
  for (int i = 0; i < 256; ++i) {
    tables.norm[i] = uint8_t(255 - i);
    tables.clew[i] = uint8_t(i * 7);
  }
  std::vector<Word> words = {{"x", Refs(1)}};
  ASSERT_EQ(Build(LinesOf(words, 1), 1), 0);
  CheckSearchFile(file, words, 1, tables.norm, tables.clew);
}

TEST_F(IndexBuild, AnExistingSearchFileIsCutToItsNewLength) {
  WriteFile("index.sch", std::string(5000, 'J'));
  std::vector<Word> words = {{"x", Refs(1)}};
  ASSERT_EQ(Build(LinesOf(words, 1), 1), 0);
  EXPECT_EQ(file.size(), SearchFileBytes(2));
  CheckSearchFile(file, words, 1);
}

// ---- Block boundaries --------------------------------------------------------------

TEST_F(IndexBuild, ReferencesRunningOverSeveralBlocks) {
  // 600 references of 18 bits: the entry of "many" spans three blocks.
  std::vector<Word> words = {
      {"few", Refs(3)}, {"many", Refs(600)}, {"next", Refs(1)}, {"other", Refs(2)}};
  ASSERT_EQ(Build(LinesOf(words, 1000), 1000), 0);
  CheckSearchFile(file, words, 1000);
  Decoded d = Decode(file);
  const Level& leaf = d.levels[0];
  EXPECT_GE(leaf.entries[1].end - 1, 3 * kBits) << "ends in block 3";
  const Level& root = d.levels.back();
  ASSERT_EQ(root.entries.size(), 2u);
  EXPECT_EQ(root.entries[0].key, "few");
  EXPECT_EQ(root.entries[1].key, "next");
  EXPECT_EQ(root.entries[1].pointer, leaf.entries[1].end);
  EXPECT_NE(root.entries[1].pointer % 8, 0u) << "a pointer to a bit inside a byte";
}

// Two words whose leaf entries together take exactly `bits` bits, the
// first with `firstRefs` references: shareBits 0, one-letter keys "a" and a
// run of "b"s, references of 16 bits (highest 255). Returns false when no
// such pair exists within the search range.
bool PairOfExactLength(uint64_t bits, int firstRefs, std::vector<Word>* out) {
  for (int bLength = 1; bLength <= 20; ++bLength) {
    for (int refs = 1; refs <= 600; ++refs) {
      uint32_t countBits = BitLength(std::max(firstRefs, refs));
      uint64_t a = 10 + countBits + 16u * firstRefs;
      uint64_t b = 5u * bLength + 5 + countBits + 16u * refs;
      if (a + b == bits) {
        *out = {{"a", Refs(firstRefs, 0, 1, 256)}, {std::string(bLength, 'b'), Refs(refs, 0, 1, 256)}};
        return true;
      }
    }
  }
  return false;
}

TEST_F(IndexBuild, EntryStartingAtTheFirstBitOfABlockIsNotPointedAt) {
  // "a" and "b..." fill leaf block 1 to its last bit; "c" starts at the
  // first bit of block 2 and is passed over; "d", after it, is pointed at.
  std::vector<Word> words;
  ASSERT_TRUE(PairOfExactLength(kBits, 100, &words));
  words.push_back({"c", Refs(1)});
  words.push_back({"d", Refs(1)});
  ASSERT_EQ(Build(LinesOf(words, 255), 255), 0);
  CheckSearchFile(file, words, 255);
  Decoded d = Decode(file);
  const Level& leaf = d.levels[0];
  ASSERT_EQ(leaf.entries[2].start, 2 * kBits);
  const Level& root = d.levels.back();
  ASSERT_EQ(root.entries.size(), 2u);
  EXPECT_EQ(root.entries[0].key, "a");
  EXPECT_EQ(root.entries[1].key, "d");
  EXPECT_EQ(root.entries[1].pointer, leaf.entries[3].start);
}

TEST_F(IndexBuild, EntryStartingAtTheFirstBitOfABlockAfterALongEntryIsPointedAt) {
  // "b..." begins in block 1 (not pointed at) and ends on block 2's last
  // bit: the entry after it starts block 3 and, since the entry last
  // pointed at began in block 1, is pointed at with (3, 0, 0).
  std::vector<Word> words;
  ASSERT_TRUE(PairOfExactLength(2 * kBits, 10, &words));
  words.push_back({"c", Refs(1)});
  ASSERT_EQ(Build(LinesOf(words, 255), 255), 0);
  CheckSearchFile(file, words, 255);
  Decoded d = Decode(file);
  ASSERT_EQ(d.levels[0].entries[1].end, 3 * kBits);
  const Level& root = d.levels.back();
  ASSERT_EQ(root.entries.size(), 2u);
  EXPECT_EQ(root.entries[0].key, "a");
  EXPECT_EQ(root.entries[1].key, "c");
  EXPECT_EQ(root.entries[1].pointer, 3 * kBits);
}

TEST_F(IndexBuild, LeafEndingExactlyAtABlockEndPutsItsMarkerIntoTheNextBlock) {
  std::vector<Word> words;
  ASSERT_TRUE(PairOfExactLength(kBits, 120, &words));
  ASSERT_EQ(Build(LinesOf(words, 255), 255), 0);
  CheckSearchFile(file, words, 255);
  EXPECT_EQ(file.size(), SearchFileBytes(3)) << "root, the full leaf block, the marker's block";
  EXPECT_EQ(file.substr(1024, 512), std::string(512, '\0'));
  Decoded d = Decode(file);
  EXPECT_EQ(d.levels[0].end, 2 * kBits + 5);
}

// ---- Deep indexes ---------------------------------------------------------------

// Distinct words with no shared first bytes wherever possible, of `length`
// digits each (13 bits a byte), in sorted order.
std::vector<Word> LongDigitWords(int count, int length, int refs) {
  std::vector<Word> words;
  for (int i = 0; i < count; ++i) {
    std::string w = std::to_string(1000 + i);
    w.resize(length, char('0' + i % 10));
    words.push_back({w, Refs(refs)});
  }
  std::sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.text < b.text; });
  return words;
}

TEST_F(IndexBuild, DeepIndexShowsEachUpperLevel) {
  std::vector<Word> words = LongDigitWords(120, 190, 1);
  ASSERT_EQ(Build(LinesOf(words, 9), 9), 0);
  CheckSearchFile(file, words, 9);
  Decoded d = Decode(file);
  ASSERT_GE(d.levelCount, 4u);
  std::vector<std::string> levels;
  for (const std::string& s : statuses) {
    if (s.rfind("Creating Level ", 0) == 0) levels.push_back(s);
  }
  ASSERT_EQ(levels.size(), d.levelCount - 1);
  for (size_t i = 0; i < levels.size(); ++i) {
    EXPECT_EQ(levels[i], "Creating Level " + std::to_string(i + 1) + " in index");
  }
  EXPECT_EQ(statuses.back(), "Index is Created Now !!!");
}

TEST_F(IndexBuild, LargerIndexesKeepEveryWordAndTheLevelRules) {
  struct Case {
    uint32_t seed;
    int words;
    int maxRefs;
    int32_t highest;
  } cases[] = {{1, 3000, 3, 99}, {2, 800, 60, 524279}, {3, 5000, 1, 0}, {4, 40, 900, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 rng(c.seed);
    std::map<std::string, std::vector<Ref>> byWord;
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0\xE6\xF8";
    while (int(byWord.size()) < c.words) {
      std::string w;
      int length = 1 + int(rng() % 12);
      for (int i = 0; i < length; ++i) w += letters[rng() % (i == 0 ? 26 : letters.size())];
      std::vector<Ref>& refs = byWord[w];
      if (!refs.empty()) continue;
      int n = 1 + int(rng() % c.maxRefs);
      std::vector<Ref> all;
      for (int i = 0; i < n; ++i) all.push_back({int32_t(rng() % (uint32_t(c.highest) + 1)), int(rng() % 128)});
      std::sort(all.begin(), all.end(), [](const Ref& a, const Ref& b) {
        return a.record != b.record ? a.record < b.record : a.tag < b.tag;
      });
      refs = all;
    }
    std::vector<Word> words;
    for (auto& [w, refs] : byWord) words.push_back({w, refs});
    ASSERT_EQ(Build(LinesOf(words, c.highest), c.highest), 0);
    CheckSearchFile(file, words, c.highest);
  }
}

// ---- From records to a search file ----------------------------------------------

// The words of a sorted word list, grouped as the builder must group them.
std::vector<Word> WordsOfList(const std::string& lines, int width) {
  std::vector<Word> words;
  size_t at = 0;
  while (at < lines.size()) {
    size_t end = lines.find("\r\n", at);
    std::string line = lines.substr(at, end - at);
    at = end + 2;
    size_t sep = line.find('\x02');
    std::string w = line.substr(0, std::min<size_t>(sep, 199));
    Ref r{std::stoi(line.substr(sep + 1, width)), uint8_t(line[sep + 1 + width]) - 0x40};
    if (words.empty() || words.back().text != w) words.push_back({w, {}});
    words.back().refs.push_back(r);
  }
  return words;
}

TEST_F(IndexBuild, RecordsSortedAndBuilt) {
  std::vector<std::string> texts;
  std::mt19937 rng(5);
  const char* vocabulary[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                              "1999", "\xC6r\xF8", "caf\xE9", "thequick", "th", "z"};
  for (int r = 0; r < 300; ++r) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += std::string(vocabulary[rng() % 14]) + " ";
    texts.push_back(text);
  }
  WriteFile("records.lst", test::WordListOf(texts, false, 299, 3));
  ASSERT_EQ(FastSort("records.lst", "sorted.srt"), 0);
  std::string sorted = ReadFile("sorted.srt");
  ASSERT_EQ(Build(sorted, 299), 0);
  std::vector<Word> words = WordsOfList(sorted, 3);
  ASSERT_EQ(words.size(), 14u);
  CheckSearchFile(file, words, 299, tables.norm, tables.clew);
}

// ---- Word list lines the sort would not give -------------------------------------

TEST_F(IndexBuild, WordsLongerThanAKeyAreCutInBothPasses) {
  std::string base(199, 'k');
  std::string lines = base + "x\x02" "1A\r\n" + base + "y\x02" "2A\r\n" + base + "z\x02" "2B\r\n";
  ASSERT_EQ(Build(lines, 9), 0);
  CheckSearchFile(file, {{base, {{1, 1}, {2, 1}, {2, 2}}}}, 9);
}

TEST_F(IndexBuild, LinesLongerThanTheLineBufferStayOneLine) {
  std::string huge(450, 'h');  // the line is longer than 399 bytes
  std::string lines = "a\x02" "1A\r\n" + huge + "\x02" "7C\r\n" + "i\x02" "3A\r\n";
  ASSERT_EQ(Build(lines, 9), 0);
  CheckSearchFile(file, {{"a", {{1, 1}}}, {std::string(199, 'h'), {{7, 3}}}, {"i", {{3, 1}}}}, 9);
}

TEST_F(IndexBuild, OverlongLineRuleAtItsBoundaries) {
  // A word with a carriage return at word byte `at`, then 0x02, "5C" and
  // the line end (CR LF, or none for the last line): `length` bytes in all.
  // A line the 400-byte line buffer holds whole counts up to its return:
  // the word's first bytes and no reference (record 0, the line's end as
  // tag letter). An overlong line keeps its first 199 word bytes and drops
  // the rest of its word, the return with it when it lies beyond them; then
  // its reference counts.
  struct Case {
    size_t length;
    size_t at;
    bool lineEnd;
    bool referenceKept;
  } cases[] = {
      {398, 250, true, false},  {399, 250, true, false},  {400, 250, true, true},
      {401, 250, true, true},   {397, 250, false, false}, {398, 250, false, false},
      {399, 250, false, true},  {400, 250, false, true},  {420, 198, true, false},
      {420, 199, true, true},   {420, 200, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.lineEnd ? " with" : " without") +
                 " line end, return at " + std::to_string(c.at));
    std::string word(c.length - (c.lineEnd ? 5 : 3), 'w');
    word[c.at] = '\r';
    std::string odd = word + "\x02" "5C" + (c.lineEnd ? "\r\n" : "");
    std::string lines = "a\x02" "1A\r\n" + odd;
    std::vector<Word> want = {{"a", {{1, 1}}},
                              {std::string(std::min<size_t>(c.at, 199), 'w'),
                               {c.referenceKept ? Ref{5, 3} : Ref{0, 0xC0}}}};
    if (c.lineEnd) {
      lines += "z\x02" "2A\r\n";
      want.push_back({"z", {{2, 1}}});
    }
    ASSERT_EQ(Build(lines, 9), 0);
    CheckSearchFile(file, want, 9);
  }
}

TEST_F(IndexBuild, LastLineWithoutLineEndEndsWithTheFile) {
  // Behind the bytes of a short last line the reader's buffer still holds
  // bytes of lines read before (long digit words); they are not part of its
  // reference, which is one digit short: record 5, the end as tag letter.
  std::vector<Word> words;
  for (int i = 0; i < 500; ++i) {
    std::string w = std::to_string(100000 + i);
    w.resize(150, '7');
    words.push_back({w, {{12, 1}}});
  }
  std::string lines = LinesOf(words, 99) + "zz\x02" "5";
  ASSERT_GT(lines.size(), 2 * kWordListChunkBytes);
  words.push_back({"zz", {{5, 0xC0}}});
  ASSERT_EQ(Build(lines, 99), 0);
  CheckSearchFile(file, words, 99);
}

TEST_F(IndexBuild, LinesWithoutAWordArePassedOver) {
  ASSERT_EQ(Build("a\x02" "1A\r\n\r\n\x02" "5A\r\na\x02" "2A\r\nb\x02" "2A\r\n", 9), 0);
  CheckSearchFile(file, {{"a", {{1, 1}, {2, 1}}}, {"b", {{2, 1}}}}, 9);
}

TEST_F(IndexBuild, ReferencesOfOddLinesReadAsADecimalConversionWould) {
  // Highest 99: two digits, then the tag letter.
  struct Case {
    const char* rest;  // the line after "w\x02"
    Ref ref;
  } cases[] = {
      {"07A\r\n", {7, 1}},
      {" 7A\r\n", {7, 1}},     // a leading blank
      {"+7B\r\n", {7, 2}},     // a sign
      {"7xA\r\n", {7, 1}},     // the conversion stops at x
      {"5A\r\n", {5, 0xC0}},   // one digit short: the tag byte is the line's end
      {"", {0, 0xC0}},           // nothing after the separator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    ASSERT_EQ(Build(std::string("w\x02") + c.rest, 99), 0);
    CheckSearchFile(file, {{"w", {c.ref}}}, 99);
  }
}

TEST_F(IndexBuild, LastLineWithoutLineEnd) {
  ASSERT_EQ(Build("a\x02" "1A\r\nb\x02" "2A", 9), 0);
  CheckSearchFile(file, {{"a", {{1, 1}}}, {"b", {{2, 1}}}}, 9);
}

// ---- Progress ---------------------------------------------------------------------

TEST_F(IndexBuild, StatusSequenceOfASmallIndex) {
  ASSERT_EQ(Build(LinesOf({{"ab", Refs(2)}, {"b", Refs(1)}}, 2), 2), 0);
  std::vector<std::string> want = {
      "Retrieve information  0% finished", "Retrieve information  100% finished",
      "Creating low level 0% finished",    "Creating low level 100% finished",
      "Creating Level 1 in index",         "Index is Created Now !!!"};
  EXPECT_EQ(statuses, want);
  EXPECT_STREQ(TheLibrary().frame.status.text, "Index is Created Now !!!");
}

TEST_F(IndexBuild, StatusPercentsFollowTheWordListPosition) {
  // 500 words of 5 lines, every line 10 bytes: 2500 lines, 25000 bytes.
  std::vector<Word> words;
  for (int i = 0; i < 500; ++i) {
    std::string w = {char('a' + i / 26 % 26), char('a' + i % 26), char('a' + i / 676), 'x'};
    words.push_back({w, Refs(5, 10)});
  }
  std::sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.text < b.text; });
  std::string lines = LinesOf(words, 99);
  ASSERT_EQ(lines.size(), 25000u);
  ASSERT_EQ(Build(lines, 99), 0);
  std::vector<std::string> want = {
      // after lines 1001 and 2001 of the first pass
      "Retrieve information  0% finished", "Retrieve information  40% finished",
      "Retrieve information  80% finished", "Retrieve information  100% finished",
      // before words 200 and 400 of the leaf: after 995 and 1995 lines
      "Creating low level 0% finished", "Creating low level 39% finished",
      "Creating low level 79% finished", "Creating low level 100% finished"};
  ASSERT_GE(statuses.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + want.size()), want);
}

TEST(IndexStatusPercent, PositionAndSizeAreTakenAsFloats) {
  // Expected values worked out in single precision: the position and the
  // size each rounded to a float, then 100 x position, then the quotient.
  // Past 16 MiB the conversions round, and exact integer arithmetic (or
  // extended precision) gives the next percent in some of these cases.
  struct Case {
    int32_t position;
    int32_t size;
    int16_t percent;
  } cases[] = {
      {0, 25000, 0},
      {9950, 25000, 39},
      {25000, 25000, 100},
      {13024782, 19734519, 65},
      {78565641, 170794887, 46},
      {107385256, 137673406, 77},
      {76373111, 212147543, 36},
      {152135961, 202847954, 75},
      {5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + " of " + std::to_string(c.size));
    EXPECT_EQ(BuildStatusPercent(c.position, c.size), c.percent);
  }
}

// ---- Failures -----------------------------------------------------------------------

TEST_F(IndexBuild, FailuresReturnMinusOneAndCleanUp) {
  std::string lines = LinesOf({{"ab", Refs(2)}, {"b", Refs(1)}}, 2);
  struct Case {
    const char* what;
    int32_t openFailAt, allocFailAt;
    int32_t highest;
    const char* name;
    bool searchFileMade;
  } cases[] = {
      {"search file cannot be created", -1, -1, 2, "missing-dir/index.sch", false},
      {"count file cannot be created", 2, -1, 2, "index.sch", true},
      {"no memory for the build record", -1, 1, 2, "index.sch", true},
      {"no memory for the block buffer", -1, 2, 2, "index.sch", true},
      {"highest record beyond the bitmaps", -1, -1, 524280, "index.sch", false},
      {"highest record leaving no bitmap byte", -1, -1, -8, "index.sch", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove("index.sch");
    statuses.clear();
    WriteFile("words.srt", lines);
    int16_t h = static_cast<int16_t>(DskOpenFile("words.srt", KLEVIR_OF_READ));
    plat::Faults().open_fail_at = c.openFailAt;
    plat::Faults().alloc_fail_at = c.allocFailAt;
    EXPECT_EQ(IndCreateIndex(c.name, tables.norm, tables.clew, h, c.highest), -1);
    plat::ResetFaults();
    EXPECT_EQ(DskCloseFile(h), -1);
    EXPECT_FALSE(FileExists(kCountFileName));
    EXPECT_EQ(FileExists("index.sch"), c.searchFileMade);
    for (const std::string& s : statuses) EXPECT_EQ(s.find("Created Now"), std::string::npos);
  }
}

TEST_F(IndexBuild, WordListHandleThatIsNotOpenFails) {
  for (int16_t h : {int16_t{-1}, int16_t{2000}}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(IndCreateIndex("index.sch", tables.norm, tables.clew, h, 9), -1);
    EXPECT_FALSE(FileExists(kCountFileName));
  }
}

TEST_F(IndexBuild, EveryFailedWriteFailsTheBuild) {
  std::vector<Word> words = LongDigitWords(40, 150, 20);
  std::string lines = LinesOf(words, 99);
  int writes = 0;
  for (int k = 1; k < 1000; ++k) {
    SCOPED_TRACE(k);
    WriteFile("words.srt", lines);
    int16_t h = static_cast<int16_t>(DskOpenFile("words.srt", KLEVIR_OF_READ));
    plat::Faults().write_fail_at = k;
    int16_t result = IndCreateIndex("index.sch", tables.norm, tables.clew, h, 99);
    bool fired = plat::Faults().write_fail_at == -1;
    plat::ResetFaults();
    EXPECT_EQ(DskCloseFile(h), -1);
    EXPECT_FALSE(FileExists(kCountFileName));
    if (!fired) {
      EXPECT_EQ(result, 0);
      CheckSearchFile(ReadFile("index.sch"), words, 99);
      writes = k - 1;
      break;
    }
    EXPECT_EQ(result, -1);
  }
  EXPECT_GT(writes, 5);
}

TEST_F(IndexBuild, FullDiskFailsTheBuild) {
  std::vector<Word> words = LongDigitWords(40, 150, 20);
  std::string lines = LinesOf(words, 99);
  ASSERT_EQ(Build(lines, 99), 0);
  const int64_t needed = int64_t(file.size()) + 4 * 40;  // the search file and the counts
  for (int64_t room : {int64_t{0}, int64_t{100}, int64_t{600}, needed - 1000, needed - 1}) {
    SCOPED_TRACE(room);
    WriteFile("words.srt", lines);
    int16_t h = static_cast<int16_t>(DskOpenFile("words.srt", KLEVIR_OF_READ));
    plat::Faults().disk_bytes_left = room;
    EXPECT_EQ(IndCreateIndex("index.sch", tables.norm, tables.clew, h, 99), -1);
    plat::ResetFaults();
    EXPECT_EQ(DskCloseFile(h), -1);
    EXPECT_FALSE(FileExists(kCountFileName));
  }
}

TEST_F(IndexBuild, SearchFileBeyondTheBlockLimitFails) {
  std::vector<Word> words = LongDigitWords(40, 150, 20);
  std::string lines = LinesOf(words, 99);
  ASSERT_EQ(Build(lines, 99), 0);
  uint32_t blocks = uint32_t((file.size() - 528) / 512);
  EXPECT_EQ(Build(lines, 99, blocks), 0) << "exactly at the limit";
  EXPECT_EQ(Build(lines, 99, blocks - 1), -1);
  EXPECT_EQ(Build(lines, 99, 2), -1);
}

// Replaces the word list once the first pass is over (the same file, so
// the open handle reads the new bytes).
std::string g_replacement;
bool g_replaced = false;
void ReplaceWordListAfterFirstPass(const char* text) {
  if (!g_replaced && std::string(text) == "Creating low level 0% finished") {
    WriteFile("words.srt", g_replacement);
    g_replaced = true;
  }
}

TEST_F(IndexBuild, WordListThatChangedBetweenThePassesEndsTheLeaf) {
  // Long enough that the first pass leaves no bytes of the list's start in
  // any read buffer.
  std::vector<Word> words = LongDigitWords(1500, 30, 5);
  std::string lines = LinesOf(words, 99);
  ASSERT_GT(lines.size(), 200000u);
  // Word 700 keeps two of its five lines: the list either ends there or
  // goes on with the next word where its third line should be.
  std::vector<Word> shorter = words;
  shorter[700].refs.resize(2);
  std::vector<Word> cut(shorter.begin(), shorter.begin() + 701);
  const struct {
    const char* name;
    std::string replacement;
  } cases[] = {
      {"the list ends inside the word", LinesOf(cut, 99)},
      {"the next word follows too soon", LinesOf(shorter, 99)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_replacement = c.replacement;
    g_replaced = false;
    TheLibrary().index.probe = ReplaceWordListAfterFirstPass;
    ASSERT_EQ(Build(lines, 99), 0);
    TheLibrary().index.probe = nullptr;
    ASSERT_TRUE(g_replaced);
    // The leaf ends with word 700, its last line standing in for the lost ones.
    std::vector<Word> kept(words.begin(), words.begin() + 701);
    std::vector<Ref>& last = kept.back().refs;
    for (int i = 2; i < 5; ++i) last[i] = last[1];
    CheckSearchFile(file, kept, 99);
  }
}

TEST_F(IndexBuild, EveryFailedReadFailsTheBuildOrChangesNothing) {
  // Reads of the word list, the count file and the levels read back: one
  // that fails is never taken for the end of a file. (A read that fails
  // where the file ends anyway changes nothing.)
  std::vector<Word> words = LongDigitWords(60, 40, 30);
  std::string lines = LinesOf(words, 99);
  int failures = 0;
  bool finished = false;
  for (int k = 1; k < 1000 && !finished; ++k) {
    SCOPED_TRACE(k);
    WriteFile("words.srt", lines);
    int16_t h = static_cast<int16_t>(DskOpenFile("words.srt", KLEVIR_OF_READ));
    plat::Faults().read_fail_at = k;
    int16_t result = IndCreateIndex("index.sch", tables.norm, tables.clew, h, 99);
    finished = plat::Faults().read_fail_at != -1;  // the k-th read never came
    plat::ResetFaults();
    EXPECT_EQ(DskCloseFile(h), -1);
    EXPECT_FALSE(FileExists(kCountFileName));
    if (result == 0) {
      CheckSearchFile(ReadFile("index.sch"), words, 99);
    } else {
      EXPECT_EQ(result, -1);
      ++failures;
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(failures, 3);
}

}  // namespace
}  // namespace klevir
