// The external sort engine: options, tables, the reader's rules, batches,
// merges, unique and count output, comparison and the in-memory sort, the
// run's files and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "exports/library.h"
#include "frame/files.h"
#include "frame/status.h"
#include "platform/platform.h"
#include "sort/sort_engine.h"
#include "sort/sort_streams.h"
#include "support/test_support.h"

namespace klevir::sort {
namespace {

using test::FileExists;
using test::ListDir;
using test::ReadFile;
using test::WriteFile;

// Global because the observer is a plain function that receives nothing but the text. SetUp
// empties it for each fixture test; a test that checks the exact list after a second run clears it
// again itself.
std::vector<std::string> g_messages;
// push_back builds a std::string from the text, so the recorded messages stay valid whatever the
// sender does with its buffer afterwards.
void Record(const char* text) { g_messages.push_back(text); }

// The result code of the exports: 0 for success, 1 for any failure.
int Code(Outcome s) { return s == Outcome::kOk ? 0 : 1; }

// The library's sort state: the exports' runs and the tests' direct calls
// report to the same observer.
SortState& State() { return TheLibrary().sort; }
StatusLine& Line() { return TheLibrary().frame.status; }

// The engine of a test's direct calls of the engine's parts (made by the
// fixture for each test).
Engine* g_engine = nullptr;
Engine& TheEngine() { return *g_engine; }

// Parses into the test engine's settings.
bool Parse(int argc, const char* const* argv, int* result) {
  // Starting from kOk keeps *result defined even when the parser goes on without setting an
  // outcome. The tests look at the result mainly when Parse returns false.
  Outcome r = Outcome::kOk;
  // The settings land in the fixture's engine, so Parse may be called only between the fixture's
  // SetUp and TearDown, while g_engine points to an engine.
  bool goes_on = ParseSortArguments(State(), Line(), argc, argv, &TheEngine().settings, &r);
  *result = Code(r);
  return goes_on;
}
// Reads the settings that Parse left in the test engine, so Parse has to come first. A caller that
// goes on after a 0 hands the work areas back with ReleaseWorkAreas.
int SetUpEngine() { return Code(SortSetup(TheEngine())); }

// Every test starts with no faults planned and records the messages.
class SortTest : public ::testing::Test {
 protected:
  // The fault plan and the observer live outside the engine and would carry over from one test to
  // the next, so they are put into a known state here before the engine is made.
  void SetUp() override {
    plat::ResetFaults();
    g_messages.clear();
    State().observer = Record;
    g_engine = new Engine;
    // Default settings give a test that fills in engine fields by hand a defined starting point,
    // without a parse.
    InitEngine(*g_engine, State(), Line(), SortSettings{});
  }
  // The library's sort state outlives the test, so its observer is unhooked here; otherwise later
  // sorts would still append to g_messages. Planned faults are dropped too, so that they cannot
  // hit the next test's file calls.
  void TearDown() override {
    delete g_engine;
    g_engine = nullptr;
    State().observer = nullptr;
    plat::ResetFaults();
  }

