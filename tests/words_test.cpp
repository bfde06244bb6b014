// Character tables, plain records and tagged records into word list lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "frame/files.h"
#include "support/test_support.h"
#include "words/indexing.h"
#include "words/word_list.h"

namespace klevir {
namespace {

using test::Tables;
using test::WordListOf;

// One expected line: key, 0x02, record number at fixed width, tag letter (0x40 plus the tag code),
// CR LF. Tag 1 gives 'A', so Line("x", "05", 'A') is seven bytes.
std::string Line(const std::string& word, const std::string& digits, char tag) {
  return word + '\x02' + digits + tag + "\r\n";
}

TEST(CharTables, Defaults) {
  Tables t;
  EXPECT_EQ(t.clew[0x00], 0);
  EXPECT_EQ(t.clew[0xF7], 0);
  EXPECT_EQ(t.clew[0xD7], 1);
  EXPECT_EQ(t.clew[0xFF], 1);
  EXPECT_EQ(t.clew[0x5F], 0);
  // The 131 word bytes are 62 digits and letters, six bytes between 0x80 and 0xBF, and the 63
  // bytes from 0xC0 up without 0xF7.
  int words = 0;
  for (int b = 0; b < 256; ++b) words += t.clew[b] != 0;
  EXPECT_EQ(words, 131);
  EXPECT_EQ(t.norm[0xC6], 0xE6);
  EXPECT_EQ(t.norm[0x9F], 0x79);
  EXPECT_EQ(t.norm[0x8C], 0x8C);  // OE keeps its own value
  // A word byte that becomes zero is dropped from the key instead of ending the word, so 'a',
  // 0xFF, 'b' is indexed as "ab".
  EXPECT_EQ(t.norm[0xFF], 0x00);
  EXPECT_EQ(t.norm['.'], '.');
  // Keys stand in a line without escaping, so no word byte may turn into the separator 0x02, a
  // line end or 0x1A. Zero is allowed here because such bytes are left out.
  for (int b = 0; b < 256; ++b) {
    if (t.clew[b] == 0) continue;
    uint8_t n = t.norm[b];
    EXPECT_TRUE(n != 0x02 && n != 0x0A && n != 0x0D && n != 0x1A) << b;
  }
  // Every byte of both tables. The word characters of Windows-1252, and the
  // upper half from 0xC0 (A grave) to 0xFF (y diaeresis) as each is indexed.
  const std::string word_bytes = std::string("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") +
                            "\x8A\x8C\x9A\x9C\x9F\xA5";
  // Split after some hex escapes because a following c or e would be read as another hex digit;
  // the final zero, for 0xFF, must be added as a char.
  const std::string upper = std::string("aaaa\xE4\xE5\xE6" "ceeeeiiii"              // 0xC0-0xCF
                                        "dnoooo\xF6\xD7\xF8uuu\xFCy\xDE\xDF"         // 0xD0-0xDF
                                        "aaaa\xE4\xE5\xE6" "ceeeeiiii"              // 0xE0-0xEF
                                        "\xF0noooo\xF6\xF7\xF8uuu\xFCy\xFE") + '\0';  // 0xF0-0xFF
  ASSERT_EQ(upper.size(), 64u);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    bool word = (b >= 0xC0 && b != 0xF7) || word_bytes.find(static_cast<char>(b)) != std::string::npos;
    EXPECT_EQ(t.clew[b], word ? 1 : 0);
    int norm = b >= 0xC0                 ? static_cast<uint8_t>(upper[b - 0xC0])
               : b >= 'A' && b <= 'Z'    ? b + 0x20
               : b == 0x8A || b == 0x9A  ? 's'
               : b == 0x9F               ? 'y'
                                         : b;
    EXPECT_EQ(t.norm[b], norm);
  }
}

TEST(CharTables, ExportsOverwriteTheWholeTable) {
  uint8_t table[256];
  memset(table, 0xAA, sizeof table);
  IndInitClewTable(table);
  EXPECT_EQ(table[' '], 0);
  memset(table, 0xAA, sizeof table);
  IndInitNormTable(table);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table['A'], 'a');
  IndInitClewTable(nullptr);  // no table: nothing to write
  IndInitNormTable(nullptr);
}

