// Searching: loading, index lookup, queries, navigation and bit editing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "exports/KLEVIR01.h"
#include "exports/library.h"
#include "platform/platform.h"
#include "search/lookup.h"
#include "search/navigation.h"
#include "search/query.h"
#include "search/search_state.h"
#include "search/term_stats.h"
#include "search/wildcard.h"
#include "search_index_writer.h"
#include "support/test_support.h"
#include "words/indexing.h"

namespace klevir {
namespace {

using test::IndexWord;
using test::Tables;
using test::TestIndexWriter;

// ---- Helpers ----------------------------------------------------------------

std::string Hex(const std::string& bytes, size_t from, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The end of the bytes also ends the loop, so a short file gives fewer pairs and the comparison
  // fails instead of reading past it.
  for (size_t i = from; i < from + n && i < bytes.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The tag selection a search takes: byte t is nonzero when references with tag t count. The
// default filling of 1 selects tags 0 to 127, and Area(0) selects none until single bytes are set.
struct Area {
  uint8_t bytes[128];
  explicit Area(uint8_t fill = 1) { std::memset(bytes, fill, sizeof bytes); }
};

// A loaded search file, released at the end of the scope.
struct Loaded {
  int32_t id = 0;
  int16_t handle = -1;
  int16_t status = -1;
  explicit Loaded(const std::string& fileBytes, const std::string& name = "index.srch") {
    test::WriteFile(name, fileBytes);
    // The load takes an open handle. A refused load leaves it to the caller, who closes it below;
    // after a good load nothing here closes it.
    handle = static_cast<int16_t>(DskOpenFile(name.c_str(), KLEVIR_OF_READ));
    status = BasLoadSearchFile(handle, &id);
    if (status != 0) DskCloseFile(handle);
  }
  ~Loaded() {
    // A test that destroys the id itself sets status to -1, so that it is not destroyed a second
    // time here.
    if (status == 0) BasDestroySearchFile(id);
  }
  // Needs a live id: the lookup gives null for a destroyed one, and the result is dereferenced at
  // once.
  SearchFile& sf() const { return *FindSearchFile(TheLibrary().search, id); }
};

std::vector<int32_t> Matches(int32_t id) {
  std::vector<int32_t> out;
  // BasFirstOccurMatch sets pos to the lowest set bit, and the loop then hands each position back
  // to BasNextOccurMatch as the place to go on from. The list therefore comes out ascending.
  int32_t pos = -1;
  if (BasFirstOccurMatch(id, &pos) == 0) return out;
  do out.push_back(pos);
  while (BasNextOccurMatch(id, &pos) != 0);
  return out;
}

std::vector<int32_t> Search(int32_t id, const std::string& query, const Area& area = Area()) {
  // The return value is dropped, since the bitmap tells the same. A query group counts when it is
  // closed by 0xFF, so callers put that byte behind the group.
  BasMakeSearch(id, query.c_str(), area.bytes);
  return Matches(id);
}

std::string Build(const std::vector<IndexWord>& words, int32_t highest) {
  Tables t;
  return TestIndexWriter::Build(words, highest, t.norm, t.clew);
}

// The two-word index: ab with (1, 1) and (2, 1), b with (2, 1).
std::vector<IndexWord> TwoWords() { return {{"ab", {{1, 1}, {2, 1}}}, {"b", {{2, 1}}}}; }

// Random distinct keys with references; some keys carry bytes that take
// the escape code, and many share long prefixes.
std::vector<IndexWord> RandomWords(std::mt19937& rng, size_t count, int32_t highest,
                                   size_t maxLength = 12) {
  // The distribution ends at sizeof - 2, the index of the last real letter, which keeps the
  // terminator out of the keys.
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz{|}~0123456789\xF6\xE9";
  std::uniform_int_distribution<size_t> letter(0, sizeof(alphabet) - 2);
  std::uniform_int_distribution<size_t> length(1, maxLength);
  std::uniform_int_distribution<int32_t> record(0, highest);
  std::uniform_int_distribution<int> refs(1, 6);
  std::set<std::string> keys;
  // The set drops repeats and gives the ascending order the writer needs. The loop ends only if
  // enough distinct keys exist: with maxLength 2 there are 6 + 36 = 42, so a count of 43 would
  // never be reached.
  while (keys.size() < count) {
    std::string k;
    size_t n = length(rng);
    // The first two letters come from a to f, so keys crowd into few beginnings and share
    // prefixes; the later ones use the whole alphabet, with digits and high bytes that need the
    // escape code.
    for (size_t i = 0; i < n; ++i) k += alphabet[letter(rng) % (i < 2 ? 6 : sizeof(alphabet) - 1)];
    keys.insert(k);
  }
  std::vector<IndexWord> words;
  for (const std::string& k : keys) {
    std::set<std::pair<uint32_t, uint8_t>> r;
    int n = refs(rng);
    // Up to six references with tags 1 to 3. A repeated pair collapses in the set, and the rest is
    // ordered by record and then by tag.
    for (int i = 0; i < n; ++i) r.insert({static_cast<uint32_t>(record(rng)), static_cast<uint8_t>(1 + i % 3)});
    words.push_back({k, {r.begin(), r.end()}});
  }
  return words;
}

// ---- The test writer against the format's worked example --------------------

TEST(SearchIndexWriter, TwoWordIndexHasTheDocumentedBytes) {
  std::string file = Build(TwoWords(), 2);
  // Two blocks of 512 bytes, two tables of 256 and the trailer of 16 make 1552.
  ASSERT_EQ(file.size(), 1552u);
  // The codes 1 and 2 of a and b set bits 0 and 6, which is 0x41. After the end code comes the
  // count 2 in bits 15 and 16, record 1 in bits 17 and 18 and tag 1 from bit 19, which make byte 2
  // the 0x0B.
  EXPECT_EQ(Hex(file, 512, 8), "41 00 0B 30 40 80 0C 00");
  // The same key, then the pointer from bit 15: block 1 sets that bit, the 0x80 of byte 1, while
  // its byte and bit fields are 0.
  EXPECT_EQ(Hex(file, 0, 7), "41 80 00 00 00 00 00");
  // The keys share nothing, so shareBits is 0; the count of 2 and the highest record 2 take 2 bits
  // each, and leaf and root make 2 levels.
  EXPECT_EQ(Hex(file, file.size() - 16, 10), "00 00 02 00 00 00 02 00 02 00");
  EXPECT_EQ(Hex(file, file.size() - 2, 2), "01 00");
}

// ---- Loading ------------------------------------------------------------------

TEST(SearchLoad, WithoutFileHasDefaultTablesAndNoBitmaps) {
  int32_t id = 0;
  // A handle of -1 asks for a search object without an index: it gets an id and the default
  // tables, but no levels and no bitmaps.
  ASSERT_EQ(BasLoadSearchFile(-1, &id), 0);
  ASSERT_NE(id, 0);
  SearchFile* sf = FindSearchFile(TheLibrary().search, id);
  ASSERT_NE(sf, nullptr);
  Tables t;
  EXPECT_EQ(std::memcmp(sf->index.clewTable, t.clew, 256), 0);
  EXPECT_EQ(std::memcmp(sf->index.normTable, t.norm, 256), 0);
  EXPECT_EQ(sf->result.mapBytes, 0);
  EXPECT_EQ(sf->index.levelCount, 0);
  EXPECT_EQ(sf->result.resultMap, nullptr);
  EXPECT_EQ(sf->result.groupMap, nullptr);
  BasDestroySearchFile(id);
  EXPECT_EQ(FindSearchFile(TheLibrary().search, id), nullptr);
}

TEST(SearchLoad, TablesComeFromTheFileWithNorm255Cleared) {
  Tables t;
  uint8_t norm[256], clew[256];
  std::memcpy(norm, t.norm, 256);
  std::memcpy(clew, t.clew, 256);
  norm[0xFF] = 0x7A;
  norm[0x41] = 0x41;  // capitals kept
  clew[0x2D] = 1;     // "-" a word character
  std::string file = TestIndexWriter::Build(TwoWords(), 2, norm, clew);
  Loaded l(file);
  ASSERT_EQ(l.status, 0);
  // The file was built with 0x7A here; just the loaded copy is expected to hold 0.
  norm[0xFF] = 0;
  EXPECT_EQ(std::memcmp(l.sf().index.normTable, norm, 256), 0);
  EXPECT_EQ(std::memcmp(l.sf().index.clewTable, clew, 256), 0);
  EXPECT_EQ(l.sf().result.mapBytes, 1);
  EXPECT_EQ(l.sf().result.groupMap[0], 0);
  for (SearchTerm* list : l.sf().query.termLists) EXPECT_EQ(list, nullptr);
}

TEST(SearchLoad, EmptiesTheTagTable) {
  // The tag names belong to the library, not to one search file, so a load drops them even when it
  // has no file. The literals are split because B is a hex digit and would otherwise be read into
  // the escape before it.
  IndInitTagTable("TITLE\xFF" "BODY\xFF");
  ASSERT_NE(TagTableName(TheLibrary().words.tags, 2), nullptr);
  int32_t id = 0;
  ASSERT_EQ(BasLoadSearchFile(-1, &id), 0);
  EXPECT_EQ(TagTableName(TheLibrary().words.tags, 2), nullptr);
  EXPECT_EQ(TagTableName(TheLibrary().words.tags, 3), nullptr);
  BasDestroySearchFile(id);
}

TEST(SearchLoad, RefusesFilesThatAreNotSearchFiles) {
  const std::string good = Build(TwoWords(), 2);
  // Overwrites bytes of the trailer, the last 16 bytes, from offset at. Blocks and tables stay
  // good, so a refusal can come just from the changed field.
  auto withTrailer = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    std::string f = good;
    size_t i = f.size() - 16 + at;
    for (uint8_t b : bytes) f[i++] = static_cast<char>(b);
    return f;
  };
  // The tail of tables and trailer has 528 bytes, so 527 are one too few. In the levelCount 256
  // case the low byte is 0, which is refused like a plain 0.
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"shorter than the tail", good.substr(0, 527)},
      {"one block and the tail", good.substr(512)},
      {"size not whole blocks", good + std::string(100, '\0')},
      {"shareBits 9", withTrailer(0, {9, 0})},
      {"countBits 33", withTrailer(2, {33, 0})},
      {"recordBits 33", withTrailer(6, {33, 0})},
      {"levelCount 0", withTrailer(8, {0, 0})},
      {"levelCount 256 (byte 8 alone counts)", withTrailer(8, {0, 1})},
      {"mapBytes 0", withTrailer(14, {0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile("bad.srch", c.file);
    int16_t h = static_cast<int16_t>(DskOpenFile("bad.srch", KLEVIR_OF_READ));
    ASSERT_NE(h, -1);
    // A value that a refused load must not overwrite, so the check below shows that the caller's
    // id is left alone.
    int32_t id = 12345;
    EXPECT_EQ(BasLoadSearchFile(h, &id), 1);
    EXPECT_EQ(id, 12345);
    EXPECT_EQ(DskCloseFile(h), 0);  // still open: the host closes it
  }
  // A good file without a place for the id is not loaded either.
  test::WriteFile("good.srch", good);
  int16_t h = static_cast<int16_t>(DskOpenFile("good.srch", KLEVIR_OF_READ));
  ASSERT_NE(h, -1);
  EXPECT_EQ(BasLoadSearchFile(h, nullptr), 1);
  EXPECT_EQ(DskCloseFile(h), 0);
}

TEST(SearchLoad, OutOfMemoryReturnsOneAndLeavesNothing) {
  std::string file = Build(TwoWords(), 2);
  // The first allocation (the SearchFile itself) leaves the handle open;
  // a later one closes it with the partly built SearchFile.
  for (int failAt = 1; failAt <= 3; ++failAt) {
    SCOPED_TRACE(failAt);
    test::WriteFile("oom.srch", file);
    int16_t h = static_cast<int16_t>(DskOpenFile("oom.srch", KLEVIR_OF_READ));
    // The allocation with this number fails. The faults are reset before the checks, so that these
    // run with working memory again.
    plat::Faults().alloc_fail_at = failAt;
    int32_t id = 777;
    EXPECT_EQ(BasLoadSearchFile(h, &id), 1);
    plat::ResetFaults();
    EXPECT_EQ(id, 777);
    // Closing succeeds while the handle is still open and gives -1 when the failed load has closed
    // it.
    EXPECT_EQ(DskCloseFile(h), failAt == 1 ? 0 : -1);
  }
}

TEST(SearchLoad, DestroyedAndUnknownIdsDoNothing) {
  Loaded l(Build(TwoWords(), 2));
  ASSERT_EQ(l.status, 0);
  int32_t stale = l.id;
  BasDestroySearchFile(stale);
  l.status = -1;  // already destroyed
  Loaded again(Build(TwoWords(), 2), "other.srch");
  ASSERT_EQ(again.status, 0);
  // The new file may take the same slot, yet its id must differ, or the stale id would reach it.
  EXPECT_NE(again.id, stale);
  Area area;
  // The destroyed id, zero, a negative number and the largest one must all miss. pos keeps its 9,
  // and BasSetMatchNumber answers -1 because 0 is a valid record.
  for (int32_t id : {stale, 0, -5, 0x7FFFFFFF}) {
    SCOPED_TRACE(id);
    int32_t pos = 9;
    EXPECT_EQ(BasMakeSearch(id, "ab\xFF", area.bytes), 0);
    EXPECT_EQ(BasAppendSearch(id, "ab\xFF", area.bytes), 0);
    EXPECT_EQ(BasFirstOccurMatch(id, &pos), 0);
    EXPECT_EQ(BasNextOccurMatch(id, &pos), 0);
    EXPECT_EQ(BasPrevOccurMatch(id, &pos), 0);
    EXPECT_EQ(pos, 9);
    EXPECT_EQ(BasQMatches(id), 0);
    EXPECT_EQ(BasSetMatchNumber(id, 1), -1);
    EXPECT_EQ(IntQSearchPage(id, 1), 0);
    BasSetSearchPageLow(id, 1);
    IntInsertPageAddress(id, 1);
    IntMakeEmptySearch(id, 1);
    BasPrepareDefinedSearch(id, "ab\xFF", area.bytes, 0);
    BasDestroySearchFile(id);
  }
  // The live one was not disturbed.
  EXPECT_EQ(Search(again.id, "ab\xFF"), (std::vector<int32_t>{1, 2}));
}

// A slot taken again gives an id of a new generation: the old id names
// nothing, and ids stay positive when the generation wraps.
TEST(SearchLoad, SlotsTakenAgainGiveIdsOfANewGeneration) {
  SearchState& state = TheLibrary().search;
  Loaded first(Build(TwoWords(), 2));
  ASSERT_EQ(first.status, 0);
  const int32_t stale = first.id;
  // An id holds the slot in its low bits and the generation above them.
  const uint32_t slot = uint32_t(stale) & (kSearchIdSlots - 1);
  BasDestroySearchFile(stale);
  first.status = -1;
  // The largest generation that leaves bit 31 of the id clear, so that the id stays positive.
  const uint32_t highest = (1u << (31 - kSearchIdSlotBits)) - 1;
  for (uint32_t before : {state.slots[slot].generation, highest - 1, highest}) {
    SCOPED_TRACE(before);
    state.slots[slot].generation = before;
    // Steers the next load to this slot; taken gives it back at the end of the round.
    state.nextSlot = slot;
    Loaded taken(Build(TwoWords(), 2), "taken.srch");
    ASSERT_EQ(taken.status, 0);
    EXPECT_EQ(uint32_t(taken.id) & (kSearchIdSlots - 1), slot);
    EXPECT_GT(taken.id, 0);
    // After the highest generation comes 1, not 0: generation 0 in slot 0 would make the id 0,
    // which names nothing.
    EXPECT_EQ(uint32_t(taken.id) >> kSearchIdSlotBits, before == highest ? 1u : before + 1);
    EXPECT_EQ(Search(taken.id, "ab\xFF"), (std::vector<int32_t>{1, 2}));
    if (before != highest) {  // (a wrapped generation may meet the stale id's again)
      EXPECT_EQ(BasQMatches(stale), 0);
      EXPECT_EQ(BasSetMatchNumber(stale, 1), -1);
    }
  }
}

TEST(SearchLoad, WithoutFileSearchesAndNavigationGiveNothing) {
  int32_t id = 0;
  ASSERT_EQ(BasLoadSearchFile(-1, &id), 0);
  Area area;
  int32_t pos = -1;
  EXPECT_EQ(BasMakeSearch(id, "ab\xFF", area.bytes), 0);
  EXPECT_EQ(BasFirstOccurMatch(id, &pos), 0);
  EXPECT_EQ(BasQMatches(id), 0);
  EXPECT_EQ(BasSetMatchNumber(id, 1), -1);
  IntMakeEmptySearch(id, 1);
  IntInsertPageAddress(id, 0);
  EXPECT_EQ(IntQSearchPage(id, 0), 0);
  // Query preparation works.
  BasPrepareDefinedSearch(id, "Cat,dog\xFF", area.bytes, 0);
  SearchFile* sf = FindSearchFile(TheLibrary().search, id);
  ASSERT_NE(sf->query.termLists[0], nullptr);
  // A new term goes in front of the list, so the last one, dog, is its head; Cat is normalised to
  // cat.
  EXPECT_STREQ(sf->query.termLists[0]->text, "dog");
  EXPECT_STREQ(sf->query.termLists[0]->next->text, "cat");
  BasDestroySearchFile(id);
}

// ---- Search area ---------------------------------------------------------------

TEST(SearchArea, FillsOnlyAnAreaThatStartsWithA) {
  uint8_t area[128];
  std::memset(area, 7, sizeof area);
  BasInitSearchArea(area, 1);
  for (uint8_t b : area) EXPECT_EQ(b, 7);
  // 0x41 in the first byte marks an area that is yet to be filled; with a 7 there the call above
  // changed nothing.
  area[0] = 0x41;
  BasInitSearchArea(area, 0x0301);  // the low byte counts
  for (uint8_t b : area) EXPECT_EQ(b, 1);
  BasInitSearchArea(area, 0);  // first byte is 1 now: no change
  for (uint8_t b : area) EXPECT_EQ(b, 1);
}

TEST(SearchArea, AnAreaThatSelectsNoTagMatchesNothing) {
  Loaded l(Build(TwoWords(), 2));
  ASSERT_EQ(l.status, 0);
  EXPECT_EQ(Search(l.id, "ab\xFF"), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(Search(l.id, "ab\xFF", Area(0)).empty());
  EXPECT_TRUE(Search(l.id, "a*\xFF", Area(0)).empty());
}

TEST(SearchArea, SetTagChangesOneByteAndIgnoresTagsOutside0To127) {
  // Two bytes more than an area has: tag 128 would land on the first of them, where the loop below
  // would see the 9.
  uint8_t area[130];
  std::memset(area, 0, sizeof area);
  BasSetSearchTag(area, 65, 1);
  BasSetSearchTag(area, 128, 9);
  BasSetSearchTag(area, -1, 9);
  for (int i = 0; i < 130; ++i) EXPECT_EQ(area[i], i == 65 ? 1 : 0) << i;
}

// ---- Lookup -----------------------------------------------------------------------

TEST(SearchLookup, TwoWordIndexLookupOfB) {
  Loaded l(Build(TwoWords(), 2));
  ASSERT_EQ(l.status, 0);
  SearchFile& sf = l.sf();
  std::memset(sf.query.searchArea, 1, 128);
  // References are added to the map as bits, so it has to be cleared before a lookup.
  std::memset(sf.result.groupMap, 0, sf.result.mapBytes);
  // SeekKey gives 1 for an exact hit and leaves the reader at the key's references, so
  // CollectReferences has to follow before another key is read.
  EXPECT_EQ(SeekKey(sf.index, "b"), 1);
  EXPECT_STREQ(sf.index.curKey, "b");
  EXPECT_EQ(CollectReferences(sf.index, sf.query.searchArea, sf.result.groupMap), 1);
  EXPECT_EQ(sf.result.groupMap[0], 1u << 2);
  // Once the references of b are taken the reader stands at the next key. The 0 is a plain end of
  // the keys, since LookupFailed stays false.
  EXPECT_EQ(ReadNextKey(sf.index), 0);  // the end marker
  EXPECT_FALSE(LookupFailed(sf.index));
}

// Keys found by a scan of every leaf key (FindFirstKey/FindNextKey with "*").
std::vector<std::string> AllKeys(SearchFile& sf) {
  std::vector<std::string> keys;
  if (FindFirstKey(sf.index, "*") == 0) return keys;
  do {
    keys.push_back(sf.index.curKey);
    // The reference list lies between this key and the next one and has to be passed before the
    // scan can go on.
    SkipReferences(sf.index);
  } while (FindNextKey(sf.index, "*") != 0);
  return keys;
}

class SearchLookupLarge : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed seed gives the same index in each run. Keys of up to 40 bytes fill enough blocks for
    // a level between root and leaves, which the tests need.
    std::mt19937 rng(42);
    words_ = RandomWords(rng, 6000, 900, 40);
    Tables t;
    TestIndexWriter w;
    file_ = w.Run(words_, 900, t.norm, t.clew);
    separators_ = w.leafSeparators;
    levels_ = w.levels;
    loaded_ = std::make_unique<Loaded>(file_);
    ASSERT_EQ(loaded_->status, 0);
  }
  SearchFile& sf() { return loaded_->sf(); }
  std::vector<IndexWord> words_;
  std::vector<std::string> separators_;
  std::string file_;
  uint32_t levels_ = 0;
  std::unique_ptr<Loaded> loaded_;
};

TEST_F(SearchLookupLarge, EveryKeyIsFoundWithItsReferences) {
  // With three levels the descent passes a middle one, and more than ten separators mean many
  // block borders; without these the loop would prove little.
  ASSERT_GE(levels_, 3u);
  ASSERT_GT(separators_.size(), 10u);
  std::memset(sf().query.searchArea, 1, 128);
  for (const IndexWord& w : words_) {
    SCOPED_TRACE(w.key);
    std::memset(sf().result.groupMap, 0, sf().result.mapBytes);
    ASSERT_EQ(SeekKey(sf().index, w.key.c_str()), 1);
    ASSERT_EQ(sf().index.curKey, w.key);
    ASSERT_EQ(CollectReferences(sf().index, sf().query.searchArea, sf().result.groupMap), 1);
    std::vector<uint8_t> expected(sf().result.mapBytes, 0);
    // Record r is bit r % 8 of byte r / 8: record 13 is 0x20 in byte 1.
    for (const auto& ref : w.refs) expected[ref.first / 8] |= 1u << (ref.first % 8);
    ASSERT_EQ(std::memcmp(sf().result.groupMap, expected.data(), expected.size()), 0);
  }
}

TEST_F(SearchLookupLarge, TermEqualToTheFirstKeyOfAChildBlockIsFound) {
  // The descent goes to the child before the separator; the leaf scan
  // crosses into the next block.
  for (size_t i = 1; i < separators_.size(); ++i) {
    // Separator 0 is left out: it is the first key of the index and has no child before it.
    const std::string& key = separators_[i];
    SCOPED_TRACE(key);
    ASSERT_EQ(FindFirstKey(sf().index, key.c_str()), 1);
    EXPECT_EQ(sf().index.curKey, key);
  }
}

TEST_F(SearchLookupLarge, TermsAboveBelowAndBetweenKeys) {
  const std::string first = words_.front().key;
  const std::string last = words_.back().key;
  // Below every key: lands on the first key, no match.
  EXPECT_EQ(SeekKey(sf().index, ""), first.empty() ? 1 : 0);
  // A miss leaves curKey at the first key that is not below the term, here the very first.
  EXPECT_EQ(sf().index.curKey, first);
  // Above every key: the end marker; curKey keeps the last key.
  std::string above = "\xFF\xFF";
  EXPECT_EQ(SeekKey(sf().index, above.c_str()), 0);
  EXPECT_EQ(sf().index.curKey, last);
  EXPECT_EQ(FindFirstKey(sf().index, above.c_str()), 0);
  EXPECT_FALSE(LookupFailed(sf().index));
  // Between two keys: the next key.
  for (size_t i = 0; i + 1 < words_.size(); i += 97) {
    // Byte 1 sorts below the whole alphabet of the keys, so the new text falls right behind
    // words_[i], even when the next key is an extension of it.
    std::string between = words_[i].key + std::string(1, '\x01');
    if (between >= words_[i + 1].key) continue;
    SCOPED_TRACE(between);
    EXPECT_EQ(SeekKey(sf().index, between.c_str()), 0);
    EXPECT_EQ(sf().index.curKey, words_[i + 1].key);
  }
}

TEST_F(SearchLookupLarge, ScansVisitExactlyTheKeysOfTheirRun) {
  std::vector<std::string> all;
  for (const IndexWord& w : words_) all.push_back(w.key);
  EXPECT_EQ(AllKeys(sf()), all);
  struct Case {
    // The keys begin with a to f, so the patterns that start with 0 and 0xF6 have empty runs,
    // while *z has no literal start and has to go through the whole index.
    const char* term;
  } cases[] = {{"ab*"}, {"c?d*"}, {"a*b"}, {"?"}, {"*z"}, {"0*"}, {"\xF6*"}, {"b*~*"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    std::vector<std::string> expected, got;
    for (const std::string& k : all) {
      // The expected keys come from WildcardMatch too, so this test is about where the scan starts
      // and stops, not about the matcher.
      if (WildcardMatch(c.term, k.c_str()) != 0) expected.push_back(k);
    }
    if (FindFirstKey(sf().index, c.term) != 0) {
      do {
        got.push_back(sf().index.curKey);
        SkipReferences(sf().index);
      } while (FindNextKey(sf().index, c.term) != 0);
    }
    EXPECT_EQ(got, expected);
  }
}

TEST(SearchLookup, SingleLevelIndexStartsTheLeafInBlockZero) {
  std::string file = Build(TwoWords(), 2);
  // Leaf entries hold no absolute positions, so the block can move to 0 as it is. With levelCount
  // 1 in trailer byte 8 the lookup takes block 0 for leaves instead of pointers.
  file.replace(0, 512, file.substr(512, 512));  // the leaf level in block 0
  file[file.size() - 8] = 1;                     // levelCount 1
  Loaded l(file);
  ASSERT_EQ(l.status, 0);
  EXPECT_EQ(Search(l.id, "b\xFF"), (std::vector<int32_t>{2}));
  EXPECT_EQ(Search(l.id, "ab\xFF"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Search(l.id, "*\xFF"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Search(l.id, "c\xFF"), (std::vector<int32_t>{}));
}

// Writes `value` into `bits` bits of the file from bit `at`, least
// significant bit first.
void PutBits(std::string& file, size_t at, uint32_t value, int bits) {
  for (int i = 0; i < bits; ++i, ++at) {
    char mask = static_cast<char>(1 << (at % 8));
    // Zero bits are cleared as well, so the new value fully replaces the old one.
    file[at / 8] = static_cast<char>(((value >> i) & 1) ? file[at / 8] | mask : file[at / 8] & ~mask);
  }
}

TEST(SearchLookup, PointerOutsideTheFileEndsTheLookup) {
  // The root entry of the two-word index: key ab (15 bits), then the
  // pointer: block in bits 15-44, byte in 45-54, bit in 55-57.
  struct Case {
    // The file has blocks 0 and 1, so 2 is the first number outside. The byte field has 10 bits,
    // but a block ends at byte 511. 0x10001 keeps a 1 in its low 16 bits, the block the pointer
    // had before.
    const char* name;
    size_t at;
    uint32_t value;
    int bits;
  } cases[] = {
      {"block beyond the file", 15, 2, 30},
      {"block 0, the root itself", 15, 0, 30},
      {"byte 512", 45, 512, 10},
      {"block beyond 16 bits is cut to block 1", 15, 0x10001, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = Build(TwoWords(), 2);
    PutBits(file, c.at, c.value, c.bits);
    Loaded l(file);
    ASSERT_EQ(l.status, 0);
    bool valid = c.value == 0x10001;
    EXPECT_EQ(Search(l.id, "b\xFF"), valid ? std::vector<int32_t>{2} : std::vector<int32_t>{});
    // A broken pointer and a missing key both give no matches; LookupFailed tells them apart.
    EXPECT_EQ(LookupFailed(l.sf().index), !valid);
  }
}

TEST(SearchLookup, ReferencesOutsideTheBitmapSetNoBit) {
  // Record 12 in a file whose trailer claims a bitmap of one byte.
  std::string file = Build({{"w", {{3, 1}, {12, 1}}}, {"x", {{12, 1}}}}, 15);
  // Highest 15 gives a map of 2 bytes; the trailer now says 1, so bit 12 has no place.
  file[file.size() - 2] = 1;
  Loaded l(file);
  ASSERT_EQ(l.status, 0);
  ASSERT_EQ(l.sf().result.mapBytes, 1);
  EXPECT_EQ(Search(l.id, "w\xFF"), (std::vector<int32_t>{3}));
  EXPECT_EQ(Search(l.id, "x\xFF"), (std::vector<int32_t>{}));
  // Record 12 set no bit, so the complement has all 8 bits of the one-byte map.
  EXPECT_EQ(Search(l.id, "$REV$x\xFF").size(), 8u);
}

TEST(SearchLookup, IndexWithoutKeysMatchesNothing) {
  // A root that begins with the end marker, over an empty leaf.
  Tables t;
  // Without words each level is just an end marker, yet leaf and root are both written. Highest 7
  // gives a map of 8 bits.
  std::string file = TestIndexWriter::Build({}, 7, t.norm, t.clew);
  Loaded l(file);
  ASSERT_EQ(l.status, 0);
  for (const char* q : {"*\xFF", "a\xFF", "#*z#\xFF", "$REV$a\xFF"}) {
    SCOPED_TRACE(q);
    std::vector<int32_t> got = Search(l.id, q);
    if (std::strncmp(q, "$REV$", 5) == 0) {
      EXPECT_EQ(got.size(), 8u);  // nothing hit, every bit of the complement set
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

// ---- WildcardMatch ----------------------------------------------------------------

// The algorithm transcribed without any memory of failed tries.
int NaiveMatch(const char* p, const char* t) {
  // Equality comes before the meaning of the star, so a star in the text is eaten by one in the
  // pattern for good: a* against a*b ends with b left over and fails.
  while (*p != 0 && (*p == *t || (*p == '?' && *t != 0))) {
    ++p;
    ++t;
  }
  if (*p == 0) return *t == 0;
  if (*p != '*') return 0;
  while (*p == '*') ++p;
  size_t n = std::strlen(t);
  // A ? has to take a real byte, so the tries stop before the terminator.
  if (*p == '?') {
    for (size_t i = 0; i < n; ++i) {
      if (NaiveMatch(p, t + i)) return 1;
    }
    return 0;
  }
  // Here the terminator is tried as well: when the star ends the pattern, *p is 0 and equals t[n],
  // which is how cat* matches cat.
  for (size_t i = 0; i <= n; ++i) {
    if (t[i] == *p && NaiveMatch(p, t + i)) return 1;
  }
  return 0;
}

TEST(Wildcard, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    int match;
  } cases[] = {
      {"*", "", 1},          {"*", "anything", 1},   {"", "", 1},
      {"", "a", 0},          {"?", "", 0},           {"?", "a", 1},
      {"?", "ab", 0},        {"a*b", "ab", 1},       {"a*b", "axxb", 1},
      {"a*b", "abc", 0},     {"a*b", "abab", 1},     {"cat*", "cat", 1},
      {"cat*", "cats", 1},   {"*at", "cat", 1},      {"*at", "atx", 0},
      {"c?t", "cat", 1},     {"c?t", "ct", 0},       {"*?", "", 0},
      {"*?", "x", 1},        {"a**b", "ab", 1},      {"?*?", "ab", 1},
      {"?*?", "a", 0},       {"a?", "a?", 1},        {"*.*", "a.b", 1},
      // A "*" of the text is matched by equality first and never undone.
      {"a*", "a*b", 0},      {"a*", "a*", 1},        {"*", "*x", 0},
      {"**", "**", 1},       {"a*c", "a*bc", 0},     {"a*c", "a*c", 1},
      {"*b", "*b", 1},       {"*b", "*ab", 0},       {"?b", "*b", 1},
  };
  // Both matchers have to meet the table; the random test below then uses the plain one as its
  // measure.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match);
    EXPECT_EQ(NaiveMatch(c.pattern, c.text), c.match);
  }
}

TEST(Wildcard, AgreesWithTheAlgorithmOnRandomPatterns) {
  std::mt19937 rng(7);
  const char alphabet[] = "ab*?";
  // Few letters and short texts make hits frequent. Texts take a, b and * but no ?, and both
  // pattern and text may be empty.
  std::uniform_int_distribution<int> pick(0, 3), plen(0, 9), tlen(0, 10), tpick(0, 2);
  for (int i = 0; i < 20000; ++i) {
    std::string p, t;
    for (int k = plen(rng); k > 0; --k) p += alphabet[pick(rng)];
    for (int k = tlen(rng); k > 0; --k) t += "ab*"[tpick(rng)];
    ASSERT_EQ(WildcardMatch(p.c_str(), t.c_str()), NaiveMatch(p.c_str(), t.c_str())) << p << " / " << t;
  }
}

TEST(Wildcard, ManyStarsAgainstALongRunStayFast) {
  // Exponential for the plain recursion; must answer at once here.
  std::string pattern;
  // Each of the 40 starred letters can stop at many places in the text, and as long as the text
  // has no b every combination fails.
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "*b";
  std::string text(199, 'a');
  EXPECT_EQ(WildcardMatch(pattern.c_str(), text.c_str()), 0);
  text.back() = 'b';
  EXPECT_EQ(WildcardMatch(pattern.c_str(), text.c_str()), 1);
  // Far longer than an index key, so the cost has to stay low in the text length too.
  std::string longText(30000, 'a');
  EXPECT_EQ(WildcardMatch(pattern.c_str(), longText.c_str()), 0);
}

// ---- Indexes built from records --------------------------------------------------

struct Record {
  std::string text;
  uint8_t tag;
  int32_t number;
};

// The road from records to a search file: IndSaveRecord into a word list,
// FastSort (its output checked against the lines sorted as byte strings),
// then IndCreateIndex, whose bytes are checked against the independent
// test writer.
std::string IndexOfRecords(const std::vector<Record>& records, int32_t highest) {
  Tables t;
  int16_t f = static_cast<int16_t>(DskOpenFile("words.lst", KLEVIR_OF_CREATE));
  for (const Record& r : records) {
    IndSaveRecord(t.clew, t.norm, f, r.text.c_str(), r.tag, r.number, highest);
  }
  DskCloseFile(f);
  std::string list = test::ReadFile("words.lst");
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < list.size();) {
    size_t end = list.find('\n', pos);
    // The line keeps its LF, so the sorted lines can be joined back into a file.
    lines.push_back(list.substr(pos, end + 1 - pos));
    pos = end + 1;
  }
  // Whole lines are compared. The separator 0x02 is below letters and digits, so the lines of cat
  // come before those of catalog, the order the index needs for its keys.
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& l : lines) sorted += l;
  EXPECT_EQ(FastSort("words.lst", "sorted.lst"), 0);
  EXPECT_EQ(test::ReadFile("sorted.lst"), sorted);
  int16_t in = static_cast<int16_t>(DskOpenFile("sorted.lst", KLEVIR_OF_READ));
  EXPECT_EQ(IndCreateIndex("built.srch", t.norm, t.clew, in, highest), 0);
  std::string built = test::ReadFile("built.srch");
  // The writer gets the words parsed back from the sorted list, so both builders start from the
  // same lines and any difference lies in how they lay out the index.
  EXPECT_EQ(built, TestIndexWriter::Build(test::WordsOfList(sorted), highest, t.norm, t.clew));
  // The library's own bytes are returned: tests that load them run on a library-built index, while
  // those that use Build run on the test writer's.
  return built;
}

// ---- Queries ------------------------------------------------------------------------

class QueryTest : public ::testing::Test {
 protected:
  // Record 7 has tag 130, beyond the 128 bytes of an area, so a search for cat leaves it out even
  // with all tags selected. Records 9 to 19 do not exist, and their bits show up in negated
  // groups.
  void SetUp() override {
    // highest 20: a bitmap of 3 bytes, bits 21 to 23 stand for no record.
    std::vector<Record> records = {
        {"cat dog", 1, 0},  {"Cat mouse", 1, 1}, {"catalog", 1, 2}, {"dog", 1, 3},
        {"mouse bird", 1, 4}, {"bird", 1, 5},    {"cat", 5, 6},     {"cat", 130, 7},
        {"d", 1, 8},        {"zebra", 1, 20},
    };
    loaded_ = std::make_unique<Loaded>(IndexOfRecords(records, 20));
    ASSERT_EQ(loaded_->status, 0);
    ASSERT_EQ(loaded_->sf().result.mapBytes, 3);
  }
  int32_t id() const { return loaded_->id; }
  std::unique_ptr<Loaded> loaded_;
};

// The complement over the whole map, as a negated group gives it: bits without a record are
// included.
std::vector<int32_t> AllBitsExcept(std::set<int32_t> hit, int32_t bits) {
  std::vector<int32_t> out;
  for (int32_t b = 0; b < bits; ++b) {
    if (hit.count(b) == 0) out.push_back(b);
  }
  return out;
}

TEST_F(QueryTest, Semantics) {
  using V = std::vector<int32_t>;
  // Alternatives in a group are joined and groups are intersected. #b*d# includes both bounds:
  // bird, cat, catalog and d, but not dog, which sorts after d. A range without its star or
  // closing mark, or with an empty last key, finds nothing, while an empty first key starts at the
  // beginning. Literals are split where a hex digit would follow the 0xFF escape.
  struct Case {
    const char* name;
    std::string query;
    V expected;
  } cases[] = {
      {"word", "cat\xFF", {0, 1, 6}},
      {"capitals normalised", "CAT\xFF", {0, 1, 6}},
      {"prefix", "cat*\xFF", {0, 1, 2, 6}},
      {"alternatives, spaces after comma dropped", "cat*,   dog\xFF", {0, 1, 2, 3, 6}},
      {"space before comma stays in the term", "cat ,dog\xFF", {0, 3}},
      {"conjunction", "cat\xFF" "dog\xFF", {0}},
      {"negated group", "cat\xFF$REV$mouse\xFF", {0, 6}},
      {"negation covers bits without records", "$REV$cat,d*,bird,zebra\xFF",
       {2, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 22, 23}},
      {"lower-case prefix is an ordinary group", "$rev$cat\xFF", {}},
      {"range", "#b*d#\xFF", {0, 1, 2, 4, 5, 6, 8}},
      {"range text behind the second mark ignored", "#b*c#zz\xFF", {4, 5}},
      {"range from the first key", "#*c#\xFF", {4, 5}},
      {"range with empty last key", "#b*#\xFF", {}},
      {"range without star", "#bd#\xFF", {}},
      {"range without closing mark", "#b*d\xFF", {}},
      {"failed range beside a hit", "#x*y#,cat\xFF", {0, 1, 6}},
      {"term order irrelevant", "cat,#x*y#\xFF", {0, 1, 6}},
      {"unclosed second group unused", "cat\xFF" "dog", {0, 1, 6}},
      {"empty group ends the used groups", "cat\xFF\xFF" "dog\xFF", {0, 1, 6}},
      {"sixth group ignored", "cat\xFF" "cat*\xFF" "c*\xFF" "*t\xFF" "?at\xFF" "zebra\xFF", {0, 1, 6}},
      {"question mark", "?at\xFF", {0, 1, 6}},
      {"leading wildcard", "*o*\xFF", {0, 1, 2, 3, 4}},
      {"group without hits", "cat\xFFzzz\xFF", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Area area;
    int16_t result = BasMakeSearch(id(), c.query.c_str(), area.bytes);
    EXPECT_EQ(Matches(id()), c.expected);
    // The return value is 1 when at least one bit is set, be it a bit without a record.
    EXPECT_EQ(result, c.expected.empty() ? 0 : 1);
  }
}

TEST_F(QueryTest, QueryWithoutGroupsIsNoConstraint) {
  for (const char* q : {"", "cat", "cat,dog"}) {
    SCOPED_TRACE(q);
    Area area;
    // Without a closing 0xFF there is no group, so a fresh search keeps all 24 bits of the
    // three-byte map.
    EXPECT_EQ(BasMakeSearch(id(), q, area.bytes), 1);
    EXPECT_EQ(BasQMatches(id()), 24);
    EXPECT_EQ(BasMakeSearch(id(), "dog\xFF", area.bytes), 1);
    // An append starts from the bits already there, so without a group they stay as they are.
    EXPECT_EQ(BasAppendSearch(id(), q, area.bytes), 1);
    EXPECT_EQ(Matches(id()), (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(BasMakeSearch(id(), "zzz\xFF", area.bytes), 0);
    EXPECT_EQ(BasAppendSearch(id(), q, area.bytes), 0);  // nothing left to keep
    EXPECT_EQ(BasQMatches(id()), 0);
  }
}

TEST_F(QueryTest, TagSelection) {
  // The selection filters references, not words: the same query finds records 0 and 1 under tag 1
  // and record 6 under tag 5.
  struct Case {
    const char* name;
    std::vector<int> tags;
    std::vector<int32_t> expected;
  } cases[] = {
      {"tag 1", {1}, {0, 1}},
      {"tag 5", {5}, {6}},
      {"tags 1 and 5", {1, 5}, {0, 1, 6}},
      {"tag 2: none", {2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Area area(0);
    for (int t : c.tags) BasSetSearchTag(area.bytes, static_cast<int16_t>(t), 1);
    EXPECT_EQ(Search(id(), "cat\xFF", area), c.expected);
  }
  // A negated group with an unselected tag hits what that tag would hide.
  Area only1(0);
  only1.bytes[1] = 1;
  std::vector<int32_t> got = Search(id(), "$REV$cat\xFF", only1);
  EXPECT_EQ(got, AllBitsExcept({0, 1}, 24));
}

TEST_F(QueryTest, SearchAreaIsCopied) {
  Area area(0);
  area.bytes[1] = 1;
  BasPrepareDefinedSearch(id(), "cat\xFF", area.bytes, 0);
  // Changed after the call: the query has to go on with the selection it was given.
  area.bytes[1] = 0;
  EXPECT_EQ(loaded_->sf().query.searchArea[1], 1);
}

TEST_F(QueryTest, AppendNarrows) {
  Area area;
  EXPECT_EQ(BasMakeSearch(id(), "cat*\xFF", area.bytes), 1);
  EXPECT_EQ(BasAppendSearch(id(), "$REV$catalog\xFF", area.bytes), 1);
  EXPECT_EQ(Matches(id()), (std::vector<int32_t>{0, 1, 6}));
  // mouse,dog alone selects 0, 1, 3 and 4; the append narrows the 0, 1 and 6 that were there, so 0
  // and 1 remain.
  EXPECT_EQ(BasAppendSearch(id(), "mouse,dog\xFF", area.bytes), 1);
  EXPECT_EQ(Matches(id()), (std::vector<int32_t>{0, 1}));
  // After an empty result nothing can match again.
  EXPECT_EQ(BasMakeSearch(id(), "zzz\xFF", area.bytes), 0);
  // This group alone would select every bit, which shows that an append takes bits away and adds
  // none.
  EXPECT_EQ(BasAppendSearch(id(), "$REV$zzz\xFF", area.bytes), 0);
  EXPECT_EQ(BasQMatches(id()), 0);
  // Bits set by hand are narrowed by the next append.
  IntMakeEmptySearch(id(), 0);
  IntInsertPageAddress(id(), 3);
  IntInsertPageAddress(id(), 5);
  // dog selects 0 and 3; 0 was not set before and is not added.
  EXPECT_EQ(BasAppendSearch(id(), "dog\xFF", area.bytes), 1);
  EXPECT_EQ(Matches(id()), (std::vector<int32_t>{3}));
}

TEST_F(QueryTest, OutOfMemoryWhileParsingMatchesNothing) {
  for (int failAt = 1; failAt <= 4; ++failAt) {
    SCOPED_TRACE(failAt);
    Area area;
    plat::Faults().alloc_fail_at = failAt;
    // With enough memory record 1, Cat mouse, would match this query, so the 0 comes from the
    // failed allocation. A half-parsed query is dropped as a whole, and no list stays behind.
    int16_t result = BasMakeSearch(id(), "cat,dog\xFF" "mouse\xFF", area.bytes);
    plat::ResetFaults();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(BasQMatches(id()), 0);
    for (SearchTerm* list : loaded_->sf().query.termLists) EXPECT_EQ(list, nullptr);
  }
}

// ---- Term lists ------------------------------------------------------------------------

std::vector<std::string> Terms(const SearchTerm* head) {
  std::vector<std::string> out;
  for (; head != nullptr; head = head->next) out.push_back(head->text);
  return out;
}

class TermListTest : public ::testing::Test {
 protected:
  // Parsing needs the tables but no index, so a search object without a file is enough.
  void SetUp() override { ASSERT_EQ(BasLoadSearchFile(-1, &id_), 0); }
  void TearDown() override { BasDestroySearchFile(id_); }
  SearchFile& sf() { return *FindSearchFile(TheLibrary().search, id_); }
  int32_t id_ = 0;
};

TEST_F(TermListTest, GroupsTermsAndFlags) {
  using V = std::vector<std::string>;
  // Empty terms between commas are kept, a group may be negated without having a term, and of six
  // groups five are kept. The low 16 bits of 0x10000 are zero, so it counts as not raw.
  struct Case {
    const char* name;
    std::string query;
    int keepRaw;
    std::vector<V> groups;  // heads first: the last term of each group first
    std::vector<int> rev;
  } cases[] = {
      {"order and spaces", "cat*,  dog ,x\xFF", 0, {{"x", "dog ", "cat*"}}, {0}},
      {"trailing and double comma", "a,,b,\xFF", 0, {{"", "b", "", "a"}}, {0}},
      {"negation", "$REV$Mouse\xFF" "bird\xFF", 0, {{"mouse"}, {"bird"}}, {1, 0}},
      {"negation without terms", "$REV$\xFF" "bird\xFF", 0, {{}, {"bird"}}, {1, 0}},
      {"no 0xFF", "cat", 0, {}, {}},
      {"keepRaw keeps capitals", "CaT,Dog\xFF", 1, {{"Dog", "CaT"}}, {0}},
      {"keepRaw tested in 16 bits", "CaT\xFF", 0x10000, {{"cat"}}, {0}},
      {"six groups", "a\xFF" "b\xFF" "c\xFF" "d\xFF" "e\xFF" "f\xFF", 0,
       {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t area[128] = {};
    BasPrepareDefinedSearch(id_, c.query.c_str(), area, c.keepRaw);
    for (int g = 0; g < kMaxQueryGroups; ++g) {
      SCOPED_TRACE(g);
      // Groups past the listed ones have to be empty with their flag at 0, which also shows that
      // nothing remains from the case before.
      V expected = g < static_cast<int>(c.groups.size()) ? c.groups[g] : V{};
      EXPECT_EQ(Terms(sf().query.termLists[g]), expected);
      EXPECT_EQ(sf().query.groupRev[g], g < static_cast<int>(c.rev.size()) ? c.rev[g] : 0);
    }
    // Only the host's tag selection is in the area (a sixth group is not).
    EXPECT_EQ(std::vector<uint8_t>(sf().query.searchArea, sf().query.searchArea + 128),
              std::vector<uint8_t>(area, area + 128));
  }
}

TEST_F(TermListTest, BytesTheTableDropsAreDroppedEvenRaw) {
  // A zero entry drops the byte. Raw mode skips the change to small letters but not this dropping.
  sf().index.normTable[static_cast<uint8_t>('-')] = 0;
  for (int raw : {0, 1}) {
    SCOPED_TRACE(raw);
    BasPrepareDefinedSearch(id_, "E-Mail\xFF", nullptr, raw);
    EXPECT_EQ(Terms(sf().query.termLists[0]), (std::vector<std::string>{raw ? "EMail" : "email"}));
  }
}

TEST_F(TermListTest, LongGroupIsCutTo199Bytes) {
  // 150 letters, the comma and 48 more make 199 bytes, so the second term keeps 48 of its 149
  // letters.
  std::string group(300, 'a');
  group[150] = ',';
  group += "\xFF";
  BasPrepareDefinedSearch(id_, group.c_str(), nullptr, 0);
  EXPECT_EQ(Terms(sf().query.termLists[0]), (std::vector<std::string>{std::string(48, 'a'), std::string(150, 'a')}));
  // The 199 bytes are counted after the spaces behind "," are dropped.
  std::string spaced = "a," + std::string(250, ' ') + std::string(197, 'b') + "cc\xFF";
  BasPrepareDefinedSearch(id_, spaced.c_str(), nullptr, 0);
  // The a, the comma and 197 b fill the 199 bytes, and the cc is cut; with the 250 spaces counted
  // no b would be left.
  EXPECT_EQ(Terms(sf().query.termLists[0]), (std::vector<std::string>{std::string(197, 'b'), "a"}));
}

TEST_F(TermListTest, MakeEmptySearchAndDestroyFreeTheLists) {
  Loaded l(Build(TwoWords(), 2));
  ASSERT_EQ(l.status, 0);
  BasPrepareDefinedSearch(l.id, "ab,b\xFF$REV$b\xFF", nullptr, 0);
  ASSERT_NE(l.sf().query.termLists[0], nullptr);
  // Emptying the result also drops the prepared query and resets the negation flags of its groups.
  IntMakeEmptySearch(l.id, 0);
  for (int g = 0; g < kMaxQueryGroups; ++g) {
    EXPECT_EQ(l.sf().query.termLists[g], nullptr);
    EXPECT_EQ(l.sf().query.groupRev[g], 0);
  }
}

// Counting and indexing walk the bitmap by words: maps of every length
// around the word sizes, sparse, dense and with long zero runs.
TEST(NavigationCount, AgreesWithTheBitsOnLargeMaps) {
  std::mt19937 rng(11);
  // The maps have 1, 8, 32, 33, 256, 257, 1024 and 2501 bytes, so some end with a full word and
  // others leave bytes over.
  for (int32_t highest : {7, 63, 255, 257, 2047, 2055, 8191, 20000}) {
    SCOPED_TRACE(highest);
    Loaded l(Build(TwoWords(), highest));
    ASSERT_EQ(l.status, 0);
    const int32_t bits = l.sf().result.mapBytes * 8;
    for (int round = 0; round < 12; ++round) {
      // Round 0 starts with all bits set; the others start empty and set theirs one by one.
      IntMakeEmptySearch(l.id, round == 0 ? 1 : 0);
      std::vector<int32_t> set;
      if (round == 0) {
        for (int32_t b = 0; b < bits; ++b) set.push_back(b);
      } else {
        // Outside the gaps about one bit in 1, 2, 4 and so on up to 32 is set. The gaps are the
        // middle 512 bits of each 1536.
        const uint32_t density = 1u << (round % 6);
        for (int32_t b = 0; b < bits; ++b) {
          bool gap = (b / 512) % 3 == 1;  // long runs of zero words
          if (!gap && rng() % density == 0) set.push_back(b);
        }
        for (int32_t b : set) IntInsertPageAddress(l.id, b);
      }
      ASSERT_EQ(BasQMatches(l.id), static_cast<int32_t>(set.size()));
      // Match numbers count from 1, hence n + 1. The step takes some 37 samples from a large set
      // and tests each number of a small one.
      for (size_t n = 0; n < set.size(); n += 1 + set.size() / 37) {
        ASSERT_EQ(BasSetMatchNumber(l.id, static_cast<int32_t>(n + 1)), set[n]);
      }
      ASSERT_EQ(BasSetMatchNumber(l.id, static_cast<int32_t>(set.size() + 1)), -1);
    }
  }
}

// Long reference lists, read many blocks at a time and a word at a time:
// every record whose reference has a selected tag, duplicates, tags above
// 127 and records beyond the bitmap (there are such record numbers when
// the highest record is not one below a power of two) included, for lists
// that start anywhere in a block.
TEST(SearchReferences, LongListsTakeExactlyTheSelectedRecords) {
  // 1000 takes 10 bits, enough for 1023, while the map has 1000 / 8 + 1 = 126 bytes, which is 1008
  // bits.
  const int32_t highest = 1000;  // records 1008 to 1023 fit the width but not the map
  std::mt19937 rng(5);
  for (int lead : {0, 1, 37, 300}) {
    SCOPED_TRACE(lead);
    std::vector<IndexWord> words;
    // Small entries in front move the start of the long list to different bits and blocks.
    for (int k = 0; k < lead; ++k) words.push_back({"a" + std::to_string(1000 + k), {{3, 1}}});
    IndexWord big{"b", {}};
    for (uint32_t record = 0; record < 1024; ++record) {
      // One to five references for each record make about 3000, at 18 bits each a dozen blocks or
      // more. Repeats of the same tag are kept.
      int copies = 1 + static_cast<int>(rng() % 5);
      for (int c = 0; c < copies; ++c) {
        static const uint8_t kTags[] = {1, 2, 3, 127, 200};
        big.refs.push_back({record, kTags[rng() % 5]});
      }
    }
    std::sort(big.refs.begin(), big.refs.end());
    words.push_back(big);
    words.push_back({"c", {{5, 2}}});
    Loaded l(Build(words, highest));
    ASSERT_EQ(l.status, 0);
    for (int selection = 0; selection < 4; ++selection) {
      SCOPED_TRACE(selection);
      Area area(selection == 0 ? 1 : 0);
      if (selection == 1) area.bytes[2] = 1;
      if (selection == 2) area.bytes[127] = area.bytes[3] = 1;
      if (selection == 3) area.bytes[0] = 0;  // every tag but 0, which no reference has
      if (selection == 3) std::memset(area.bytes + 1, 1, 127);
      std::set<int32_t> expected;
      for (const auto& ref : big.refs) {
        // Three conditions at once: the tag lies within the area, it is selected, and the map has
        // room for the record.
        if (ref.second < 128 && area.bytes[ref.second] != 0 && ref.first < 1008) {
          expected.insert(static_cast<int32_t>(ref.first));
        }
      }
      EXPECT_EQ(Search(l.id, "b\xFF", area), std::vector<int32_t>(expected.begin(), expected.end()));
      // The reader stands behind the list: the next key is read as usual.
      EXPECT_EQ(Search(l.id, "b,c\xFF", area).size(),
                expected.size() + (area.bytes[2] != 0 && !expected.count(5) ? 1 : 0));
      // c adds record 5 when tag 2 is selected and b has not set it already, hence the 1 in both
      // checks.
      EXPECT_EQ(Search(l.id, "#b*c#\xFF", area).size(),
                expected.size() + (area.bytes[2] != 0 && !expected.count(5) ? 1 : 0));
    }
  }
}

// Short lists set their bits one by one, long ones a map word at a time;
// lengths on both sides of the cut, with tags outside the selection and
// records past the map, give the same records either way.
TEST(SearchReferences, ListsOfEveryLengthTakeExactlyTheSelectedRecords) {
  const int32_t highest = 1000;  // records 1008 to 1023 fit the width but not the map
  std::mt19937 rng(11);
  const uint32_t lengths[] = {1, 2, 3, 7, 8, 9, 16, 30, 31, 32, 33, 34, 63, 64, 65, 200};
  std::vector<IndexWord> words;
  for (uint32_t length : lengths) {
    // Adding 1000 gives each key four digits, so text order equals length order and the keys
    // ascend as the writer needs.
    IndexWord w{"k" + std::to_string(1000 + length), {}};
    for (uint32_t k = 0; k < length; ++k) {
      static const uint8_t kTags[] = {1, 2, 3, 127, 128, 200};  // 128 and up: never selected
      w.refs.push_back({static_cast<uint32_t>(rng() % 1024), kTags[rng() % 6]});
    }
    std::sort(w.refs.begin(), w.refs.end());
    // Equal pairs are removed, so a list may be a little shorter than its length says.
    w.refs.erase(std::unique(w.refs.begin(), w.refs.end()), w.refs.end());
    words.push_back(w);
  }
  Loaded l(Build(words, highest));
  ASSERT_EQ(l.status, 0);
  for (int selection = 0; selection < 4; ++selection) {
    SCOPED_TRACE(selection);
    Area area(selection == 0 || selection == 3 ? 1 : 0);
    if (selection == 1) area.bytes[2] = 1;
    if (selection == 2) area.bytes[127] = area.bytes[3] = 1;
    if (selection == 3) area.bytes[3] = 0;  // all but one
    // The union over the words, for the scan with k* that fills one map from all the lists.
    std::set<int32_t> all;
    for (const IndexWord& w : words) {
      SCOPED_TRACE(w.key);
      std::set<int32_t> expected;
      for (const auto& ref : w.refs) {
        if (ref.second < 128 && area.bytes[ref.second] != 0 && ref.first < 1008) {
          expected.insert(static_cast<int32_t>(ref.first));
        }
      }
      all.insert(expected.begin(), expected.end());
      EXPECT_EQ(Search(l.id, w.key + "\xFF", area),
                std::vector<int32_t>(expected.begin(), expected.end()));
    }
    // Every list in one scan, one into the same map as the other.
    EXPECT_EQ(Search(l.id, "k*\xFF", area), std::vector<int32_t>(all.begin(), all.end()));
  }
}

// ---- Typed terms -----------------------------------------------------------------------

// Each term is read once into its kind and parts; the lookup, the range
// collection and the markup all take these parts.
TEST(QueryTermParse, KindsHeadsAndBounds) {
  // A term of 199 bytes is still a range and one of 200 is not: 98 letters on each side and three
  // marks make 199. The literal length is cut at 199 as well. A range splits at its first star, so
  // #b*c*d# ends at c*d, and ##b*d# closes before it has a star.
  struct Case {
    std::string text;
    QueryTerm::Kind kind;
    size_t literal;                // key head of words and patterns
    std::string low, high;         // ranges
  } cases[] = {
      {"cat", QueryTerm::kWord, 3, "", ""},
      {"", QueryTerm::kWord, 0, "", ""},
      {"ca?t*", QueryTerm::kPattern, 2, "", ""},
      {"c*a?", QueryTerm::kPattern, 1, "", ""},
      {"*", QueryTerm::kPattern, 0, "", ""},
      {std::string(250, 'a') + "*", QueryTerm::kPattern, 199, "", ""},
      {"#b*d#", QueryTerm::kRange, 0, "b", "d"},
      {"#*d#tail", QueryTerm::kRange, 0, "", "d"},
      {"#b*#", QueryTerm::kRange, 0, "b", ""},
      {"#b*c*d#", QueryTerm::kRange, 0, "b", "c*d"},
      {"#b*d", QueryTerm::kNoRange, 0, "", ""},
      {"#bd#", QueryTerm::kNoRange, 0, "", ""},
      {"##b*d#", QueryTerm::kNoRange, 0, "", ""},
      {"#", QueryTerm::kNoRange, 0, "", ""},
      {"#" + std::string(98, 'a') + "*" + std::string(98, 'a') + "#", QueryTerm::kRange, 0,
       std::string(98, 'a'), std::string(98, 'a')},
      {"#" + std::string(98, 'a') + "*" + std::string(99, 'a') + "#", QueryTerm::kNoRange, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // One byte more than the term. The 0x7F filling would show up in a bound that was left without
    // its terminator.
    std::vector<char> bounds(c.text.size() + 1, '\x7F');
    QueryTerm t = ParseQueryTerm(c.text.c_str(), bounds.data());
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.length, c.text.size());
    if (c.kind == QueryTerm::kWord || c.kind == QueryTerm::kPattern) {
      EXPECT_EQ(t.literalLength, c.literal);
    }
    if (c.kind == QueryTerm::kRange) {
      EXPECT_EQ(std::string(t.low), c.low);
      EXPECT_EQ(std::string(t.high), c.high);
      EXPECT_EQ(t.lowLength, c.low.size());
      EXPECT_EQ(t.highLength, c.high.size());
    }
  }
}

// ---- Navigation ------------------------------------------------------------------------

class NavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // highest 40: 6 bytes, 48 bits.
    loaded_ = std::make_unique<Loaded>(IndexOfRecords({{"x", 1, 40}}, 40));
    ASSERT_EQ(loaded_->status, 0);
    ASSERT_EQ(loaded_->sf().result.mapBytes, 6);
    IntMakeEmptySearch(id(), 0);
  }
  int32_t id() const { return loaded_->id; }
  std::unique_ptr<Loaded> loaded_;
};

TEST_F(NavigationTest, EmptyResult) {
  int32_t pos = 5;
  EXPECT_EQ(BasFirstOccurMatch(id(), &pos), 0);
  // A failed first step sets pos to -1, while the later steps leave it where it was when they
  // fail.
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(BasQMatches(id()), 0);
  EXPECT_EQ(BasSetMatchNumber(id(), 1), -1);
}

TEST_F(NavigationTest, RecordsThreeAndSeventeen) {
  IntInsertPageAddress(id(), 3);
  IntInsertPageAddress(id(), 17);
  int32_t pos = 0;
  EXPECT_EQ(BasFirstOccurMatch(id(), &pos), 1);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(BasNextOccurMatch(id(), &pos), 1);
  EXPECT_EQ(pos, 17);
  EXPECT_EQ(BasNextOccurMatch(id(), &pos), 0);
  EXPECT_EQ(pos, 17);
  EXPECT_EQ(BasPrevOccurMatch(id(), &pos), 1);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(BasPrevOccurMatch(id(), &pos), 0);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(BasQMatches(id()), 2);
  struct Case {
    // Match numbers start at 1; a number below that or past the count gives -1.
    int32_t n, record;
  } numbers[] = {{1, 3}, {2, 17}, {3, -1}, {0, -1}, {-4, -1}};
  for (const Case& c : numbers) EXPECT_EQ(BasSetMatchNumber(id(), c.n), c.record) << c.n;
  // With bit 3 cleared the first match moves on to 17.
  BasSetSearchPageLow(id(), 3);
  EXPECT_EQ(BasFirstOccurMatch(id(), &pos), 1);
  EXPECT_EQ(pos, 17);
}

TEST_F(NavigationTest, StartPositionsAtAndBeyondTheEnds) {
  IntInsertPageAddress(id(), 0);
  IntInsertPageAddress(id(), 47);
  // -1 is the start before bit 0, but -2 is refused. Going back, a start past the end is taken as
  // the end. Bit 524288 + 8 lies in byte 65537, which would be byte 1 in 16 bits and lead to bit 0
  // instead of 47.
  struct Case {
    const char* name;
    bool forward;
    int32_t from;
    int16_t result;
    int32_t to;
  } cases[] = {
      {"next from -1", true, -1, 1, 0},
      {"next from -2", true, -2, 0, -2},
      {"next from the last bit", true, 47, 0, 47},
      {"next from the end", true, 48, 0, 48},
      {"next from far beyond", true, 524288, 0, 524288},
      {"prev from 0", false, 0, 0, 0},
      {"prev from -1", false, -1, 0, -1},
      {"prev from the end", false, 48, 1, 47},
      {"prev from far beyond", false, 1000000, 1, 47},
      {"prev from beyond 16 bits", false, 524288 + 8, 1, 47},
      {"prev from 47", false, 47, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t pos = c.from;
    int16_t r = c.forward ? BasNextOccurMatch(id(), &pos) : BasPrevOccurMatch(id(), &pos);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(pos, c.to);
  }
}

TEST_F(NavigationTest, SingleBits) {
  IntInsertPageAddress(id(), 13);
  // The answer is the bit's mask within its byte, not 1: record 13 is bit 5 of byte 1, which is
  // 32.
  EXPECT_EQ(IntQSearchPage(id(), 13), 32);
  EXPECT_EQ(IntQSearchPage(id(), 12), 0);
  // Outside the bitmap: ignored, never wrapped onto a low byte.
  for (int32_t r : {-1, 48, 524288 + 13, 0x7FFFFFFF}) {
    SCOPED_TRACE(r);
    IntInsertPageAddress(id(), r);
    EXPECT_EQ(IntQSearchPage(id(), r), 0);
    // With its byte number cut to 16 bits, 524288 + 13 would land on bit 13. A clear that wrapped
    // like this would remove the one record the check after the loop expects.
    BasSetSearchPageLow(id(), r);
  }
  EXPECT_EQ(Matches(id()), (std::vector<int32_t>{13}));
  BasSetSearchPageLow(id(), 13);
  EXPECT_EQ(BasQMatches(id()), 0);
  // The first and the last bit of the map are bits like the others.
  for (int32_t r : {0, 47}) {
    SCOPED_TRACE(r);
    IntInsertPageAddress(id(), r);
    EXPECT_NE(IntQSearchPage(id(), r), 0);
    EXPECT_EQ(Matches(id()), (std::vector<int32_t>{r}));
    BasSetSearchPageLow(id(), r);
    EXPECT_EQ(IntQSearchPage(id(), r), 0);
    EXPECT_EQ(BasQMatches(id()), 0);
  }
}

// The count passes over runs of zero words at once: a lone bit at the
// start of a word, in a map of many words, still counts.
TEST(NavigationCount, LoneBitsInALargeMap) {
  Loaded l(IndexOfRecords({{"x", 1, 2000}}, 2000));
  ASSERT_EQ(l.status, 0);
  // 64, 256 and 1984 start a 64-bit word and 191 ends one; 2000 lies in the last of the map's 251
  // bytes.
  for (int32_t r : {0, 1, 64, 191, 256, 1000, 1984, 2000}) {
    SCOPED_TRACE(r);
    IntMakeEmptySearch(l.id, 0);
    IntInsertPageAddress(l.id, r);
    EXPECT_EQ(BasQMatches(l.id), 1);
    EXPECT_EQ(BasSetMatchNumber(l.id, 1), r);
  }
}

TEST_F(NavigationTest, MakeEmptySearchWithFillOneSetsEveryBit) {
  IntMakeEmptySearch(id(), 1);
  // The map has 48 bits, so bits 41 to 47 count too, although no record stands for them.
  EXPECT_EQ(BasQMatches(id()), 48);
  EXPECT_EQ(BasSetMatchNumber(id(), 48), 47);
  EXPECT_EQ(BasSetMatchNumber(id(), 49), -1);
  // One past the last bit, from where a walk backwards reaches the whole map.
  int32_t pos = 48;
  EXPECT_EQ(BasPrevOccurMatch(id(), &pos), 1);
  EXPECT_EQ(pos, 47);
}

TEST_F(NavigationTest, WalksAgreeWithTheBitsOnRandomMaps) {
  std::mt19937 rng(3);
  SearchFile& sf = loaded_->sf();
  for (int round = 0; round < 200; ++round) {
    std::vector<int32_t> set;
    for (int32_t b = 0; b < 48; ++b) {
      // The share of set bits goes from one half down to one sixth. Each bit is then set or
      // cleared straight in the map, so nothing of the round before is left.
      bool on = rng() % (round % 5 + 2) == 0;
      if (on) set.push_back(b);
      if (on) sf.result.resultMap[b / 8] |= 1u << (b % 8); else sf.result.resultMap[b / 8] &= ~(1u << (b % 8));
    }
    ASSERT_EQ(Matches(id()), set);
    ASSERT_EQ(BasQMatches(id()), static_cast<int32_t>(set.size()));
    std::vector<int32_t> backwards;
    int32_t pos = 48;
    while (BasPrevOccurMatch(id(), &pos) != 0) backwards.push_back(pos);
    std::reverse(backwards.begin(), backwards.end());
    ASSERT_EQ(backwards, set);
    for (size_t n = 0; n < set.size(); ++n) ASSERT_EQ(BasSetMatchNumber(id(), static_cast<int32_t>(n + 1)), set[n]);
  }
}

// ---- The whole road against a brute-force evaluation -------------------------------

// Plain glob matching by dynamic programming ("?" one byte, "*" any run);
// the same as WildcardMatch for texts without "*".
bool Glob(const std::string& p, const std::string& t) {
  // m[i][j] tells whether the pattern from i matches the text from j. The table is filled from the
  // ends, so the entries a step needs are already there, and a cell that is not written means no
  // match.
  std::vector<std::vector<char>> m(p.size() + 1, std::vector<char>(t.size() + 1, 0));
  m[p.size()][t.size()] = 1;
  for (size_t i = p.size(); i-- > 0;) {
    for (size_t j = t.size() + 1; j-- > 0;) {
      if (p[i] == '*') {
        // A star either ends here, with i + 1, or takes one more byte, with j + 1.
        m[i][j] = m[i + 1][j] || (j < t.size() && m[i][j + 1]);
      } else if (j < t.size() && (p[i] == '?' || p[i] == t[j])) {
        m[i][j] = m[i + 1][j + 1];
      }
    }
  }
  return m[0][0] != 0;
}

class WholeRoad : public ::testing::Test {
 protected:
  static constexpr int32_t kHighest = 3004;  // bits 3005 to 3007 stand for no record
  // 376 bytes make 3008 bits, 3 more than there are record numbers.
  static constexpr int32_t kBits = (kHighest / 8 + 1) * 8;

  void SetUp() override {
    std::mt19937 rng(2026);
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789\xF6";
    std::set<std::string> vocab;
    while (vocab.size() < 400) {
      std::string w;
      size_t n = 1 + rng() % 9;
      // Words start with a to h, so prefixes and ranges find several words at once.
      for (size_t i = 0; i < n; ++i) w += letters[rng() % (i == 0 ? 8 : letters.size())];
      vocab.insert(w);
    }
    vocab_.assign(vocab.begin(), vocab.end());
    std::vector<Record> records;
    const uint8_t tags[] = {1, 2, 130};
    // Steps of 1 or 2 leave out some records, and a record may be saved twice, perhaps with
    // another tag.
    for (int32_t r = 0; r <= kHighest; r += 1 + static_cast<int32_t>(rng() % 2)) {
      for (int call = 0, calls = 1 + static_cast<int>(rng() % 2); call < calls; ++call) {
        uint8_t tag = tags[rng() % 3];
        std::string text;
        for (int k = 0, n = 1 + static_cast<int>(rng() % 6); k < n; ++k) {
          // Squaring a value from 0 to 0.999 favours the front of the vocabulary: 0.5 gives 0.25
          // and so index 100 of 400. Those words get long reference lists and the others short
          // ones. The highest index is 399, still inside the vocabulary.
          std::string w = vocab_[static_cast<size_t>(std::pow(rng() % 1000 / 1000.0, 2) * vocab_.size())];
          // Noted before the word is given capitals, so refs_ holds the normalised form that the
          // index is expected to have.
          refs_[w].insert({r, tag});
          if (rng() % 4 == 0) {
            for (char& c : w) {
              if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
              if (c == '\xF6') c = '\xD6';
            }
          }
          text += w + (rng() % 3 == 0 ? ", " : " ");
        }
        records.push_back({text, tag, r});
      }
    }
    loaded_ = std::make_unique<Loaded>(IndexOfRecords(records, kHighest));
    ASSERT_EQ(loaded_->status, 0);
    ASSERT_EQ(loaded_->sf().result.mapBytes * 8, kBits);
  }

  std::string RandomTerm(std::mt19937& rng) const {
    const std::string& w = vocab_[rng() % vocab_.size()];
    switch (rng() % 8) {
      case 0:
      case 1:
        return w;
      case 2:
        return w.substr(0, 1 + rng() % w.size()) + "*";
      case 3:
        return "*" + w.substr(rng() % w.size());
      case 4: {
        std::string t = w;
        t[rng() % t.size()] = '?';
        return t;
      }
      case 5: {
        std::string a = vocab_[rng() % vocab_.size()], b = vocab_[rng() % vocab_.size()];
        // Puts the words in order, but each bound is then cut to a prefix of its own: abc and abd
        // may become abc and a, a range that holds nothing. The search has to agree with the brute
        // force on that too.
        if (b < a) std::swap(a, b);
        return "#" + a.substr(0, 1 + rng() % a.size()) + "*" + b.substr(0, 1 + rng() % b.size()) + "#";
      }
      case 6:
        return w + "x9";  // mostly not a key
      default:
        // The star stands between two letters, so a word of one letter, a, gives a*a, which does
        // not match a itself.
        return w.substr(0, 1) + "*" + w.substr(w.size() - 1);
    }
  }

  // The bits one group selects, by brute force over the records' words.
  std::vector<char> GroupBits(const std::vector<std::string>& terms, bool negated,
                              const uint8_t* area) const {
    std::vector<char> bits(kBits, 0);
    for (const std::string& term : terms) {
      for (const auto& [word, refs] : refs_) {
        bool selected;
        if (term[0] == '#') {
          size_t star = term.find('*'), close = term.find('#', 1);
          // Both bounds belong to the range. In #b*d# the star is at 2 and the closing mark at 4,
          // which gives b and d.
          selected = word >= term.substr(1, star - 1) && word <= term.substr(star + 1, close - star - 1);
        } else {
          selected = Glob(term, word);
        }
        if (!selected) continue;
        for (const auto& [record, tag] : refs) {
          // Tag 130 lies outside the area and must not be used as an index there, so the range is
          // tested first.
          if (tag < 128 && area[tag] != 0) bits[record] = 1;
        }
      }
    }
    if (negated) {
      // All bits turn over, those without a record included, as in the map of the search.
      for (char& b : bits) b = !b;
    }
    return bits;
  }

  std::vector<std::string> vocab_;
  std::map<std::string, std::set<std::pair<int32_t, uint8_t>>> refs_;
  std::unique_ptr<Loaded> loaded_;
};

TEST_F(WholeRoad, RandomQueriesEqualBruteForce) {
  std::mt19937 rng(99);
  bool sawEmpty = false, sawSome = false;
  for (int round = 0; round < 300; ++round) {
    Area area(0);
    // Tag 1 is on in about three of four rounds and tag 2 in half of them, so now and then none is
    // selected.
    area.bytes[1] = 1;
    if (rng() % 2) area.bytes[2] = 1;
    if (rng() % 4 == 0) area.bytes[1] = 0;
    std::vector<char> expected(kBits, 1);
    // Each fifth round appends: the expected bits then start from the last result instead of from
    // all ones.
    bool append = round % 5 == 4;
    if (append) {
      std::vector<int32_t> before = Matches(loaded_->id);
      std::fill(expected.begin(), expected.end(), 0);
      for (int32_t b : before) expected[b] = 1;
    }
    std::string query;
    int groups = 1 + static_cast<int>(rng() % 3);
    for (int g = 0; g < groups; ++g) {
      bool negated = rng() % 4 == 0;
      std::vector<std::string> terms;
      for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) terms.push_back(RandomTerm(rng));
      if (negated) query += "$REV$";
      // Blanks after a comma are dropped by the parser, so both separators mean the same.
      for (size_t k = 0; k < terms.size(); ++k) query += (k ? (rng() % 2 ? ", " : ",") : "") + terms[k];
      query += "\xFF";
      std::vector<char> bits = GroupBits(terms, negated, area.bytes);
      // Groups are intersected, which for values of 0 and 1 is a plain bitwise and.
      for (int32_t b = 0; b < kBits; ++b) expected[b] &= bits[b];
    }
    SCOPED_TRACE(query);
    int16_t result = append ? BasAppendSearch(loaded_->id, query.c_str(), area.bytes)
                            : BasMakeSearch(loaded_->id, query.c_str(), area.bytes);
    std::vector<int32_t> want;
    for (int32_t b = 0; b < kBits; ++b) {
      if (expected[b]) want.push_back(b);
    }
    ASSERT_EQ(Matches(loaded_->id), want);
    ASSERT_EQ(result, want.empty() ? 0 : 1);
    (want.empty() ? sawEmpty : sawSome) = true;
  }
  EXPECT_TRUE(sawEmpty && sawSome);  // the queries are neither all hits nor all misses
}

// ---- Damaged files ------------------------------------------------------------------------

TEST(DamagedSearchFile, TruncatedAndBitFlippedFilesNeverCrash) {
  std::mt19937 rng(5);
  std::vector<IndexWord> words = RandomWords(rng, 3000, 2000, 30);
  const std::string good = Build(words, 2000);
  // Two tables of 256 bytes and the trailer of 16.
  const size_t tail = 528;
  const size_t blocks = (good.size() - tail) / 512;
  const char* queries[] = {"*\xFF", "a*\xFF", "#a*c#\xFF", "?b*\xFF", "$REV$b*\xFF",
                           "zz\xFF", "\xF6*\xFF", "0*,1*\xFF*\xFF"};
  // A damaged file may be refused. If it is loaded, the searches may find anything, but the return
  // value and the count have to agree.
  auto run = [&](const std::string& file) {
    Loaded l(file, "damaged.srch");
    if (l.status != 0) return;
    Area area;
    for (const char* q : queries) {
      int16_t r = BasMakeSearch(l.id, q, area.bytes);
      int32_t n = BasQMatches(l.id);
      ASSERT_EQ(r, n > 0 ? 1 : 0);
    }
    for (size_t i = 0; i < words.size(); i += 151) Search(l.id, words[i].key + "\xFF");
  };
  // Whole blocks cut out of the middle and the end (the tail kept).
  for (size_t keep = 1; keep < blocks; keep += 3) {
    SCOPED_TRACE(keep);
    // The tail still describes the whole index, so pointers now lead past the blocks that are
    // left.
    run(good.substr(0, keep * 512) + good.substr(good.size() - tail));
  }
  // Bits flipped in the blocks, in the trailer, and runs of garbage.
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string f = good;
    int flips = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < flips; ++k) {
      size_t at = rng() % (blocks * 512);
      // Damage in the root can reach each lookup, while a block picked at random may be read by
      // few of them.
      if (round % 3 == 0) at = rng() % 1024;  // the root and the first leaf block
      f[at] = static_cast<char>(f[at] ^ (1 << (rng() % 8)));
    }
    if (round % 10 == 0) {
      // 64 less, so that the run of garbage stays within the blocks.
      size_t at = rng() % (blocks * 512 - 64);
      for (int k = 0; k < 64; ++k) f[at + k] = static_cast<char>(rng());
    }
    // Adds damage to the trailer, whose fields give the widths and the level count for the whole
    // index.
    if (round % 7 == 0) f[f.size() - 16 + rng() % 16] ^= static_cast<char>(1 << (rng() % 8));
    run(f);
  }
}

TEST(DamagedSearchFile, AReferenceListPastTheLastBlockEndsTheLookup) {
  // The last key's reference count raised to its field's highest value:
  // its list would run past the index's last block. The key before it
  // keeps its references.
  Tables t;
  std::vector<IndexWord> words = {{"a", {}}, {"b", {{5, 1}}}};
  for (uint32_t r = 0; r < 300; ++r) words[0].refs.push_back({r, 1});
  TestIndexWriter w;
  std::string file = w.Run(words, 400, t.norm, t.clew);
  // The leaf level from block 1: "a" (one code and the end code), its count
  // and references, then "b" and its count.
  uint64_t bit = w.shareBits + 10 + w.countBits + 300 * (w.recordBits + 8) + w.shareBits + 10;
  // 300 and 400 take 9 bits each, so a reference has 17 bits. The filled count is 511, which asks
  // for 8687 bits where about 3000 are left in the two leaf blocks.
  for (uint32_t k = 0; k < w.countBits; ++k, ++bit) {
    file[512 + bit / 8] = static_cast<char>(file[512 + bit / 8] | (1 << (bit % 8)));
  }
  Loaded l(file);
  ASSERT_EQ(l.status, 0);
  EXPECT_EQ(Search(l.id, "a\xFF").size(), 300u);
  EXPECT_TRUE(Search(l.id, "b\xFF").empty());
  EXPECT_TRUE(LookupFailed(l.sf().index));
  // The term frequencies say so too, for a word, a pattern and a range.
  Area area;
  std::vector<TermPosting> postings;
  for (const char* term : {"b", "b*", "#b*b#"}) {
    SCOPED_TRACE(term);
    // A false return tells a broken lookup from a term that just has no records.
    EXPECT_FALSE(TermOccurrences(l.sf().index, area.bytes, term, &postings));
  }
  // These terms do not need the list of b, so the damage does not touch them.
  for (const char* term : {"a", "#a*a#"}) {
    SCOPED_TRACE(term);
    EXPECT_TRUE(TermOccurrences(l.sf().index, area.bytes, term, &postings));
    EXPECT_EQ(postings.size(), 300u);
  }
}

// Occurrences per record under every key a term selects: a record's
// references under one key are counted together, the lists of several keys
// are summed record by record, and tags the area leaves out do not count.
TEST(TermOccurrences, WordsPatternsAndRangesCountEachRecordOnce) {
  Tables t;
  std::string file = TestIndexWriter::Build(
      {{"word", {{3, 1}, {5, 1}, {5, 1}, {7, 1}}},
       {"work", {{1, 1}, {1, 1}, {3, 1}, {5, 2}}},
       {"worm", {{9, 1}, {0, 1}, {9, 1}}},  // out of record order: counted all the same
       {"zebra", {{2, 1}, {4, 200}}}},  // tag 200 lies outside every area
      20, t.norm, t.clew);
  Loaded l(file);
  ASSERT_EQ(l.status, 0);
  Area all;
  Area noTwo;
  noTwo.bytes[2] = 0;
  using P = std::vector<std::pair<uint32_t, uint32_t>>;
  // Record 5 under wor* has two references from word and one from work with tag 2: 3 with all
  // tags, 2 without tag 2. The postings come in record order even for worm, whose list is not.
  const struct {
    const char* term;
    const Area& area;
    P expected;  // (record, occurrences)
  } cases[] = {
      {"work", all, {{1, 2}, {3, 1}, {5, 1}}},
      {"work", noTwo, {{1, 2}, {3, 1}}},
      {"worm", all, {{0, 1}, {9, 2}}},
      {"wor*", all, {{0, 1}, {1, 2}, {3, 2}, {5, 3}, {7, 1}, {9, 2}}},
      {"wor*", noTwo, {{0, 1}, {1, 2}, {3, 2}, {5, 2}, {7, 1}, {9, 2}}},
      {"#word*work#", all, {{1, 2}, {3, 2}, {5, 3}, {7, 1}}},
      {"zebra", all, {{2, 1}}},
      {"wax", all, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    std::vector<TermPosting> postings;
    // True for wax as well: finding nothing is no failure.
    ASSERT_TRUE(TermOccurrences(l.sf().index, c.area.bytes, c.term, &postings));
    P got;
    for (const TermPosting& p : postings) got.emplace_back(p.record, p.occurrences);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(DamagedSearchFile, OverlongKeyEndsTheLookup) {
  // A leaf key of 250 codes: the lookup stops, nothing matches.
  Tables t;
  // With a single key shareBits is 0, so the codes begin at bit 0 of the leaf, and the code with
  // index n at bit 5 * n.
  std::string file = TestIndexWriter::Build({{std::string(199, 'a'), {{1, 1}}}}, 7, t.norm, t.clew);
  // Replace the leaf's end code after 199 "a" by further "a" codes: the
  // key's codes start at bit 0 of block 1 (shareBits 0), 5 bits each.
  for (size_t bit = 199 * 5; bit < 260 * 5; ++bit) {
    // k is the place within a 5-bit code. Code 1 has just bit 0, so the other four are cleared.
    // This starts at bits 995 to 999, where the end code was, and so the key runs on.
    size_t k = bit % 5;
    size_t byte = 512 + bit / 8;
    bool one = ((1u >> k) & 1) != 0;  // code 1 = "a"
    if (one) file[byte] = static_cast<char>(file[byte] | (1 << (bit % 8)));
    else file[byte] = static_cast<char>(file[byte] & ~(1 << (bit % 8)));
  }
  Loaded l(file);
  ASSERT_EQ(l.status, 0);
  EXPECT_TRUE(Search(l.id, "a*\xFF").empty());
  EXPECT_TRUE(LookupFailed(l.sf().index));
  Area area;
  std::vector<TermPosting> postings;
  // The broken key is reported here as well, not taken for a term without hits.
  EXPECT_FALSE(TermOccurrences(l.sf().index, area.bytes, "a*", &postings));
}

// The lookup's key limit, at the byte: a leaf key of 199 bytes is read and
// the scan goes on behind it; one of 200 bytes ends the lookup (the key
// buffers hold 200 bytes with the terminator).
TEST(DamagedSearchFile, LeafKeyLimitIs199Bytes) {
  Tables t;
  for (size_t length : {198u, 199u, 200u, 201u}) {
    SCOPED_TRACE(length);
    // The lengths 200 and 201 go past what Build asks for on purpose. The three entries fit in one
    // leaf block, so the root names just a, and the long key is met in the leaf scan.
    const std::string longKey(length, 'k');
    std::string file = TestIndexWriter::Build(
        {{"a", {{1, 1}}}, {longKey, {{2, 1}}}, {"z", {{3, 1}}}}, 7, t.norm, t.clew);
    Loaded l(file);
    ASSERT_EQ(l.status, 0);
    // A key that cannot be read ends the scan, so z behind it is lost too, while a in front of it
    // is still found.
    const bool fits = length <= kMaxIndexKeyBytes;
    EXPECT_EQ(Search(l.id, "a\xFF"), (std::vector<int32_t>{1}));
    EXPECT_EQ(Search(l.id, "z\xFF"), fits ? std::vector<int32_t>{3} : std::vector<int32_t>{});
    EXPECT_EQ(LookupFailed(l.sf().index), !fits);
    EXPECT_EQ(Search(l.id, "k*\xFF"), fits ? std::vector<int32_t>{2} : std::vector<int32_t>{});
    EXPECT_EQ(Search(l.id, "#b*y#\xFF"), fits ? std::vector<int32_t>{2} : std::vector<int32_t>{});
  }
}

}  // namespace
}  // namespace klevir