  // Runs a whole sort as the command would: "fs" stands in the program's place and a null pointer
  // closes the array without being counted. Run({"in.txt", "out.txt"}) builds four entries and
  // passes a count of 3. The pointers borrow from args, which lives until the call returns.
  static int Run(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"fs"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return Code(FastSortMain(State(), Line(), static_cast<int>(argv.size()) - 1, argv.data()));
  }
  // As Run, on the test engine, which keeps what the run left.
  static int RunOnEngine(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"fs"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    int result = 0;
    // A parse that ends the run, for usage or for an error, has its code returned and the engine
    // is not started.
    if (!Parse(static_cast<int>(argv.size()), argv.data(), &result)) return result;
    // The settings are copied out first because InitEngine then works on the very engine that
    // holds them. Unlike Run, this leaves the engine reachable, so a test can look at its temp
    // entries afterwards.
    SortSettings settings = TheEngine().settings;
    InitEngine(TheEngine(), State(), Line(), settings);
    return Code(RunSortEngine(TheEngine()));
  }
  static std::string Status() { return Line().text; }
  // Picks the names of the form fs, four characters, .tmp: 2 + 4 + 4 = 10 characters. The middle
  // four are not checked to be digits. Names such as target.tmp also have ten characters but fail
  // on the first two.
  static std::vector<std::string> TempFiles() {
    std::vector<std::string> names;
    for (const std::string& n : ListDir()) {
      if (n.size() == 10 && n.compare(0, 2, "fs") == 0 && n.compare(6, 4, ".tmp") == 0)
        names.push_back(n);
    }
    return names;
  }
};

// Every line gets its own line end, the last one included, so an empty list gives an empty string
// and a list holding one empty string gives a bare line end.
std::string CrLf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// Builds the complete statistics line, so a test that compares with it pins down all five figures
// at once; others compare just a prefix or a suffix of the status.
std::string StatsLine(int b1, int b2, int len, int depth, int lookahead) {
  char line[200];
  std::snprintf(line, sizeof line,
                "Batches1: %d. Batches2: %d. Max-len: %d. Max-depth: %d. Lookahead: %d.", b1, b2,
                len, depth, lookahead);
  return line;
}

// ---- Options ---------------------------------------------------------------

struct ParseCase {
  std::vector<std::string> args;
  bool goes_on;
  // Compared only when the run does not go on, like the message.
  int result;
  // Expected settings after the parse, checked for failing rows too: letters handled before a bad
  // one keep their effect, so "/ux" leaves unique at 1 although x is refused.
  int in_place, reverse, unique, count;
  const char* message;  // the last status line when the run does not go on
};

// The plain-byte copy takes at most min(n, room) bytes, stops before a line
// end or an unusual byte, and never looks at the byte behind the n it was
// given (in the merge that is a stale byte of the read buffer).
TEST(PlainBytes, CopyStopsAtTheStopByteAndAtBothLimits) {
  const struct {
    // The string's own terminator is copied into the source buffer as well, so the bytes behind n
    // are real memory holding a value that would show up if it were used.
    const char* src;  // its first n bytes are given; the rest must not count
    uint32_t n, room;
    uint32_t copied;
  } cases[] = {
      {"abcdeX", 5, 6, 5}, {"abcdeX", 5, 5, 5}, {"abcdeX", 5, 4, 4},
      {"abcdefghX", 8, 9, 8}, {"abcdefghijklmnopX", 16, 17, 16}, {"abcdefghijklmnopX", 16, 40, 16},
      {"abc\ndefX", 8, 9, 3}, {"abcdefg\rX", 9, 10, 7}, {"ab\x1A" "cdefghijX", 11, 12, 2},
      {"", 0, 1, 0}, {"Xyz", 0, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.src, c.n) + " n " + std::to_string(c.n) + " room " + std::to_string(c.room));
    std::vector<uint8_t> src(c.src, c.src + std::strlen(c.src) + 1);
    // Sixteen guard bytes follow the room. The loop below checks from room on and not from the
    // copied count, so the copy may overwrite bytes between the two: in the row with n 8, room 9
    // and 3 copied, positions 3 to 8 may hold anything.
    std::vector<char> dst(c.room + 16, '#');
    EXPECT_EQ(CopyPlainBytes(src.data(), c.n, dst.data(), c.room), c.copied);
    EXPECT_EQ(std::string(dst.data(), c.copied), std::string(c.src, c.copied));
    for (size_t i = c.room; i < dst.size(); ++i) ASSERT_EQ(dst[i], '#') << i;  // nothing past room
  }
}

// The rows fix these rules: /c switches on unique as well as count, a lone "/" or "-" is an option
// without letters and changes nothing, and letters are case sensitive. A name that begins with "-"
// is read as an option, so "-data.txt" fails on its d, and a fourth name is an unrecognized
// parameter.
TEST_F(SortTest, ParsesOptionLettersAndNames) {
  const ParseCase cases[] = {
      {{"a", "b", "/ur"}, true, 0, 0, 1, 1, 0, nullptr},
      {{"a", "b", "/c"}, true, 0, 0, 0, 1, 1, nullptr},
      {{"-i", "a", "b"}, true, 0, 1, 0, 0, 0, nullptr},
      {{"a", "/iu", "b", "/", "-"}, true, 0, 1, 0, 1, 0, nullptr},
      {{"a", "b", "/s"}, false, 1, 0, 0, 0, 0, "Error: Unrecognized option: s"},
      {{"a", "b", "/I"}, false, 1, 0, 0, 0, 0, "Error: Unrecognized option: I"},
      {{"a", "b", "/ux"}, false, 1, 0, 0, 1, 0, "Error: Unrecognized option: x"},
      {{"-data.txt", "b", "c"}, false, 1, 0, 0, 0, 0, "Error: Unrecognized option: d"},
      {{"a", "b", "t", "d"}, false, 1, 0, 0, 0, 0, "Error: Unrecognized parameter: d"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    std::vector<const char*> argv{"fs"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    // A value that Code cannot return, so a result left over from before the call would be
    // noticed.
    int result = -7;
    bool goes_on = Parse(static_cast<int>(argv.size()), argv.data(), &result);
    const SortSettings& s = TheEngine().settings;
    EXPECT_EQ(goes_on, c.goes_on);
    if (!goes_on) {
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(Status(), c.message);
    }
    EXPECT_EQ(s.in_place, c.in_place);
    EXPECT_EQ(s.reverse, c.reverse);
    EXPECT_EQ(s.unique, c.unique);
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(g_messages.front(), "FASTSORT  -  version 3.00 ");
  }
  // An option may stand between the names; the names alone decide their roles by order: input,
  // output, then table.
  std::vector<const char*> argv{"fs", "in.txt", "/u", "out.txt", "tab.bin"};
  int result = 0;
  ASSERT_TRUE(Parse(5, argv.data(), &result));
  EXPECT_STREQ(TheEngine().settings.input, "in.txt");
  EXPECT_STREQ(TheEngine().settings.output, "out.txt");
  EXPECT_STREQ(TheEngine().settings.table, "tab.bin");
}

// Both parses write into the same settings, so the second one has to reset the flags and the table
// name that the first one set.
TEST_F(SortTest, FlagsAndNamesDoNotOutliveTheirRun) {
  const char* first[] = {"fs", "a", "b", "t", "/icru"};
  const char* second[] = {"fs", "c", "d"};
  int result = 0;
  ASSERT_TRUE(Parse(5, first, &result));
  ASSERT_TRUE(Parse(3, second, &result));
  const SortSettings& s = TheEngine().settings;
  // The flags are 0 or 1 here, so a sum of 0 shows in one check that all four are off.
  EXPECT_EQ(s.in_place + s.count + s.reverse + s.unique, 0);
  EXPECT_STREQ(s.table, "");
}

TEST_F(SortTest, UsageTextsAndResults) {
  const std::string syntax =
      "\nThe expected syntax is:\n\n   fastsort <in_file> <out_file> [<sorttable_file>] "
      "[<Option>]*\n\nThe following options are available:\n   '/i' = in_place. Delete the "
      "original file. (1)\n   '/r' = reverse. Sort in descending order.\n   '/s' = silent. No "
      "screen output.\n   '/u' = unique. Delete duplicate records in output file.\n   '/c' = "
      "count. As unique, but prefix each line with its count.\n\n";
  const std::string rules =
      "The file to be sorted must consist of lines written in textmode, ie.\neach record must "
      "be terminated by carriage-return + linefeed.\nThe maximum record size is 1000 "
      "bytes.\n\nThe records may contain any characters except: carriage-return, linefeed,\nnull "
      "or end-of-file. (ASCII: 0, 10, 13 or 26).\n\n(1) In this mode a free disk-area equal to "
      "the size of the original file\n    is required. In the default mode twice this amount is "
      "necessary.\n";
  // The two lengths guard the expected texts themselves: an accidental edit of the literals above
  // fails here and not as a puzzling difference between messages.
  ASSERT_EQ(syntax.size(), 384u);
  ASSERT_EQ(rules.size(), 435u);
  const char* none[] = {"fs"};
  EXPECT_EQ(Code(FastSortMain(State(), Line(), 1, none)), 0);
  EXPECT_EQ(g_messages, (std::vector<std::string>{"FASTSORT  -  version 3.00 ", syntax, rules}));
  g_messages.clear();
  WriteFile("in.txt", "b\r\na\r\n");
  // One name and an option are too few names. The same two texts appear as with no arguments, but
  // the result is 1 instead of 0.
  const char* one[] = {"fs", "in.txt", "/r"};
  EXPECT_EQ(Code(FastSortMain(State(), Line(), 3, one)), 1);
  EXPECT_EQ(g_messages, (std::vector<std::string>{"FASTSORT  -  version 3.00 ", syntax, rules}));
  EXPECT_EQ(ListDir(), std::vector<std::string>{"in.txt"});
}

TEST_F(SortTest, NamesLongerThan255BytesAreRefused) {
  WriteFile("in.txt", "a\r\n");
  std::string dots;
  // Each "./" adds two bytes without changing the directory, so 125 of them give 250 bytes. With
  // o.txt that makes 255 and with oo.txt 256, one on either side of the limit, and both still lead
  // to the test's own directory.
  for (int i = 0; i < 125; ++i) dots += "./";
  std::string fits = dots + "o.txt";       // 255 bytes
  std::string too_long = dots + "oo.txt";  // 256 bytes
  ASSERT_EQ(fits.size(), 255u);
  EXPECT_EQ(Run({"in.txt", fits}), 0) << Status();
  EXPECT_EQ(ReadFile("o.txt"), "a\r\n");
  EXPECT_EQ(Run({"in.txt", too_long}), 1);
  // rfind with position 0 can match only at the very start, which makes it a prefix test. The same
  // idiom is used on messages throughout these tests.
  EXPECT_EQ(Status().rfind("Error: File name too long", 0), 0u) << Status();
  EXPECT_FALSE(FileExists("oo.txt"));
  EXPECT_EQ(Run({too_long, "out.txt"}), 1);
  EXPECT_FALSE(FileExists("out.txt"));
  // A message longer than the status line keeps its first 999 bytes.
  std::string huge(3000, 'h');
  EXPECT_EQ(Run({"in.txt", "out.txt", "t.bin", huge}), 1);
  EXPECT_EQ(Status(), ("Error: Unrecognized parameter: " + huge).substr(0, 999));
}

// ---- Sort tables -------------------------------------------------------------

TEST_F(SortTest, TableCountFollowsTheFileLength) {
  const struct {
    size_t bytes;
    int tables;
  } cases[] = {{100, 0}, {256, 1}, {300, 1}, {768, 3}, {2000, 4}};
  // Whole blocks of 256 bytes count and a remainder is ignored, so 100 bytes give no table and 300
  // give one. Four tables are the most: 2000 bytes hold seven blocks, and four are used.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string bytes;
    for (size_t i = 0; i < c.bytes; ++i) bytes += static_cast<char>(i * 7 + 1);
    WriteFile("tab.bin", bytes);
    const char* argv[] = {"fs", "a", "b", "tab.bin"};
    int result = 0;
    ASSERT_TRUE(Parse(4, argv, &result));
    ASSERT_EQ(SetUpEngine(), 0);
    EXPECT_EQ(TheEngine().table_count, c.tables);
    // Compares just the counted tables, so for a count of 0 no byte is looked at.
    EXPECT_EQ(std::memcmp(TheEngine().tables, bytes.data(), c.tables * 256u), 0);
    // Each round sets the engine up anew, so the areas of this round have to be released first.
    ReleaseWorkAreas(TheEngine());
  }
  const char* missing[] = {"fs", "a", "b", "none.bin"};
  int result = 0;
  ASSERT_TRUE(Parse(4, missing, &result));
  EXPECT_EQ(SetUpEngine(), 1);
  EXPECT_EQ(Status(), "Error: Could not open sort table file.");
}

TEST_F(SortTest, EachWorkAreaFailureIsReportedAndLeavesTheFilesAlone) {
  WriteFile("in.txt", "b\r\na\r\n");
  WriteFile("out.txt", "old");
  // The first five allocations of a run fail in turn. That out.txt still holds "old" shows that
  // the run gets its memory before it truncates the output.
  for (int at = 1; at <= 5; ++at) {
    SCOPED_TRACE(at);
    plat::Faults().alloc_fail_at = at;
    EXPECT_EQ(Run({"in.txt", "out.txt"}), 1);
    EXPECT_EQ(Status(), "Error: Too little memory (RAM) to run the program.");
    EXPECT_EQ(ReadFile("out.txt"), "old");
    EXPECT_EQ(ReadFile("in.txt"), "b\r\na\r\n");
    EXPECT_TRUE(TempFiles().empty());
  }
}

// ---- Comparison ----------------------------------------------------------------

// A table: letters weigh their small form, the hyphen nothing, other bytes
// their own value.
void CaseFoldTable(uint8_t* t) {
  // Byte 0 keeps the weight 0, so the terminator sorts below every byte that weighs something. 'A'
  // (65) gets 97, the weight of 'a', and the hyphen's 0 makes the comparison pass over it.
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<uint8_t>(c - 'A' + 'a');
  t[static_cast<uint8_t>('-')] = 0;
}
// As a second table this separates records that the first one leaves equal, because no two bytes
// share a weight.
void IdentityTable(uint8_t* t) {
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c);
}

// Byte 0xE9 is 233 and sorts after z (122); compared as signed characters it would be negative and
// come first. Without tables the result is exactly -1, 0 or 1, and swapping the two records flips
// its sign.
TEST_F(SortTest, CompareRecordsWithoutTablesIsUnsignedBytewise) {
  TheEngine().table_count = 0;
  const struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"ab", "abc", -1}, {"", "a", -1}, {"\xe9", "z", 1}, {"abc", "abc", 0}, {"b", "a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + "|" + c.b);
    EXPECT_EQ(CompareRecords(TheEngine(), c.a, c.b), c.sign);
    EXPECT_EQ(CompareRecords(TheEngine(), c.b, c.a), -c.sign);
  }
}

TEST_F(SortTest, CompareRecordsWithTables) {
  Engine& e = TheEngine();
  // Tables lie one behind the other, 256 bytes each. Filling the second one while the count is 1
  // has no effect until the count is raised.
  CaseFoldTable(e.tables);
  IdentityTable(e.tables + 256);
  e.table_count = 1;
  // Case is folded and the hyphen skipped, so both sides weigh as c, o, o, p.
  EXPECT_EQ(CompareRecords(TheEngine(), "Co-op", "coop"), 0);
  EXPECT_EQ(CompareRecords(TheEngine(), "---", ""), 0);  // only ignored bytes: the empty record
  EXPECT_LT(CompareRecords(TheEngine(), "coop", "cop"), 0);
  // The second table decides only where the first finds equality: Co-op and co-op tie under the
  // first, then C (67) comes before c (99).
  e.table_count = 2;
  EXPECT_LT(CompareRecords(TheEngine(), "Co-op", "co-op"), 0);
  EXPECT_GT(CompareRecords(TheEngine(), "co-op", "Co-op"), 0);
  EXPECT_EQ(CompareRecords(TheEngine(), "Co-op", "Co-op"), 0);

  // A table that weighs the terminator like every other byte: the
  // comparison stops at the shorter record's end, which comes first.
  std::memset(e.tables, 1, 256);
  e.table_count = 1;
  EXPECT_LT(CompareRecords(TheEngine(), "ab", "abc"), 0);
  EXPECT_GT(CompareRecords(TheEngine(), "abc", "ab"), 0);
  EXPECT_EQ(CompareRecords(TheEngine(), "ab", "cd"), 0);
  EXPECT_LT(CompareRecords(TheEngine(), "", "x"), 0);
  e.table_count = 0;
}