TEST(WordList, DecimalDigits) {
  // This count sets the width of record numbers, so zero and negative numbers still need one
  // digit.
  const std::pair<int32_t, int> cases[] = {{-5, 1}, {0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3},
                                           {524279, 6}, {999999999, 9}, {1000000000, 10}};
  for (auto [n, digits] : cases) EXPECT_EQ(DecimalDigits(n), digits) << n;
}

// Empty texts write no line but use up a record number, so the fourth text is record 3; highest 12
// makes the number two digits wide.
TEST(Records, WordsBecomeLinesInTextOrder) {
  EXPECT_EQ(WordListOf({"", "", "", "Hello, World 42"}, false, 12),
            Line("hello", "03", 'A') + Line("world", "03", 'A') + Line("42", "03", 'A'));
}

// The width comes from highest, not from the record: 1234 with highest 999 gives "234", and 5 with
// highest 10 gives "05". The letter is 0x40 plus the tag, so 191 gives 0xFF, the last value a byte
// holds, and 192 writes nothing.
TEST(Records, Cases) {
  struct Case {
    const char* text;
    uint8_t tag;
    int32_t record, highest;
    std::string lines;
  } cases[] = {
      {"", 1, 0, 9, ""},
      {" ,.;- ", 1, 0, 9, ""},
      {"x", 1, 1234, 999, Line("x", "234", 'A')},
      {"x", 1, 5, 9, Line("x", "5", 'A')},
      {"x", 1, 5, 10, Line("x", "05", 'A')},
      // The last W characters of "%020ld": a minus sign never reaches them.
      {"x", 1, 1234567, 99, Line("x", "67", 'A')},
      {"x", 1, -5, 999, Line("x", "005", 'A')},
      {"x", 1, -1234, 99, Line("x", "34", 'A')},
      {"x", 1, INT32_MIN, INT32_MAX, Line("x", "2147483648", 'A')},
      {"x", 1, INT32_MAX, 1000000000, Line("x", "2147483647", 'A')},
      {"x", 1, 7, 0, Line("x", "7", 'A')},
      {"x", 1, 7, -30, Line("x", "7", 'A')},
      {"AbC abc", 0, 0, 1, Line("abc", "0", '@') + Line("abc", "0", '@')},
      {"\xC6r\xF8 \xC9lan", 1, 0, 1, Line("\xE6r\xF8", "0", 'A') + Line("elan", "0", 'A')},
      {"a\xFF" "b \xFF\xFF", 1, 0, 1, Line("ab", "0", 'A')},  // 0xFF vanishes, splits nothing
      {"word", 191, 0, 1, Line("word", "0", '\xFF')},
      {"word", 192, 0, 1, ""},  // no tag letter for 192 and above
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Tables t;
    int16_t f = static_cast<int16_t>(DskOpenFile("w.lst", KLEVIR_OF_CREATE));
    IndSaveRecord(t.clew, t.norm, f, c.text, c.tag, c.record, c.highest);
    // Close before reading back, since small writes may be held until the handle is closed.
    DskCloseFile(f);
    EXPECT_EQ(test::ReadFile("w.lst"), c.lines);
  }
}

TEST(Records, AMissingTableOrTextWritesNothing) {
  Tables t;
  const struct {
    const uint8_t* clew;
    const uint8_t* norm;
    const char* text;
  } cases[] = {{nullptr, t.norm, "word"}, {t.clew, nullptr, "word"}, {t.clew, t.norm, nullptr}};
  for (bool tagged : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(tagged);
      // Creating the file anew empties it, so an empty result means that this call wrote nothing.
      int16_t f = static_cast<int16_t>(DskOpenFile("w.lst", KLEVIR_OF_CREATE));
      if (tagged) {
        IndSaveTaggedRecord(c.clew, c.norm, f, c.text, 0, 9);
      } else {
        IndSaveRecord(c.clew, c.norm, f, c.text, 1, 0, 9);
      }
      DskCloseFile(f);
      EXPECT_EQ(test::ReadFile("w.lst"), "");
    }
  }
}

