// klevir index hands a long record to the library in pieces. Whatever the
// text, the pieces must give the word list lines the whole text gives in
// one call: the same words, tags, "<W>" groups and "REFID=" values.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools/klevir/indexer_parts.h"

namespace klevir::test {
namespace {

using tool::CharTables;

// The word list lines of `texts` given to the library one call each,
// sorted (the order of the lines within one record does not matter: the
// sort puts them in order).
std::vector<std::string> Lines(const std::vector<std::string>& texts, bool tagged) {
  CharTables tables;
  int32_t file = DskOpenFile("pieces.lst", KLEVIR_OF_CREATE);
  EXPECT_NE(file, -1);
  for (const std::string& t : texts) {
    if (tagged) {
      IndSaveTaggedRecord(tables.clew, tables.norm, static_cast<int16_t>(file), t.c_str(), 7, 99);
    } else {
      IndSaveRecord(tables.clew, tables.norm, static_cast<int16_t>(file), t.c_str(), 1, 7, 99);
    }
  }
  DskCloseFile(static_cast<int16_t>(file));
  std::string bytes = ReadFile("pieces.lst");
  std::remove("pieces.lst");
  std::vector<std::string> lines;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

const std::vector<std::string> kNames = {"TITLE", "AUTHOR", "A-B"};

// A tagged text of `pieces` fragments: words, known and unknown tags,
// closing tags, groups, references, line breaks, long runs.
std::string MakeTagged(std::mt19937& random, int fragments) {
  static const char* const kFragments[] = {
      "heron ",        "crane, ",        "<TITLE>",         "</TITLE>",       "<AUTHOR>",
      "</AUTHOR>",     "<A-B>",          "<A- x>",          "<W>new york</W>", "<W>old  mill",
      "</W> ",         "<REF REFID=A12>", "see </REF>",     "REFID=x9> ",      "REFID=? ",
      "<BOGUS>",       "<$RESERVED$>",   "</$RESERVED$>",  "\r\n",            "< lone ",
      "Zoë Müller ",   "a>b ",           "<TITLE",         "REFID=",          "<>",
  };
  std::string text;
  std::uniform_int_distribution<size_t> pick(0, std::size(kFragments) - 1);
  for (int i = 0; i < fragments; ++i) {
    if (random() % 40 == 0) {
      text += std::string(30 + random() % 300, static_cast<char>('a' + random() % 26)) + " ";
    } else {
      text += kFragments[pick(random)];
    }
  }
  return text;
}

TEST(KlevirPieces, TaggedPiecesGiveTheLinesOfTheWholeText) {
  IndInitTagTable("TITLE\xFF" "AUTHOR\xFF" "A-B\xFF");
  CharTables tables;
  std::mt19937 random(20261225);
  int cut = 0;
  for (int round = 0; round < 300; ++round) {
    std::string text = MakeTagged(random, 20 + static_cast<int>(random() % 400));
    size_t most = 120 + random() % 400;
    std::vector<std::string> pieces;
    std::string error;
    if (!tool::CutRecordText(tables, text, true, kNames, 1 << 20, most, &pieces, &error)) {
      // Only a text that has no place to cut may be refused.
      EXPECT_NE(error.find("no place to cut"), std::string::npos) << error;
      continue;
    }
    SCOPED_TRACE(text);
    for (const std::string& p : pieces) EXPECT_LE(p.size(), most);
    if (pieces.size() > 1) ++cut;
    std::vector<std::string> got = Lines(pieces, true), want = Lines({text}, true);
    if (got != want) {
      std::vector<std::string> extra, missing;
      std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
      std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
      std::string d = "lines only the pieces give:";
      for (auto& e : extra) d += " [" + e + "]";
      d += "\nlines only the whole text gives:";
      for (auto& e : missing) d += " [" + e + "]";
      d += "\nthe cuts:";
      for (size_t k = 1; k < pieces.size(); ++k) {
        const std::string& a = pieces[k - 1];
        d += "\n...[" + a.substr(a.size() > 40 ? a.size() - 40 : 0) + "] | [" + pieces[k].substr(0, 50) + "]";
      }
      ADD_FAILURE() << d;
      break;
    }
  }
  EXPECT_GT(cut, 150);  // most cases above were cut, not handed over whole
  IndInitTagTable("");
}

TEST(KlevirPieces, PlainPiecesCutBetweenWords) {
  CharTables tables;
  std::mt19937 random(7);
  struct Case {
    const char* what;
    std::string text;
    size_t most;
  };
  std::string mixed;
  for (int i = 0; i < 2000; ++i) mixed += (random() % 7 == 0) ? "Ünïcode, " : "word" + std::to_string(i) + " ";
  const Case cases[] = {
      {"words and blanks", mixed, 100},
      {"a piece ends right at a word's end", "abc def ghi", 4},
      {"a run of word bytes longer than a piece", std::string(5000, 'x') + " tail " + std::string(300, 'y'), 64},
      {"a long run whose bytes normalise to nothing first",
       std::string(3000, '\xFF') + std::string(400, 'q') + " end", 100},
      {"separators only", std::string(1000, ' '), 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> pieces;
    std::string error;
    ASSERT_TRUE(tool::CutRecordText(tables, c.text, false, {}, c.most, 1, &pieces, &error));
    // A word longer than a piece goes as the 199 bytes its key keeps.
    for (const std::string& p : pieces) EXPECT_LE(p.size(), std::max<size_t>(c.most, 199));
    EXPECT_GT(pieces.size(), c.text.size() > c.most ? 1u : 0u);
    EXPECT_EQ(Lines(pieces, false), Lines({c.text}, false));
  }
}

TEST(KlevirPieces, AnUnclosedGroupCannotBeCut) {
  IndInitTagTable("TITLE\xFF");
  CharTables tables;
  std::string text = "<TITLE>a</TITLE> <W>" + std::string(2000, 'z') + " no end";
  std::vector<std::string> pieces;
  std::string error;
  EXPECT_FALSE(tool::CutRecordText(tables, text, true, {"TITLE"}, 1 << 20, 500, &pieces, &error));
  EXPECT_NE(error.find("no place to cut"), std::string::npos) << error;
  IndInitTagTable("");
}

// The reader takes an entry file's records through a window of 1 MiB:
// records inside one window, across its end and longer than it come out
// whole, in order and out of it.
TEST(KlevirPieces, EntriesComeOutWholeAcrossReadWindows) {
  std::vector<std::string> texts;
  size_t bytes = 0;
  for (size_t length : {10u, 1000u, 300000u, 700000u, 100000u, 1500000u, 5u, 64u, 2100000u, 3u}) {
    std::string t;
    for (size_t k = 0; k < length; ++k) t += static_cast<char>('a' + (k * 7 + texts.size()) % 26);
    texts.push_back(t);
    bytes += 7 + length;
  }
  std::string file;
  file.reserve(bytes);
  for (const std::string& t : texts) file += "<ENTRY>" + t;
  WriteFile("reader.txt", file);
  tool::IndexOptions o;
  o.source = "reader.txt";
  tool::EntrySource source;
  std::string error;
  ASSERT_TRUE(tool::OpenEntrySource(o, &source, &error)) << error;
  ASSERT_EQ(source.count(), texts.size());
  std::vector<uint32_t> order;
  for (uint32_t r = 0; r < texts.size(); ++r) order.push_back(r);
  for (uint32_t r = static_cast<uint32_t>(texts.size()); r-- > 0;) order.push_back(r);
  order.insert(order.end(), {3, 0, 5, 5, 9, 1});
  tool::RecordReader reader(source);
  for (uint32_t r : order) {
    SCOPED_TRACE(r);
    std::string text;
    bool blanked = true;
    ASSERT_TRUE(reader.Read(r, &text, &blanked, &error)) << error;
    EXPECT_FALSE(blanked);
    EXPECT_TRUE(text == texts[r]) << text.size() << " bytes against " << texts[r].size();
  }
  std::remove("reader.txt");
}

}  // namespace
}  // namespace klevir::test