// Sets up records in RecordArea and RecordIndex for a direct sort.
class SortRangeTest : public SortTest {
 protected:
  // The order matters: the base SetUp makes the engine, Parse fills its settings, and SetUpEngine
  // then allocates the areas that Load writes to. The names a and b just satisfy the parser; no
  // such files are needed.
  void SetUp() override {
    SortTest::SetUp();
    const char* argv[] = {"fs", "a", "b"};
    int result = 0;
    ASSERT_TRUE(Parse(3, argv, &result));
    ASSERT_EQ(SetUpEngine(), 0);
    TheEngine().stats = Statistics{};
  }
  // The areas are released while the engine still exists, because the base TearDown deletes it.
  void TearDown() override {
    ReleaseWorkAreas(TheEngine());
    TheEngine().settings.reverse = 0;
    SortTest::TearDown();
  }
  // Packs the records with their terminators one after another and stores each one's offset in the
  // index: {"b", "a"} gives the offsets 0 and 2. Bounds are not checked, so callers must keep to
  // lists that fit the areas. A second Load simply writes over the first.
  void Load(const std::vector<std::string>& records) {
    Engine& e = TheEngine();
    uint32_t offset = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      e.areas.record_index[i] = offset;
      std::memcpy(e.areas.record_area + offset, records[i].c_str(), records[i].size() + 1);
      offset += static_cast<uint32_t>(records[i].size() + 1);
    }
  }
  // Follows the index to the records, so it shows the sorted order although the record bytes
  // themselves do not move.
  std::vector<std::string> Order(size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i)
      out.push_back(TheEngine().areas.record_area + TheEngine().areas.record_index[i]);
    return out;
  }
};

TEST_F(SortRangeTest, MaxDepthFigures) {
  std::vector<std::string> ascending, descending;
  for (int i = 0; i < 100; ++i) {
    char r[8];
    // Three digits with leading zeros make the byte order the same as the numeric order.
    std::snprintf(r, sizeof r, "r%03d", i);
    ascending.push_back(r);
  }
  descending.assign(ascending.rbegin(), ascending.rend());
  const struct {
    const char* name;
    std::vector<std::string> records;
    int depth;
  } cases[] = {
      {"20 equal", std::vector<std::string>(20, "same"), 1},
      {"100 ascending", ascending, 9},
      {"100 descending", descending, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.records);
    // The sort only raises this figure, so it has to be reset before each case. Twenty equal
    // records stay at depth 1 because a partition in which nothing differs from the pivot is not
    // split further.
    TheEngine().stats.max_depth = 0;
    SortIndexRange(TheEngine(), 0, static_cast<int32_t>(c.records.size()) - 1);
    EXPECT_EQ(TheEngine().stats.max_depth, c.depth);
    std::vector<std::string> sorted = c.records;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Order(c.records.size()), sorted);
  }
}

TEST_F(SortRangeTest, TwoEntriesAndTheReverseFlag) {
  Load({"b", "a"});
  SortIndexRange(TheEngine(), 0, 1);
  EXPECT_EQ(Order(2), (std::vector<std::string>{"a", "b"}));
  // Equal at depth 1 (equal-right): the two keep their places.
  Load({"x", "x"});
  // The two records have the same text, so comparing text could not show an exchange. The stored
  // offset can.
  uint32_t first = TheEngine().areas.record_index[0];
  SortIndexRange(TheEngine(), 0, 1);
  EXPECT_EQ(TheEngine().areas.record_index[0], first);
  TheEngine().settings.reverse = 1;
  Load({"a", "c", "b"});
  SortIndexRange(TheEngine(), 0, 2);
  EXPECT_EQ(Order(3), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_LT(CompareRecords(TheEngine(), "a", "b"), 0);  // not reversed itself
  // CompareIndexed takes positions in the index and honours the reverse flag, whereas
  // CompareRecords takes the records and ignores it.
  EXPECT_LT(CompareIndexed(TheEngine(), 0, 2), 0);      // c before a
}

TEST_F(SortRangeTest, EqualRecordsGoRightAtDepthOneAndLeftAtDepthTwo) {
  // Under a case-folding table Bb and bB are equal. The top call (depth 1)
  // leaves them as the right part; at depth 2 the equal one goes left and
  // the rotation exchanges them.
  Engine& e = TheEngine();
  CaseFoldTable(e.tables);
  e.table_count = 1;
  Load({"a", "Bb", "bB"});
  // Depth 1 works on positions 0 to 2 with a as the pivot. Both others are greater, so positions 1
  // and 2 form the right part. At depth 2 Bb is the pivot and bB compares equal, goes left and is
  // rotated in front of it.
  SortIndexRange(TheEngine(), 0, 2);
  EXPECT_EQ(Order(3), (std::vector<std::string>{"a", "bB", "Bb"}));
  EXPECT_EQ(e.stats.max_depth, 2);
  e.table_count = 0;
}

// The partition steps written out literally, recursion and all: the
// engine's sort must leave the same permutation and the same Max-depth.
struct LiteralSort {
  // Borrowed: it points at the engine's own index, because CompareIndexed looks its two positions
  // up there. The steps therefore have to work in place and not on a copy.
  uint32_t* idx;
  int32_t depth = 0;
  int32_t max_depth = 0;
  // Sorts the positions lo to hi, both included, and needs lo <= hi. A range of one entry returns
  // before the depth is counted, so it does not show in max_depth.
  void Sort(int32_t lo, int32_t hi) {
    if (lo == hi) return;
    if (++depth > max_depth) max_depth = depth;
    // From twelve entries on, the middle one becomes the pivot, which is kept at lo while the
    // range is partitioned. For lo 0 and hi 99, positions 49 and 0 change places.
    if (hi > lo + 10) std::swap(idx[(lo + hi) / 2], idx[lo]);
    // Decides where entries equal to the pivot go: right at depths 1, 4, 5, 8, 9 and so on, left
    // at depths 2, 3, 6 and 7. Changing the side by depth changes the permutation of equal
    // records, so the engine has to use the same pattern.
    bool right = depth % 4 == 0 || depth % 4 == 1;
    auto goes_right = [&](int32_t r) { return right ? r >= 0 : r > 0; };
    // i and j close in on each other from both ends. acc collects comparison results by OR, so it
    // stays 0 exactly when no entry differs from the pivot.
    int32_t i = lo + 1, j = hi, acc = 0;
    if (i != j) {
      for (;;) {
        while (i < j) {
          int32_t r = CompareIndexed(TheEngine(), i, lo);
          if (goes_right(r)) break;
          acc |= r;
          ++i;
        }
        while (i < j) {
          int32_t r = CompareIndexed(TheEngine(), j, lo);
          if (!goes_right(r)) break;
          acc |= r;
          --j;
        }
        if (i == j) break;
        // The two entries stand on the wrong sides and are exchanged. Both are compared again on
        // the next turn, which is when their results enter acc; a comparison that stops a scan is
        // not collected itself.
        std::swap(idx[i], idx[j]);
      }
    }
    // One entry is still undecided where i and j have met. If it belongs to the right, the pivot's
    // final place is one position before it.
    int32_t r = CompareIndexed(TheEngine(), i, lo);
    acc |= r;
    if (goes_right(r)) --i;
    // Moves the pivot from lo to i and shifts the entries between them down by one, keeping their
    // order. A plain exchange would give another permutation of the left part.
    std::rotate(idx + lo, idx + lo + 1, idx + i + 1);
    // When everything equals the pivot there is nothing left to order, so neither part is entered.
    // Otherwise parts with fewer than two entries are skipped.
    if (acc != 0) {
      if (lo < i - 1) Sort(lo, i - 1);
      if (i + 1 < hi) Sort(i + 1, hi);
    }
    --depth;
  }
};

TEST_F(SortRangeTest, SameResultAsTheLiteralSteps) {
  Engine& e = TheEngine();
  CaseFoldTable(e.tables);
  uint32_t seed = 7;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // Together with the next line this goes through the four combinations of table and reverse in
    // every four rounds: round 0 has neither, round 1 the table, round 2 reverse, round 3 both.
    e.table_count = round % 2;    // with the table, case makes equal records differ
    e.settings.reverse = (round / 2) % 2;
    // The first 30 rounds use up to 40 records and the others up to 3000, so small partitions and
    // deep recursion are both covered. Records of at most three bytes out of five kinds give
    // plenty of duplicates.
    size_t n = 1 + next() % (round < 30 ? 40 : 3000);
    std::vector<std::string> records;
    for (size_t i = 0; i < n; ++i) {
      std::string r;
      for (size_t k = next() % 4; k > 0; --k) r += "aAbB-"[next() % 5];
      records.push_back(r);
    }
    Load(records);
    LiteralSort literal{e.areas.record_index};
    literal.Sort(0, static_cast<int32_t>(n) - 1);
    std::vector<uint32_t> expected(e.areas.record_index, e.areas.record_index + n);
    // The literal steps have permuted the index, so the records are loaded again; the engine has
    // to start from the same order for the offsets to be comparable.
    Load(records);
    e.stats.max_depth = 0;
    SortIndexRange(TheEngine(), 0, static_cast<int32_t>(n) - 1);
    EXPECT_EQ(std::vector<uint32_t>(e.areas.record_index, e.areas.record_index + n), expected);
    EXPECT_EQ(e.stats.max_depth, literal.max_depth);
  }
  e.table_count = 0;
}

TEST_F(SortRangeTest, RandomRangesEndInOrder) {
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    size_t n = 1 + next() % 3000;
    std::vector<std::string> records;
    for (size_t i = 0; i < n; ++i) {
      std::string r;
      size_t len = next() % 6;
      // Takes higher bits of the generator, since the low bits of a multiplicative sequence modulo
      // a power of two repeat after a short period.
      for (size_t k = 0; k < len; ++k) r += static_cast<char>('a' + (next() >> 16) % 3);
      records.push_back(r);
    }
    Load(records);
    SortIndexRange(TheEngine(), 0, static_cast<int32_t>(n) - 1);
    std::sort(records.begin(), records.end());
    // Compares texts and not offsets, so the order among equal records is left open here.
    EXPECT_EQ(Order(n), records);
  }
}