// The run is one word: its first 199 bytes become the key and the other 251 are skipped, not
// turned into a second key.
TEST(Records, LongRunsAreCutToAKeyAndNotSplit) {
  std::string run(450, 'q');
  EXPECT_EQ(WordListOf({run + " z"}, false, 1), Line(std::string(199, 'q'), "0", 'A') + Line("z", "0", 'A'));
}

TEST(Records, LinesAreAppendedAtTheCurrentPosition) {
  Tables t;
  int16_t f = static_cast<int16_t>(DskOpenFile("w.lst", KLEVIR_OF_CREATE));
  DskWrite("head\r\n", 1, 6, f);
  for (int r = 0; r < 3000; ++r) IndSaveRecord(t.clew, t.norm, f, "alpha beta gamma", 1, r, 2999);
  DskCloseFile(f);
  std::string bytes = test::ReadFile("w.lst");
  EXPECT_EQ(bytes.substr(0, 6), "head\r\n");
  // Each line has eight bytes beside its word: separator, four digits, tag letter, CR and LF. The
  // three words add 14 bytes, so a record takes 38.
  EXPECT_EQ(bytes.size(), 6u + 3000u * (14 + 3 * 8));
  EXPECT_EQ(bytes.substr(bytes.size() - 13), Line("gamma", "2999", 'A'));
}

class Tagged : public ::testing::Test {
 protected:
  // Names get tag codes from 2 upwards in table order, so TITLE lines end in 'B' and AUTHOR lines
  // in 'C'; text outside a tag keeps code 1. The table belongs to the library and outlasts a test,
  // hence the TearDown.
  void SetUp() override { IndInitTagTable("TITLE\xFF" "AUTHOR\xFF"); }
  void TearDown() override { IndInitTagTable(""); }
};

TEST_F(Tagged, TagTableCountsNames) {
  // The result is the number of names plus two, and a name counts only with its closing 0xFF.
  EXPECT_EQ(IndInitTagTable("A\xFF" "B\xFF" "ignored"), 4);
  EXPECT_EQ(IndInitTagTable("no marker"), 2);
  EXPECT_EQ(IndInitTagTable(nullptr), 2);
  std::string many;
  for (int i = 0; i < 130; ++i) many += "T" + std::to_string(i) + "\xFF";
  // Codes 2 to 125 leave room for 124 names, so six of the 130 are not taken.
  EXPECT_EQ(IndInitTagTable(many.c_str()), 126);  // codes 126 and 127 stay fixed
}

