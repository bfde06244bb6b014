// The host's text pieces on their own: UTF-8 checks and the conversion to
// and from Windows-1252, query cutting, snippets and the BM25 formula.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/klevir/encoding.h"
#include "tools/klevir/query_words.h"
#include "tools/klevir/ranking.h"
#include "tools/klevir/snippet.h"

#include "exports/KLEVIR01.h"

namespace klevir::tool {
namespace {

TEST(KlevirText, Utf8CheckAcrossPieces) {
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"ascii", "plain text", true},
      {"two bytes", "caf\xC3\xA9", true},
      {"three bytes", "\xE2\x80\x9C", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"latin-1 byte", "caf\xE9", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut short", "caf\xC3", false},
      {"lone continuation", "\x80", false},
      // Runs of ASCII longer than a machine word around the other bytes.
      {"long ascii, then latin-1", std::string(17, 'a') + "\xE9", false},
      {"two bytes inside long ascii", std::string(9, 'a') + "caf\xC3\xA9" + std::string(16, 'b'),
       true},
      {"cut short after long ascii", std::string(8, 'a') + "\xE2\x80", false},
      {"long ascii inside a sequence", "\xC3" + std::string(16, 'a'), false},
      {"latin-1 byte far into ascii", std::string(40, 'a') + "\xE9" + std::string(40, 'a'),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsUtf8(c.bytes), c.valid);
    // The same answer when the bytes come one at a time.
    Utf8Check check;
    for (char b : c.bytes) check.Feed(std::string_view(&b, 1));
    EXPECT_EQ(check.Valid(), c.valid);
  }
}

TEST(KlevirText, EveryWindows1252ByteGoesToUtf8AndBack) {
  ToCp1252 convert;
  for (int b = 0x20; b < 0x100; ++b) {
    SCOPED_TRACE(b);
    std::string byte(1, static_cast<char>(b));
    std::string utf8 = Cp1252ToUtf8(byte);
    EXPECT_TRUE(IsUtf8(utf8));
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) {
      // Undefined in the code page: the control character of that number.
      std::string control = {static_cast<char>(0xC2), static_cast<char>(b)};
      EXPECT_EQ(utf8, control);
      continue;
    }
    if (b == 0xFF) continue;  // ÿ: the library's group end, a blank when converted
    EXPECT_EQ(convert.Convert(utf8), byte);
  }
  EXPECT_EQ(Cp1252ToUtf8("\x80\x93\x94\x85"), "\xE2\x82\xAC\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xA6");
}

TEST(KlevirText, CharactersOutsideTheCodePage) {
  ToCp1252 convert;
  std::vector<uint32_t> origin;
  // Ł transliterates to L; 日 has no likeness and becomes a blank; bytes
  // that are not UTF-8 stay as they are.
  std::string text = "\xC5\x81\xC3\xB3" "d\xC5\xBA \xE6\x97\xA5!\xE9";
  std::string out = convert.Convert(text, &origin);
  EXPECT_EQ(out, "L\xF3" "dz  !\xE9");
  EXPECT_EQ(origin, (std::vector<uint32_t>{0, 2, 4, 5, 7, 8, 11, 12}));
  // A run of ASCII longer than a machine word keeps its offsets.
  out = convert.Convert(std::string(10, 'x') + "\xC5\x81yy", &origin);
  EXPECT_EQ(out, "xxxxxxxxxxLyy");
  EXPECT_EQ(origin, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13}));
  // The library's own bytes never come out of a conversion.
  EXPECT_EQ(convert.Convert("\xC3\xBF"), " ");
  EXPECT_EQ(CleanUtf8("a\xE9" "b\xC3\xA9"), "a\xC3\xA9" "b\xC3\xA9");
}