// Position 0 holds a new head and positions 1 to a-1 are already in order. InsertHead has to move
// the new one to its place, in front of heads equal to it, just as a scan from the left would.
TEST_F(SortRangeTest, InsertHeadFindsThePlaceOfTheLinearScan) {
  uint32_t seed = 99;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  Engine& e = TheEngine();
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // Gives 1 to 71 heads. With a single head nothing can move, and 71 is the number of ways that
    // LookaheadFiguresTable expects for 4999 batches.
    int32_t a = 1 + static_cast<int32_t>(next() % 71);
    std::vector<std::string> heads;
    for (int32_t i = 0; i < a; ++i) heads.push_back(std::string(1, static_cast<char>('a' + (next() >> 16) % 5)));
    std::sort(heads.begin() + 1, heads.end());
    Load(heads);
    std::vector<uint32_t> expected(e.areas.record_index, e.areas.record_index + a);
    int32_t p = 1;
    while (p < a && CompareIndexed(TheEngine(), 0, p) > 0) ++p;
    // p is the first position whose head is not smaller than the new one, which therefore ends at
    // p-1. A new c before a, b, c, d stops at p = 3 and gives a, b, new c, c, d.
    std::rotate(expected.begin(), expected.begin() + 1, expected.begin() + p);
    InsertHead(TheEngine(), a);
    EXPECT_EQ(std::vector<uint32_t>(e.areas.record_index, e.areas.record_index + a), expected);
  }
}

// ---- Pass one: the reader's rules and batches ---------------------------------

struct InputCase {
  const char* name;
  std::string input;
  std::string output;
  int batches;  // -1: no statistics line (no record)
};

// The rows with byte 26 follow one rule. Inside a record it is dropped. Where a record would begin
// it closes the batch if that batch has records, hence two batches for z and b, and it ends the
// input if the batch is still empty, which also covers the place right after a full batch.
TEST_F(SortTest, ReaderRulesForLineEndsCarriageReturnsAndByte26) {
  const std::string full(8000, '\n');  // one full batch of empty records
  const InputCase cases[] = {
      {"empty", "", "", -1},
      {"carriage returns only", "\r\r\r\r", "", -1},
      {"a single byte 26", "\x1a", "", -1},
      {"line feed alone ends a record", "b\na\n", CrLf({"a", "b"}), 1},
      {"carriage return dropped anywhere", "b\rb\r\r\na\r\n", CrLf({"a", "bb"}), 1},
      {"empty line is a record", "b\r\n\r\na\r\n", CrLf({"", "a", "b"}), 1},
      {"last line without end", "b\r\na", CrLf({"a", "b"}), 1},
      {"26 inside a record", "zz\x1a" "b\r\n", CrLf({"b", "zz"}), 1},
      {"26 where a record would begin", "z\r\n\x1a" "b\r\n", CrLf({"b", "z"}), 2},
      {"26 at the start ends the input", "\x1a" "b\r\n", "", -1},
      {"26 after a full batch ends the input", full + "\x1a" "b\r\n", CrLf(std::vector<std::string>(8000, "")), 1},
      {"26 at the end", "b\r\na\r\n\x1a", CrLf({"a", "b"}), 1},
      {"byte 0 ends the record as compared and written", std::string("b\0zz\r\nazz\r\n", 11), CrLf({"azz", "b"}), 1},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("in.txt", c.input);
    g_messages.clear();
    ASSERT_EQ(Run({"in.txt", "out.txt"}), 0) << Status();
    EXPECT_EQ(ReadFile("out.txt"), c.output);
    bool stats = Status().rfind("Batches1: ", 0) == 0;
    EXPECT_EQ(stats, c.batches >= 0) << Status();
    if (stats) {
      // Twelve characters take in the label, one digit and the full stop, so the check suits batch
      // counts below ten.
      EXPECT_EQ(Status().substr(0, 12), "Batches1: " + std::to_string(c.batches) + ".");
    }
    EXPECT_TRUE(TempFiles().empty());
  }
}

TEST_F(SortTest, InputsOfWholeBufferMultiplesEndCleanly) {
  // 16-byte lines, so the input ends exactly at a block boundary.
  for (size_t size : {1024u, 2048u, 65536u, 131072u}) {
    SCOPED_TRACE(size);
    std::vector<std::string> lines;
    uint32_t seed = static_cast<uint32_t>(size);
    for (size_t i = 0; i < size / 16; ++i) {
      std::string l;
      // Fourteen letters and the two bytes of the line end make 16, so 1024 bytes hold 64 lines.
      // The largest size has 8192 lines, more than the 8000 records of a batch, so it goes through
      // a real merge as well.
      for (int k = 0; k < 14; ++k) l += static_cast<char>('a' + (seed = seed * 69069u + 1u) % 26);
      lines.push_back(l);
    }
    std::string input = CrLf(lines);
    ASSERT_EQ(input.size(), size);
    WriteFile("in.txt", input);
    ASSERT_EQ(Run({"in.txt", "out.txt"}), 0) << Status();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(ReadFile("out.txt"), CrLf(lines));
  }
}

TEST_F(SortTest, RecordLengthLimit) {
  std::string thousand(1000, 'k');
  WriteFile("in.txt", CrLf({"b", thousand, "a"}));
  ASSERT_EQ(Run({"in.txt", "out.txt"}), 0) << Status();
  EXPECT_EQ(ReadFile("out.txt"), CrLf({"a", "b", thousand}));
  // Max-len counts the terminator, hence 1001 for a record of 1000 bytes. One batch means one way,
  // and 64000 / 1001 gives a lookahead of 63.
  EXPECT_EQ(Status(), StatsLine(1, 1, 1001, 1, 63));

  // A record of 1000 bytes is accepted however its bytes arrive: its last
  // ones one at a time after carriage returns, or across the end of a read
  // (it begins 500 bytes before the first 64 KiB of the input end).
  std::string straddling;
  // 21677 lines of three bytes are 65031, and the five bytes of the next line bring that to 65036,
  // which is 500 short of 65536. The long record therefore has 500 bytes on either side of that
  // boundary.
  for (int i = 0; i < 21677; ++i) straddling += "a\r\n";
  straddling += "abc\r\n";
  ASSERT_EQ(straddling.size(), 65536u - 500u);
  const struct {
    const char* name;
    std::string input;
    std::string output;
  } spellings[] = {
      {"carriage returns before the last bytes", "b\r\n" + std::string(998, 'k') + "\rk\rk\r\n",
       CrLf({"b", thousand})},
      {"across the end of a read", straddling + thousand + "\r\n",
       straddling + thousand + "\r\n"},
  };
  for (const auto& c : spellings) {
    SCOPED_TRACE(c.name);
    WriteFile("in.txt", c.input);
    ASSERT_EQ(Run({"in.txt", "out.txt"}), 0) << Status();
    EXPECT_EQ(ReadFile("out.txt"), c.output);
    EXPECT_NE(Status().find(" Max-len: 1001."), std::string::npos) << Status();
  }

  std::string long_one = "0123456789" + std::string(991, 'q');  // 1001 bytes
  WriteFile("in.txt", CrLf({"b", long_one}));
  WriteFile("out.txt", "old");
  EXPECT_EQ(Run({"in.txt", "out.txt"}), 1);
  // The message shows the first 70 bytes of the record followed by dots, so a long line cannot
  // flood the status line.
  EXPECT_EQ(Status(), "Error: Record too long:  " + long_one.substr(0, 70) + " ...");
  // The run had already truncated the old output when it met the long record, so the failure
  // removes the file instead of leaving an incomplete one.
  EXPECT_FALSE(FileExists("out.txt"));
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_TRUE(FileExists("in.txt"));

  // The long record begins at offset 62998, the last place where a record
  // of the batch may begin: its 1000 bytes still lie inside RecordArea.
  std::vector<std::string> lines(62, thousand);
  lines.push_back(std::string(935, 'p'));
  lines.push_back(long_one);
  WriteFile("in.txt", CrLf(lines));
  EXPECT_EQ(Run({"in.txt", "out.txt"}), 1);
  EXPECT_EQ(Status(), "Error: Record too long:  " + long_one.substr(0, 70) + " ...");
}