// A W group becomes one key with its line break turned into a blank. REFID values keep their case,
// get code 126 and follow all word lines of the record. With 201 g's the key takes 199 and reading
// goes on behind the next '>', so the later closing W is outside a group and gives the word "w".
TEST_F(Tagged, Cases) {
  std::string long69(69, 'N'), long70(70, 'N');
  struct Case {
    std::string text;
    std::string lines;
  } cases[] = {
      {"<TITLE>Hello</TITLE> body", Line("hello", "0", 'B') + Line("body", "0", 'A')},
      {"before <AUTHOR>Ann", Line("before", "0", 'A') + Line("ann", "0", 'C')},
      {"<W>New York</W> x", Line("new york", "0", 'A') + Line("x", "0", 'A')},
      {"<TITLE><W>New\r\nYork</W>", Line("new york", "0", 'B')},
      {"<REF REFID=A12>see</REF>",
       Line("see", "0", 'A') + Line("ref", "0", 'A') + Line("A12", "0", '\xBE')},
      {"<REF REFID=?>x", Line("x", "0", 'A')},
      {"<REF REFID=>x", Line("x", "0", 'A')},  // the prefix alone is a reference tag too
      {"REFID=", Line("refid", "0", 'A')},
      {"a REFID=Q1\nREFID=Q2", Line("a", "0", 'A') + Line("refid", "0", 'A') + Line("q1", "0", 'A') +
                                   Line("refid", "0", 'A') + Line("q2", "0", 'A') +
                                   Line("Q1", "0", '\xBE') + Line("Q2", "0", '\xBE')},
      {"<$RESERVED$>r</$RESERVED$>s", Line("r", "0", '\xBF') + Line("s", "0", '\xBF')},
      {"a < b <UNKNOWN>c", Line("a", "0", 'A') + Line("b", "0", 'A') + Line("unknown", "0", 'A') +
                               Line("c", "0", 'A')},
      {"<" + long70 + ">x", Line(std::string(70, 'n'), "0", 'A') + Line("x", "0", 'A')},
      {"ok\xFFgo", Line("okgo", "0", 'A')},
      {"<W>open group", Line("open group", "0", 'A')},
      {"<W>x>y</W> z", Line("x>y", "0", 'A') + Line("z", "0", 'A')},
      {"<TITLE><W></W>t", Line("t", "0", 'B')},  // an empty group writes nothing
      // A cut group goes on at the next ">" behind its 199 bytes.
      {"<W>" + std::string(205, 'g') + "</W> c", Line(std::string(199, 'g'), "0", 'A') + Line("c", "0", 'A')},
      {"<W>" + std::string(201, 'g') + ">x</W> c",
       Line(std::string(199, 'g'), "0", 'A') + Line("x", "0", 'A') + Line("w", "0", 'A') + Line("c", "0", 'A')},
      {"<W>" + std::string(201, 'g'), Line(std::string(199, 'g'), "0", 'A')},
      {"</REF REFID=B7>x", Line("x", "0", 'A') + Line("B7", "0", '\xBE')},
      {"<REF REFID=?x>", Line("?x", "0", '\xBE')},
      {"REFID=a>REFID=b\nREFID=?", Line("refid", "0", 'A') + Line("a", "0", 'A') + Line("refid", "0", 'A') +
                                      Line("b", "0", 'A') + Line("refid", "0", 'A') + Line("a", "0", '\xBE') +
                                      Line("b", "0", '\xBE')},
      {"x <TITLE", Line("x", "0", 'A')},  // a name may end at the end of the text
      {"x <W>", Line("x", "0", 'A')},     // so may a group's opening
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WordListOf({c.text}, true, 5), c.lines);
  }
  // A 69-byte name is still matched as a tag; at 70 bytes it is not, even though the table was
  // given it, and it is indexed as a word.
  IndInitTagTable((long69 + "\xFF").c_str());
  EXPECT_EQ(WordListOf({"<" + long69 + ">x"}, true, 5), Line("x", "0", 'B'));
  IndInitTagTable((long70 + "\xFF").c_str());
  EXPECT_EQ(WordListOf({"<" + long70 + ">x"}, true, 5),
            Line(std::string(70, 'n'), "0", 'A') + Line("x", "0", 'A'));
}

TEST_F(Tagged, WordInTheTableIsAnOrdinaryTag) {
  // A W in the table goes before the group rule: the words are split and carry the table's code 2.
  IndInitTagTable("W\xFF");
  EXPECT_EQ(WordListOf({"<W>New York</W>"}, true, 1), Line("new", "0", 'B') + Line("york", "0", 'B'));
}

TEST_F(Tagged, LongTextsAreIndexedWhole) {
  std::string text;
  // Sixteen bytes repeated 9000 times make 144000, well past what 16 bits can count. The closing
  // tag returns to code 1, so "last" ends in 'A'.
  for (int i = 0; i < 9000; ++i) text += "<TITLE>w</TITLE>";
  text += " last";
  std::string lines = WordListOf({text}, true, 1);
  EXPECT_EQ(lines.size(), 9000u * Line("w", "0", 'B').size() + Line("last", "0", 'A').size());
  EXPECT_EQ(lines.substr(lines.size() - 9), Line("last", "0", 'A'));
}

TEST_F(Tagged, RefIdValuesAreCutToAKey) {
  std::string value(300, 'V');
  // The value is indexed twice, as an ordinary lower-case word and as a reference in its own case,
  // and both are cut to 199 bytes.
  EXPECT_EQ(WordListOf({"REFID=" + value}, true, 1),
            Line("refid", "0", 'A') + Line(std::string(199, 'v'), "0", 'A') +
                Line(std::string(199, 'V'), "0", '\xBE'));
}

}  // namespace
}  // namespace klevir