TEST(KlevirText, QueryArgumentsAreCutLikeText) {
  uint8_t clew[256], norm[256];
  IndInitClewTable(clew);
  IndInitNormTable(norm);
  auto key = [](const std::string& t) { return t == "long meadow"; };
  CutTables tables{clew, norm, key};
  struct Case {
    const char* written;
    std::vector<std::vector<std::string>> alternatives;  // each: its words' terms
  };
  const Case cases[] = {
      {"heron", {{"heron"}}},
      {"Heron,CRANE", {{"heron"}, {"crane"}}},
      {"heron,  crane", {{"heron"}, {"crane"}}},
      {"don't", {{"don", "t"}}},
      {"e-mail", {{"e", "mail"}}},
      {"U.S.A.", {{"u", "s", "a"}}},
      {"\x93Unix\x94", {{"unix"}}},
      {"(kingfish*)", {{"kingfish*"}}},
      {"new york,old mill", {{"new", "york"}, {"old", "mill"}}},
      {"Long Meadow", {{"long meadow"}}},  // a key as it stands
      {"#1880*1884#", {{"#1880*1884#"}}},
      {"heron,", {{"heron"}, {""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    std::string written = c.written;
    std::vector<uint32_t> origin;
    for (uint32_t i = 0; i < written.size(); ++i) origin.push_back(i);
    QueryGroup g = CutGroup(written, written, origin, false, tables);
    std::vector<std::vector<std::string>> got;
    for (const QueryAlternative& a : g.alternatives) {
      got.emplace_back();
      for (const QueryWord& w : a.words) got.back().push_back(w.term);
    }
    EXPECT_EQ(got, c.alternatives);
  }
}

std::string Marked(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '[' ? kMarkOpen : c == ']' ? kMarkClose : c == '~' ? kCut : c;
  return out;
}

TEST(KlevirText, Snippets) {
  struct Case {
    const char* what;
    const char* text;
    size_t words;
    const char* snippet;
  };
  const Case cases[] = {
      {"short text whole", "a [b] c", 12, "a [b] c"},
      {"empty", "", 12, ""},
      {"blanks only", " \n\t ", 12, ""},
      {"lines become one", "a\nb\r\n[c]", 12, "a b [c]"},
      {"cut at both ends", "a b c [d] e f g", 3, "~ c [d] e ~"},
      {"cut at the end", "[a] b c d", 2, "[a] b ~"},
      {"more distinct words win", "[x] [x] [x] a b [x] [y] c", 2, "~ [x] [y] ~"},
      {"a mark across the end is closed", "a b [c d e] f", 2, "~ [c d] ~"},
      {"a mark opened before the window", "[r r s t] [u]", 2, "~ [r s] ~"},
      {"the matches in the middle", "a b c [d] e f g", 3, "~ c [d] e ~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MakeSnippet(Marked(c.text), c.words), Marked(c.snippet));
  }
}

TEST(KlevirText, Bm25Formula) {
  CollectionStats stats{4, 3.25};
  double idf = Idf(stats, 3);
  EXPECT_NEAR(idf, std::log(1 + 1.5 / 3.5), 1e-12);
  EXPECT_NEAR(TermScore(stats, idf, 2, 3), idf * 4.4 / (2 + 1.2 * (0.25 + 0.75 * 3 / 3.25)), 1e-12);
  EXPECT_EQ(TermScore(stats, idf, 0, 3), 0);
  // A frequency above the record count counts as every record.
  EXPECT_EQ(Idf(stats, 9), Idf(stats, 4));
  std::vector<TermPosting> postings = {{0, 2}, {1, 1}, {3, 1}};
  std::vector<uint32_t> lengths = {3, 7, 2, 1};
  std::vector<uint32_t> matches = {1, 2, 3};
  std::vector<double> scores(3, 0.0);
  AddTermScores(stats, RecordLengths{&lengths}, idf, postings, matches, &scores);
  EXPECT_NEAR(scores[0], TermScore(stats, idf, 1, 7), 1e-12);
  EXPECT_EQ(scores[1], 0);
  EXPECT_NEAR(scores[2], TermScore(stats, idf, 1, 1), 1e-12);
  // Best first, ties in their own order.
  EXPECT_EQ(BestFirst({0.5, 2.0, 0.5, 3.0}, 4), (std::vector<size_t>{3, 1, 0, 2}));
  EXPECT_EQ(BestFirst({1.0, 1.0, 1.0}, 2)[0], 0u);
}

}  // namespace
}  // namespace klevir::tool