// A batch ends at 8000 records or when the next record would begin too far into the area. The 63rd
// record of 999 bytes begins at 62 * 1000 = 62000 and fits; a 64th would begin at 63000, past the
// last allowed offset of 62998, and opens a second batch.
TEST_F(SortTest, BatchLimits) {
  std::string r999(999, 'w');
  const struct {
    const char* name;
    std::vector<std::string> lines;
    int batches;
    int max_len;
  } cases[] = {
      {"8000 empty lines", std::vector<std::string>(8000, ""), 1, 1},
      {"8001 empty lines", std::vector<std::string>(8001, ""), 2, 1},
      {"63 records of 999 bytes", std::vector<std::string>(63, r999), 1, 1000},
      {"64 records of 999 bytes", std::vector<std::string>(64, r999), 2, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("in.txt", CrLf(c.lines));
    ASSERT_EQ(Run({"in.txt", "out.txt"}), 0) << Status();
    EXPECT_EQ(ReadFile("out.txt"), CrLf(c.lines));
    EXPECT_EQ(Status().substr(0, 12), "Batches1: " + std::to_string(c.batches) + ".");
    EXPECT_NE(Status().find("Max-len: " + std::to_string(c.max_len) + "."), std::string::npos);
  }
  // A single batch of empty records: cells of one byte.
  WriteFile("in.txt", CrLf(std::vector<std::string>(5, "")));
  ASSERT_EQ(Run({"in.txt", "out.txt"}), 0);
  // 64000 / 1 would allow 64000 cells, but the lookahead is capped at 32000.
  EXPECT_EQ(Status(), StatsLine(1, 1, 1, 1, 32000));
}

TEST_F(SortTest, PassOneProgressMessages) {
  WriteFile("in.txt", CrLf(std::vector<std::string>(8001, "x")));
  ASSERT_EQ(Run({"in.txt", "out.txt"}), 0);
  std::vector<std::string> pass_one;
  for (const std::string& m : g_messages) {
    if (m.rfind("PASS ONE", 0) == 0) pass_one.push_back(m);
  }
  // The count is reported at the start and after each batch as a running total, so 8001 records
  // give 8000 for the full batch and then 8001.
  EXPECT_EQ(pass_one,
            (std::vector<std::string>{"PASS ONE:", "PASS ONE 0", "PASS ONE 8000", "PASS ONE 8001"}));
  ASSERT_GE(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[1], "There will be three passes of approximately the same duration.");
}

TEST_F(SortTest, TooManyBatches) {
  std::string input;
  // Byte 26 closes a batch after a single record, which reaches 5000 batches with an input of
  // 15000 bytes. Even with /i the input survives, since the run fails before it may delete it.
  for (int b = 0; b < 5000; ++b) input += "a\n\x1a";
  WriteFile("in.txt", input);
  EXPECT_EQ(Run({"in.txt", "out.txt", "/i"}), 1);
  EXPECT_EQ(Status(), "Error: the file is too big. (Too many batches.)");
  EXPECT_EQ(ListDir(), std::vector<std::string>{"in.txt"});
}

// ---- Merges ----------------------------------------------------------------------

// B1 batches cut by bytes 26, each of a few records.
std::string Batches(int count, std::vector<std::string>* all) {
  std::string input;
  uint32_t seed = static_cast<uint32_t>(count) * 7919u;
  for (int b = 0; b < count; ++b) {
    // The top four bits of the generator give 0 to 15, so a batch has 1 to 16 records, well below
    // the limits that would split it.
    int n = 1 + static_cast<int>((seed = seed * 69069u + 1u) >> 28);
    for (int i = 0; i < n; ++i) {
      std::string r = "r" + std::to_string((seed = seed * 69069u + 1u) % 1000);
      all->push_back(r);
      input += r + "\r\n";
    }
    // The last byte 26 stands at the start of an empty batch and so ends the input without adding
    // to the count.
    input += "\x1a";
  }
  return input;
}

// k is the smallest number whose square reaches b1, and b2 is b1 / k rounded up, so that pass
// three also merges at most k ways. For 10 batches, 3 * 3 is too small, so k is 4 and the groups
// are 4, 4 and 2.
TEST_F(SortTest, WaysAndSecondBatchCounts) {
  const struct {
    int b1, k, b2;
  } cases[] = {{1, 1, 1}, {2, 2, 1}, {3, 2, 2}, {5, 3, 2}, {10, 4, 3}, {17, 5, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.b1);
    std::vector<std::string> records;
    WriteFile("in.txt", Batches(c.b1, &records));
    ASSERT_EQ(Run({"in.txt", "out.txt"}), 0) << Status();
    std::sort(records.begin(), records.end());
    EXPECT_EQ(ReadFile("out.txt"), CrLf(records));
    int32_t max_len = 0;
    // The extra byte is the terminator, which the cell of a record has to hold too.
    for (const std::string& r : records) max_len = std::max<int32_t>(max_len, r.size() + 1);
    std::string stats = Status();
    char figures[100];
    std::snprintf(figures, sizeof figures, "Batches1: %d. Batches2: %d. Max-len: %d.", c.b1, c.b2,
                  static_cast<int>(max_len));
    EXPECT_EQ(stats.rfind(figures, 0), 0u) << stats;
    // The work area of 64000 bytes is shared by k ways with cells of max_len bytes. The cap of
    // 32000 plays no part here, because every record has at least two bytes and a terminator.
    std::string lookahead = "Lookahead: " + std::to_string(64000 / (max_len * c.k)) + ".";
    EXPECT_EQ(stats.substr(stats.size() - lookahead.size()), lookahead) << stats;
  }
}

TEST_F(SortTest, LookaheadFiguresTable) {
  const struct {
    int32_t batches, cell, k, lookahead;
  } cases[] = {
      {1, 1, 1, 32000}, {1, 2, 1, 32000}, {3, 21, 2, 1523}, {3969, 1001, 63, 1},
      {3970, 1001, 64, 0}, {4999, 1, 71, 901}, {2, 1, 2, 32000},
  };
  // Three batches with cells of 21 bytes give 2 ways and 64000 / 42 = 1523. The limit lies between
  // 63 ways of 1001 bytes, which take 63063 and leave a lookahead of 1, and 64 ways, which would
  // need 64064 and leave 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.batches);
    int32_t k = 0, lookahead = 0;
    LookaheadFigures(c.batches, c.cell, &k, &lookahead);
    EXPECT_EQ(k, c.k);
    EXPECT_EQ(lookahead, c.lookahead);
  }
}

TEST_F(SortTest, StatisticsLineOfThreeBatches) {
  std::string twenty(20, 'm');
  WriteFile("in.txt", "c\r\n\x1a" + twenty + "\r\n\x1a" "a\r\n");
  ASSERT_EQ(Run({"in.txt", "out.txt"}), 0);
  EXPECT_EQ(Status(), "Batches1: 3. Batches2: 2. Max-len: 21. Max-depth: 1. Lookahead: 1523.");
  EXPECT_EQ(ReadFile("out.txt"), CrLf({"a", "c", twenty}));
}

// Records of 1000 bytes in k*k batches of one record each (cut by byte 26).
std::string LongRecordBatches(int batches) {
  // One long record is enough, since the longest record sets the cell size for all ways. The
  // others stay at one byte to keep the input small.
  std::string input = std::string(1000, 'L') + "\r\n\x1a";
  for (int b = 1; b < batches; ++b) input += "a\n\x1a";
  return input;
}

// 3970 batches need 64 ways and leave no room for even one record per way, while 3969 is 63 * 63
// and just fits. The failure has to come before pass two is announced and before /i deletes the
// input.
TEST_F(SortTest, LookaheadZeroFailsPassTwoAndKeepsTheInput) {
  WriteFile("in.txt", LongRecordBatches(3970));
  for (const char* mode : {"/u", "/i"}) {
    SCOPED_TRACE(mode);
    g_messages.clear();
    EXPECT_EQ(Run({"in.txt", "out.txt", mode}), 1);
    EXPECT_EQ(Status(), "Error: the file is too big. (Lookahead = 0)");
    EXPECT_EQ(std::count(g_messages.begin(), g_messages.end(), "PASS TWO:"), 0);
    EXPECT_EQ(ListDir(), std::vector<std::string>{"in.txt"});
  }
  WriteFile("in.txt", LongRecordBatches(3969));
  EXPECT_EQ(Run({"in.txt", "out.txt", "/u"}), 0) << Status();
  EXPECT_NE(Status().find("Lookahead: 1."), std::string::npos) << Status();
  // The 3968 records "a" collapse into one, and L (76) sorts before a (97).
  EXPECT_EQ(ReadFile("out.txt"), CrLf({std::string(1000, 'L'), "a"}));
}

TEST_F(SortTest, MergeProgressMessages) {
  // Three batches of 2500 records in all: pass two merges groups of two
  // and one batch.
  std::string input;
  for (int b = 0; b < 3; ++b) {
    // Three batches mean two ways, so the groups hold 2000 and 500 records. The count runs on
    // across the groups and is reported every 1000 records and once more at the end.
    int n = b < 2 ? 1000 : 500;
    for (int i = 0; i < n; ++i) input += "x" + std::to_string(i) + "\r\n";
    input += "\x1a";
  }
  WriteFile("in.txt", input);
  ASSERT_EQ(Run({"in.txt", "out.txt"}), 0);
  std::vector<std::string> two, three;
  for (const std::string& m : g_messages) {
    if (m.rfind("PASS TWO", 0) == 0) two.push_back(m);
    if (m.rfind("PASS THREE", 0) == 0) three.push_back(m);
  }
  EXPECT_EQ(two, (std::vector<std::string>{"PASS TWO:", "PASS TWO  0", "PASS TWO  1000",
                                           "PASS TWO  2000", "PASS TWO  2500"}));
  EXPECT_EQ(three, (std::vector<std::string>{"PASS THREE:", "PASS THREE  0", "PASS THREE  1000",
                                             "PASS THREE  2000", "PASS THREE  2500"}));
}

// The count is right-aligned in eight places and followed by a colon and a space. The 12345 equal
// records fill more than one batch of 8000, so the count has to go on across batch borders in the
// merge.
TEST_F(SortTest, UniqueAndCountOutput) {
  const struct {
    std::vector<std::string> input;
    const char* option;
    std::string output;
  } cases[] = {
      {{"b", "a", "b", "c", "a"}, "/u", CrLf({"a", "b", "c"})},
      {{"b", "a", "b", "c", "a"}, "/c", CrLf({"       2: a", "       2: b", "       1: c"})},
      {{"only"}, "/c", CrLf({"       1: only"})},
      {{"b", "a", "b", "c", "a"}, "/ur", CrLf({"c", "b", "a"})},
      {std::vector<std::string>(12345, "z"), "/c", CrLf({"   12345: z"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option + std::string(" ") + c.input[0]);
    WriteFile("in.txt", CrLf(c.input));
    ASSERT_EQ(Run({"in.txt", "out.txt", c.option}), 0) << Status();
    EXPECT_EQ(ReadFile("out.txt"), c.output);
  }
}

TEST_F(SortTest, TwoTablesOrderAndGroupRecords) {
  uint8_t tables[512];
  CaseFoldTable(tables);
  IdentityTable(tables + 256);
  WriteFile("two.bin", std::string(reinterpret_cast<char*>(tables), 512));
  // 300 of the 512 bytes hold one whole table and a remainder that is ignored, so this file has
  // the case-folding table alone.
  WriteFile("one.bin", std::string(reinterpret_cast<char*>(tables), 300));
  WriteFile("in.txt", CrLf({"co-op", "coop", "Co-op", "cop", "Coop"}));
  ASSERT_EQ(Run({"in.txt", "out.txt", "two.bin"}), 0) << Status();
  // The first table puts all four spellings of coop before cop. Among them the second goes by byte
  // value: C (67) before c (99), then the hyphen (45) before o (111).
  EXPECT_EQ(ReadFile("out.txt"), CrLf({"Co-op", "Coop", "co-op", "coop", "cop"}));
  // Under the first table alone the four spellings are one group.
  WriteFile("in.txt", CrLf({"cop", "coop", "Co-op", "co-op"}));
  ASSERT_EQ(Run({"in.txt", "out.txt", "one.bin", "/c"}), 0) << Status();
  std::string out = ReadFile("out.txt");
  // Only the count is checked and not the spelling behind it, since any member may stand for its
  // group.
  ASSERT_EQ(out.substr(0, 10), "       3: ") << out;
  EXPECT_EQ(out.substr(out.find("\r\n")), "\r\n       1: cop\r\n");
  // A later run without a table compares bytes again.
  ASSERT_EQ(Run({"in.txt", "out.txt", "/u"}), 0);
  EXPECT_EQ(ReadFile("out.txt"), CrLf({"Co-op", "co-op", "coop", "cop"}));
}

TEST_F(SortTest, NewHeadGoesBeforeEqualHeads) {
  // Digits weigh nothing: every record is equal. Two batches; the way that
  // has just output a record goes on.
  uint8_t table[256];
  IdentityTable(table);
  for (int c = '0'; c <= '9'; ++c) table[c] = 0;
  WriteFile("t.bin", std::string(reinterpret_cast<char*>(table), 256));
  // Byte 26 cuts the input into the batches a1 to a3 and a4 to a5. If a new head went behind equal
  // ones, the merge would alternate between the ways and a4 would come out before a2.
  WriteFile("in.txt", "a1\r\na2\r\na3\r\n\x1a" "a4\r\na5\r\n");
  ASSERT_EQ(Run({"in.txt", "out.txt", "t.bin"}), 0) << Status();
  EXPECT_EQ(ReadFile("out.txt"), CrLf({"a1", "a2", "a3", "a4", "a5"}));
  ASSERT_EQ(Run({"in.txt", "out.txt", "t.bin", "/c"}), 0) << Status();
  EXPECT_EQ(ReadFile("out.txt"), CrLf({"       5: a1"}));

  // Five batches: pass two merges three ways and two, pass three the two
  // groups; each way drains before the next one starts, in both passes.
  std::string input;
  std::vector<std::string> records;
  for (int b = 0; b < 5; ++b) {
    for (int i = 0; i < 3; ++i) {
      records.push_back("a" + std::to_string(b * 3 + i));
      input += records.back() + "\r\n";
    }
    input += "\x1a";
  }
  WriteFile("in.txt", input);
  ASSERT_EQ(Run({"in.txt", "out.txt", "t.bin"}), 0) << Status();
  // The 25 characters cover both batch counts and confirm that the input really took the three-way
  // and two-way route.
  EXPECT_EQ(Status().substr(0, 25), "Batches1: 5. Batches2: 2.");
  EXPECT_EQ(ReadFile("out.txt"), CrLf(records));
}

// ---- Temporary files and the files of a run -------------------------------------

TEST_F(SortTest, ExistingTemporaryFileIsLeftAlone) {
  WriteFile("fs0000.tmp", "someone else's");
  // Called directly to see the name chosen: fs0000.tmp is taken, so the next number is used. The
  // test owns the descriptor and the file here and gets rid of both before the full run.
  int fd = CreateTempFile(TheEngine(), 0);
  ASSERT_GE(fd, 0);
  EXPECT_STREQ(TheEngine().temp[0].name, "fs0001.tmp");
  plat::LowClose(fd);
  plat::LowRemove("fs0001.tmp");

  WriteFile("in.txt", "b\r\na\r\n\x1a" "c\r\n");
  ASSERT_EQ(Run({"in.txt", "out.txt"}), 0);
  EXPECT_EQ(ReadFile("out.txt"), CrLf({"a", "b", "c"}));
  EXPECT_EQ(ReadFile("fs0000.tmp"), "someone else's");
  EXPECT_EQ(ListDir(), (std::vector<std::string>{"fs0000.tmp", "in.txt", "out.txt"}));
}

TEST_F(SortTest, NoFreeTemporaryName) {
  // Every one of the 10000 names refused: opens 1 and 2 are the output and
  // the input, 3 the first temporary file; 4 reopens it, 5 on are the
  // second one's attempts.
  const struct {
    int32_t first_failing_open;
    bool first_temp_made;
  } cases[] = {{3, false}, {5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_failing_open);
    WriteFile("in.txt", "b\r\na\r\n");
    // The first failing open and 9999 more make 10000, one for each name from fs0000.tmp to
    // fs9999.tmp. A remaining count of 0 afterwards shows that every name was tried.
    plat::Faults().open_fail_at = c.first_failing_open;
    plat::Faults().open_fail_more = 9999;
    // Runs on the test engine because the temp entries are looked at afterwards.
    EXPECT_EQ(RunOnEngine({"in.txt", "out.txt"}), 1);
    EXPECT_EQ(plat::Faults().open_fail_more, 0);
    EXPECT_EQ(plat::Faults().open_fail_at, -1);  // no attempt beyond the last name
    plat::ResetFaults();
    EXPECT_EQ(Status(), "Error: Could not create temporary file.");
    EXPECT_EQ(ListDir(), std::vector<std::string>{"in.txt"});
    EXPECT_EQ(ReadFile("in.txt"), "b\r\na\r\n");
    EXPECT_EQ(TheEngine().temp[0].exists, false);
    if (c.first_temp_made) {
      // The name stays in the entry after the file has been deleted; exists is what tells whether
      // there is a file.
      EXPECT_STREQ(TheEngine().temp[0].name, "fs0000.tmp");
    }
  }
}

struct OutcomeCase {
  const char* name;
  const char* option;  // "" or "/i"
  plat::FaultPlan faults;
  int result;
  const char* message;  // prefix of the last status line
  bool input_kept;
  bool output_kept;
  // Temporary files expected to remain. A file left here must also be named in the status line and
  // hold all four records.
  std::vector<std::string> temps_left;
};

// Calls are counted from 1 for each kind, and -1 plans no failure for that kind.
plat::FaultPlan Plan(int open, int read, int write) {
  plat::FaultPlan p;
  p.open_fail_at = open;
  p.read_fail_at = read;
  p.write_fail_at = write;
  return p;
}

TEST_F(SortTest, FileOutcomes) {
  // Byte 26 splits the four records into two batches, so all three passes have something to do and
  // each planned fault meets a known call.
  const std::string input = "b\r\nd\r\n\x1a" "a\r\nc\r\n";
  const std::string sorted = CrLf({"a", "b", "c", "d"});
  const plat::FaultPlan none;
  const OutcomeCase cases[] = {
      {"success", "", none, 0, "Batches1: 2.", true, true, {}},
      {"success in place", "/i", none, 0, "Batches1: 2.", false, true, {}},
      {"output not created", "", Plan(1, -1, -1), 1, "Error: Could not create output file.", true, false, {}},
      {"input not opened", "", Plan(2, -1, -1), 1, "Error: Could not open input file.", true, false, {}},
      {"pass one read error", "/i", Plan(-1, 1, -1), 1, "Error: Read error ", true, false, {}},
      {"pass one write error", "/i", Plan(-1, -1, 1), 1, "Error: Write error ", true, false, {}},
      {"first temporary not reopened", "", Plan(4, -1, -1), 1, "Error: Could not open temporary file.", true, false, {}},
      {"pass two read error", "", Plan(-1, 3, -1), 1, "Error: Read error ", true, false, {}},
      {"pass two write error", "", Plan(-1, -1, 2), 1, "Error: Write error ", true, false, {}},
      {"second temporary not reopened", "", Plan(7, -1, -1), 1, "Error: Could not open temporary file.", true, false, {}},
      {"pass three write error", "", Plan(-1, -1, 3), 1, "Batches1: 2.", true, false, {}},
      // In place, the input is gone once pass one has read it: the
      // temporary file holding every record stays and is named.
      {"in place, first temporary not reopened", "/i", Plan(4, -1, -1), 1, "Error: Could not open temporary file. (the input is deleted; all its records are kept in fs0000.tmp)", false, false, {"fs0000.tmp"}},
      {"in place, pass two write error", "/i", Plan(-1, -1, 2), 1, "Error: Write error ", false, false, {"fs0000.tmp"}},
      {"in place, pass two read error", "/i", Plan(-1, 3, -1), 1, "Error: Read error ", false, false, {"fs0000.tmp"}},
      {"in place, pass three write error", "/i", Plan(-1, -1, 3), 1, "Error: Write error ", false, false, {"fs0001.tmp"}},
      {"in place, pass three read error", "/i", Plan(-1, 5, -1), 1, "Error: Read error ", false, false, {"fs0001.tmp"}},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share one directory, so what an earlier case left on purpose, a temporary file for
    // example, has to go before the next one starts.
    for (const std::string& n : ListDir()) std::remove(n.c_str());
    WriteFile("in.txt", input);
    // Set right before the run and reset right after it, so that the call numbers in the plan
    // count the run's own calls.
    plat::Faults() = c.faults;
    std::vector<std::string> args{"in.txt", "out.txt"};
    if (*c.option != 0) args.push_back(c.option);
    EXPECT_EQ(Run(args), c.result);
    plat::ResetFaults();
    EXPECT_EQ(Status().rfind(c.message, 0), 0u) << Status();
    EXPECT_EQ(FileExists("in.txt"), c.input_kept);
    if (c.input_kept) {
      EXPECT_EQ(ReadFile("in.txt"), input);
    }
    EXPECT_EQ(FileExists("out.txt"), c.output_kept);
    if (c.output_kept) {
      EXPECT_EQ(ReadFile("out.txt"), sorted);
    }
    EXPECT_EQ(TempFiles(), c.temps_left);
    if (!c.temps_left.empty()) {
      EXPECT_NE(Status().find("all its records are kept in " + c.temps_left[0]), std::string::npos)
          << Status();
      std::string kept = ReadFile(c.temps_left[0]);
      std::string lf = kept;
      // Temporary files end their records with a bare line feed, so counting line feeds counts
      // records.
      EXPECT_EQ(std::count(lf.begin(), lf.end(), '\n'), 4);  // every record is there
    }
  }
}

TEST_F(SortTest, AnOutputTheRunCouldNotCreateIsNotDeleted) {
  // A file that cannot be truncated (read-only, say) is still the owner's;
  // once the run has truncated it, a failure deletes it.
  const struct {
    const char* name;
    int32_t failing_open;
    const char* message;
    bool output_left;
  } cases[] = {
      {"output not created", 1, "Error: Could not create output file.", true},
      {"input not opened", 2, "Error: Could not open input file.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("in.txt", "b\r\na\r\n");
    WriteFile("out.txt", "the owner's");
    plat::Faults().open_fail_at = c.failing_open;
    EXPECT_EQ(Run({"in.txt", "out.txt"}), 1);
    plat::ResetFaults();
    EXPECT_EQ(Status(), c.message);
    // Tells the two stages apart: a failed creation leaves the owner's file as it was, while a
    // failure after the creation removes a file whose old contents are gone anyway.
    EXPECT_EQ(FileExists("out.txt"), c.output_left);
    if (c.output_left) {
      EXPECT_EQ(ReadFile("out.txt"), "the owner's");
    }
    EXPECT_EQ(ReadFile("in.txt"), "b\r\na\r\n");
  }
}

TEST_F(SortTest, EmptyInput) {
  WriteFile("in.txt", "");
  WriteFile("out.txt", "old");
  EXPECT_EQ(Run({"in.txt", "out.txt"}), 0);
  EXPECT_EQ(ReadFile("out.txt"), "");
  // Without records there is no statistics line, so the count message of pass one remains as the
  // last status.
  EXPECT_EQ(Status(), "PASS ONE 0");
  EXPECT_EQ(Run({"in.txt", "out.txt", "/i"}), 0);
  EXPECT_EQ(ListDir(), std::vector<std::string>{"out.txt"});
}

TEST_F(SortTest, PartialWriteIsAWriteError) {
  // 3000 records of nine bytes, the line feed included, make 27000 bytes for the first temporary
  // file, far more than the 5000 the disk still takes.
  WriteFile("in.txt", CrLf(std::vector<std::string>(3000, "abcdefgh")));
  plat::Faults().disk_bytes_left = 5000;  // the first write moves only a part
  EXPECT_EQ(Run({"in.txt", "out.txt"}), 1);
  EXPECT_EQ(Status().rfind("Error: Write error ", 0), 0u) << Status();
  EXPECT_EQ(ListDir(), std::vector<std::string>{"in.txt"});
}

TEST_F(SortTest, SameFileAsInputAndOutputIsRefused) {
  const std::string input = "b\r\na\r\n";
  // Needed so that sub/../in.txt leads to an existing file. The refusal has to go by the file and
  // not by the spelling of its name.
  std::filesystem::create_directory("sub");
  for (const char* out : {"in.txt", "./in.txt", "sub/../in.txt"}) {
    SCOPED_TRACE(out);
    WriteFile("in.txt", input);
    // With /i a missed match would cost the most, as the input is both truncated and deleted, so
    // the check has to come before the output is created.
    EXPECT_EQ(Run({"in.txt", out, "/i"}), 1);
    EXPECT_EQ(Status(), "Error: Input and output are the same file.");
    EXPECT_EQ(ReadFile("in.txt"), input);
    EXPECT_TRUE(TempFiles().empty());
  }
  // The sort table named as the output is refused the same way, before
  // anything is loaded or created.
  const std::string table(256, '\x01');
  std::vector<std::pair<const char*, const char*>> names = {
      {"t.bin", "t.bin"}, {"t.bin", "./t.bin"}, {"t.bin", "sub/../t.bin"}};
#if !defined(_WIN32)
  names.push_back({"\x01t.bin", "\x01t.bin"});  // any first byte makes a name
#endif
  for (const auto& [tableName, out] : names) {
    SCOPED_TRACE(out);
    WriteFile("in.txt", input);
    WriteFile(tableName, table);
    EXPECT_EQ(Run({"in.txt", out, tableName, "/i"}), 1);
    EXPECT_EQ(Status(), "Error: Sort table and output are the same file.");
    EXPECT_EQ(ReadFile(tableName), table);
    EXPECT_EQ(ReadFile("in.txt"), input);
    EXPECT_TRUE(TempFiles().empty());
  }
}

std::string Repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// A merge pass run on a temporary file made by the test: damaged files
// end the pass with a read error and nothing is written past a cell.
TEST_F(SortTest, DamagedTemporaryFilesEndTheMergeWithAReadError) {
  const struct {
    const char* name;
    int pass;  // 2 or 3
    std::string bytes;
    // Counts the record's terminator, so one-letter records have 2. Rows that should fail hold a
    // record that does not fit this size, or bounds that do not match the file.
    int32_t max_len;
    std::vector<uint32_t> bounds;  // batch b runs from bounds[b] to bounds[b+1]
    const char* written;           // nullptr: the pass fails
  } cases[] = {
      {"sound, pass two", 2, "b\na\nc\n", 2, {0, 2, 6}, "a\nb\nc\n"},
      {"sound, pass three", 3, "b\na\nc\n", 2, {0, 2, 6}, "a\r\nb\r\nc\r\n"},
      {"record longer than its cell", 2, "abcdef\nb\n", 3, {0, 7, 9}, nullptr},
      {"record longer than its cell, pass three", 3, "ab\nabcdefgh\n", 3, {0, 3, 12}, nullptr},
      {"file ends inside a record", 2, "a\nbc", 3, {0, 2, 4}, nullptr},
      {"file ends inside a record, pass three", 3, "a\nbc", 3, {0, 2, 4}, nullptr},
      {"batch ends past the file's end", 2, "a\nb\n", 2, {0, 2, 90}, nullptr},
      {"batch begins past the file's end", 3, "a\nb\n", 2, {0, 4, 3000, 3002}, nullptr},
      // One way of 32000 cells of two bytes: the long record falls into
      // the last cell, at the end of RecordArea.
      {"record longer than the last cell", 2, Repeat("a\n", 31999) + "abcdefgh\n", 2,
       {0, 31999 * 2 + 9}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* argv[] = {"fs", "a", "b"};
    int result = 0;
    ASSERT_TRUE(Parse(3, argv, &result));
    ASSERT_EQ(SetUpEngine(), 0);
    Engine& e = TheEngine();
    e.stats = Statistics{};
    WriteFile("source.tmp", c.bytes);
    const int32_t batches = static_cast<int32_t>(c.bounds.size()) - 1;
    const int source = plat::LowOpenRead("source.tmp");
    const int target = plat::LowCreate("target.tmp");
    int r = 0;
    if (c.pass == 2) {
      // Pass two reads the batches from the first temporary file and writes merged groups to the
      // second. It works out ways, cell and lookahead from these statistics, so nothing more is
      // set here.
      e.temp[0].fd = source;
      e.temp[1].fd = target;
      e.stats.batches1 = batches;
      e.stats.max_len = c.max_len;
      std::copy(c.bounds.begin(), c.bounds.end(), e.areas.batch_start);
      r = Code(SortPassTwo(TheEngine()));
    } else {
      int32_t ways = 0;
      // Pass three expects figures that pass two would have left, so they are made by hand.
      // Passing the square makes the number of ways equal to the number of groups: 2 groups pass 4
      // and get 2 ways.
      LookaheadFigures(batches * batches, c.max_len, &ways, &e.stats.lookahead);
      e.cell = static_cast<uint32_t>(c.max_len);
      // A slot is the share of one way in the record area. With two groups and cells of two bytes
      // the lookahead is 64000 / 4 = 16000 and a slot takes 32000 bytes.
      e.slot = e.cell * static_cast<uint32_t>(e.stats.lookahead);
      e.temp[1].fd = source;
      e.output_fd = target;
      e.stats.batches2 = batches;
      std::copy(c.bounds.begin(), c.bounds.end(), e.group_start);
      e.first_record = true;
      r = Code(SortPassThree(TheEngine()));
    }
    plat::LowClose(source);
    plat::LowClose(target);
    // The descriptors were closed by the test, so the engine has to forget them before it is
    // released and used for the next case.
    e.temp[0].fd = e.temp[1].fd = e.output_fd = -1;
    ReleaseWorkAreas(TheEngine());
    if (c.written != nullptr) {
      EXPECT_EQ(r, 0) << Status();
      EXPECT_EQ(ReadFile("target.tmp"), c.written);
    } else {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(Status().rfind("Error: Read error ", 0), 0u) << Status();
    }
  }
}

// ---- Hostile input -------------------------------------------------------------

// The records of an input without byte 26 as the reader makes them:
// carriage returns dropped, a line feed ends a record, a last line without
// one is a record; compared and written up to a byte 0. `too_long` gets
// the first line of more than 1000 bytes (the run must fail on it).
std::vector<std::string> ModelRecords(const std::string& input, std::string* too_long) {
  std::vector<std::string> records;
  std::string line;
  too_long->clear();
  // Tells a last line without an end from no line at all: after the final line feed a lone
  // carriage return leaves it false, so no empty record is added.
  bool open = false;
  for (char c : input) {
    if (c == '\r') continue;
    if (c == '\n') {
      // The length is measured without carriage returns but with everything behind a byte 0, so a
      // line can be too long although the record made from it would be short.
      if (line.size() > 1000 && too_long->empty()) *too_long = line;
      records.push_back(line.substr(0, line.find('\0')));
      line.clear();
      open = false;
      continue;
    }
    line += c;
    open = true;
  }
  if (open) {
    if (line.size() > 1000 && too_long->empty()) *too_long = line;
    records.push_back(line.substr(0, line.find('\0')));
  }
  return records;
}

// The order under sort tables, written from the rule: per table, the
// weights of the bytes that weigh something, then the terminator with the
// weight of byte 0; where a terminator meets a byte of the same weight the
// ended record is the smaller. Without tables, bytes compare unsigned.
int ModelCompare(const std::string& a, const std::string& b, const uint8_t* tables, int count) {
  // std::string compares char values as unsigned bytes, which is the rule needed here.
  if (count == 0) return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;  // unsigned bytes
  for (int t = 0; t < count; ++t) {
    const uint8_t* w = tables + t * 256;
    auto key = [&](const std::string& s) {
      std::vector<int> k;
      for (unsigned char c : s) {
        // Doubling leaves room for the tie-break: the byte gets the odd number and the terminator
        // the even one. With a weight of 2 for both, a byte gives 5 and the terminator 4, so the
        // record that has ended is the smaller.
        if (w[c] != 0) k.push_back(2 * w[c] + 1);
      }
      k.push_back(2 * w[0]);  // the terminator: below a byte of its own weight
      return k;
    };
    std::vector<int> ka = key(a), kb = key(b);
    for (size_t i = 0; i < ka.size() && i < kb.size(); ++i) {
      if (ka[i] / 2 != kb[i] / 2) return ka[i] / 2 < kb[i] / 2 ? -1 : 1;
      if (ka[i] != kb[i]) return ka[i] < kb[i] ? -1 : 1;
      if (i + 1 == ka.size()) break;  // both at their terminators
    }
  }
  return 0;
}

TEST_F(SortTest, HostileInputsSortWithinTheirBuffers) {
  // Binary bytes (0, 1, 0xE9, 0xFF, lone carriage returns), lines of up to
  // 1000 bytes and a few longer, no last line end, tables that weigh many
  // bytes nothing or the terminator like a letter: every run either fails
  // on the long line or writes every record, in order.
  const char alphabet[] = {'a', 'b', 'A', '-', '\0', '\r', '\x01', '\xe9', '\xff', 'z'};
  // A fixed seed repeats the same inputs in every run, so a failing round can be reproduced from
  // its number.
  std::mt19937 random(2024);
  auto next = [&] { return static_cast<uint32_t>(random()); };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::string input;
    // Every fourth round has 17000 lines. That is more than two batches of 8000, so these rounds
    // merge at least three unless a long line ends them.
    int lines = round % 4 == 0 ? 17000 : 1 + static_cast<int>(next() % 3000);
    for (int l = 0; l < lines; ++l) {
      // About one line in a hundred is long. In most rounds it has at most 1000 bytes and is
      // accepted; in every fourth round, from round 1 on, it may reach 1199 and fail the run.
      size_t length = next() % 100 == 0 ? 900 + next() % (round % 4 == 1 ? 300 : 101)
                                        : next() % 12;
      for (size_t i = 0; i < length; ++i) input += alphabet[next() % sizeof alphabet];
      if (l + 1 < lines || round % 2 == 0) input += next() % 3 == 0 ? "\n" : "\r\n";
    }
    uint8_t tables[4 * 256] = {};
    int count = round % 5;  // 0 to 4 tables
    for (int t = 0; t < count; ++t) {
      for (int c = 0; c < 256; ++c) {
        // More than a third of the bytes weigh nothing and the others share the weights 1 to 3, so
        // groups of equal but different records are frequent.
        tables[t * 256 + c] = next() % 3 == 0 ? 0 : static_cast<uint8_t>(next() % 4);
      }
      if (t == 1) tables[256] = 2;  // the terminator weighs what some bytes weigh
    }
    WriteFile("t.bin", std::string(reinterpret_cast<char*>(tables), count * 256));
    WriteFile("in.txt", input);
    const bool unique = round % 6 >= 4;
    std::vector<std::string> args{"in.txt", "out.txt"};
    if (count > 0) args.push_back("t.bin");
    if (unique) args.push_back("/c");
    std::string too_long;
    std::vector<std::string> records = ModelRecords(input, &too_long);
    int result = Run(args);
    // Checked before the outcomes part, because neither a failed nor a successful run without /i
    // may leave temporary files.
    EXPECT_TRUE(TempFiles().empty());
    if (!too_long.empty()) {
      // The message shows the first 70 bytes, up to a byte 0 among them.
      std::string shown = too_long.substr(0, 70);
      EXPECT_EQ(result, 1);
      EXPECT_EQ(Status(), "Error: Record too long:  " + shown.substr(0, shown.find('\0')) + " ...");
      continue;
    }
    ASSERT_EQ(result, 0) << Status();
    auto less = [&](const std::string& a, const std::string& b) {
      return ModelCompare(a, b, tables, count) < 0;
    };
    std::stable_sort(records.begin(), records.end(), less);
    std::string out = ReadFile("out.txt");
    std::vector<std::string> got;
    std::vector<long> sizes;
    for (size_t at = 0; at < out.size();) {
      // The records hold neither carriage returns nor line feeds, so the first line end found is
      // the end of the record.
      size_t end = out.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      std::string line = out.substr(at, end - at);
      if (unique) {
        sizes.push_back(std::atol(line.substr(0, 8).c_str()));
        ASSERT_EQ(line.substr(8, 2), ": ");
        line = line.substr(10);
      }
      got.push_back(line);
      at = end + 2;
    }
    if (!unique) {
      // Equal records may come in any order: compare the multisets, then
      // the order.
      std::vector<std::string> a = got, b = records;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_TRUE(a == b);
      EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), less));
      continue;
    }
    // One line per group of equal records, its size in front, a member of
    // the group.
    size_t at = 0;
    ASSERT_EQ(got.size(), sizes.size());
    // Walks the model's sorted records group by group next to the output lines: at is the start of
    // a group and end the first record that differs from it. Each output line has to carry the
    // size end - at and to compare equal to the group.
    for (size_t g = 0; g < got.size(); ++g) {
      ASSERT_LT(at, records.size());
      size_t end = at;
      while (end < records.size() && ModelCompare(records[at], records[end], tables, count) == 0)
        ++end;
      EXPECT_EQ(sizes[g], static_cast<long>(end - at)) << g;
      EXPECT_EQ(ModelCompare(got[g], records[at], tables, count), 0) << g;
      at = end;
    }
    // The groups together have to use up all the records; a missing last line would leave some
    // over.
    EXPECT_EQ(at, records.size());
  }
}

// ---- The export ---------------------------------------------------------------

TEST_F(SortTest, FastSortSortsInPlace) {
  // The literals are split because a hex escape takes in every hex digit that follows, so \x02
  // directly before 1A would become another, oversized value.
  WriteFile("words.lst", CrLf({"zeta\x02" "1A", "alpha\x02" "2A", "mid\x02" "0A"}));
  EXPECT_EQ(FastSort("words.lst", "words.srt"), 0);
  EXPECT_FALSE(FileExists("words.lst"));
  EXPECT_EQ(ReadFile("words.srt"), CrLf({"alpha\x02" "2A", "mid\x02" "0A", "zeta\x02" "1A"}));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(SortTest, FastSortTakesItsTwoArgumentsAsNames) {
  // Absolute paths begin with "/" on POSIX; names may begin with "-".
  std::string dir = test::ScratchPath();
  // Both full names begin with a slash on POSIX, which the command's parser would read as options.
  // The export has to hand them over as plain names.
  std::string in = dir + "/-in.txt";
  std::string out = dir + "/-out.txt";
  WriteFile(in, "b\r\na\r\n");
  EXPECT_EQ(FastSort(in.c_str(), out.c_str()), 0) << Status();
  EXPECT_EQ(ReadFile(out), "a\r\nb\r\n");
  EXPECT_FALSE(FileExists(in));
}

TEST_F(SortTest, FastSortWithMissingNames) {
  WriteFile("in.txt", "b\r\n");
  // A missing first name counts as no names and gives 0, a missing second as one name and gives 1,
  // the same results as the usage cases of the command.
  EXPECT_EQ(FastSort(nullptr, "out.txt"), 0);
  EXPECT_EQ(FastSort("in.txt", nullptr), 1);
  EXPECT_EQ(ListDir(), std::vector<std::string>{"in.txt"});
  EXPECT_EQ(Status().substr(0, 30), "The file to be sorted must con");
}

#if !defined(_WIN32)
// A host started with standard input closed: the sort's first file gets
// descriptor 0, and is closed like every other.
TEST(FastSortExport, AFileOnDescriptorZeroIsClosedToo) {
  WriteFile("in.txt", "b\r\na\r\n");
  const int32_t before = plat::OpenFiles();
  // Keeps standard input alive under another number. This has to happen before the close, which
  // makes 0 the lowest free descriptor and so the next one that POSIX hands out.
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  const int16_t result = FastSort("in.txt", "out.txt");
  const int32_t after = plat::OpenFiles();
  // fcntl fails on a descriptor that is not open. It has to be asked before dup2 puts the saved
  // input back on 0, and the checks follow after that, so a failing one cannot leave standard
  // input closed.
  const bool zeroFree = fcntl(0, F_GETFD) == -1;
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(zeroFree) << "descriptor 0 left open";
  EXPECT_EQ(ReadFile("out.txt"), "a\r\nb\r\n");
}
#endif

TEST(FastSortExport, AHandleKeptOpenReadsTheSortedFile) {
  WriteFile("in.txt", "b\r\na\r\n");
  WriteFile("out.txt", "old contents");
  int16_t h = static_cast<int16_t>(DskOpenFile("out.txt", KLEVIR_OF_READ));
  char b[8] = {};
  // Reading one byte is enough to fill the handle's buffer with the old contents, which the later
  // read must not return.
  ASSERT_EQ(DskRead(b, 1, 1, h), 1);  // the file layer now buffers "old contents"
  ASSERT_EQ(FastSort("in.txt", "out.txt"), 0);
  // Back to the start, because the first read moved the position by one. The six bytes are the
  // whole sorted file: two records of one letter with their line ends.
  DskSeek(h, 0, 0);
  EXPECT_EQ(DskRead(b, 1, 6, h), 6);
  EXPECT_EQ(std::string(b, 6), "a\r\nb\r\n");
  DskCloseFile(h);
}

}  // namespace
}  // namespace klevir::sort
