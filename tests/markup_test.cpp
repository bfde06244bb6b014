// Match markup: plain, tagged and ordered highlighting through the exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exports/KLEVIR01.h"
#include "exports/library.h"
#include "markup/markup.h"
#include "platform/platform.h"
#include "search/search_state.h"
#include "support/test_support.h"
#include "words/char_tables.h"
#include "words/indexing.h"

namespace klevir {
namespace {

using test::HostText;

// A SearchFile without a file, with the term lists of one query prepared
// for the markup. Loading it empties the TagTable.
class QueryFile {
 public:
  QueryFile() { EXPECT_EQ(BasLoadSearchFile(-1, &id_), 0); }
  ~QueryFile() { BasDestroySearchFile(id_); }
  QueryFile(const QueryFile&) = delete;
  QueryFile& operator=(const QueryFile&) = delete;

  int32_t id() const { return id_; }
  SearchFile& sf() { return *FindSearchFile(TheLibrary().search, id_); }

  // area: searchArea byte 1 (text outside listed tags) and the bytes of the
  // tag codes 2, 3, ... in turn; every other byte is 0.
  void Prepare(const std::string& query, const std::vector<uint8_t>& area = {1},
               int keepRaw = 0) {
    uint8_t bytes[128] = {};
    for (size_t k = 0; k < area.size(); ++k) bytes[1 + k] = area[k];
    BasPrepareDefinedSearch(id_, query.c_str(), bytes, keepRaw);
  }

 private:
  int32_t id_ = 0;
};

// Groups of a query: G("cat*,dog") + G("$REV$mouse").
std::string G(const std::string& group) { return group + '\xFF'; }

struct MarkupCase {
  const char* what;
  std::string query;
  std::string text;
  std::string marked;  // the host string afterwards
  int result;
  const char* open = "[";
  const char* close = "]";
  std::vector<uint8_t> area = {1};
};

class Markup : public ::testing::Test {
 protected:
  void SetUp() override { InitTagTable(TheLibrary().words.tags, "TITLE\xFF" "BODY\xFF"); }  // codes 2 and 3
  void TearDown() override { ClearTagTable(TheLibrary().words.tags); }

  using Export = int16_t(KLEVIR_CALL*)(int32_t, HostString*, const char*, const char*);

  void Run(Export markup, const MarkupCase* cases, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      const MarkupCase& c = cases[k];
      SCOPED_TRACE(c.what);
      file_.Prepare(c.query, c.area);
      HostText text(c.text);
      EXPECT_EQ(markup(file_.id(), &text.value, c.open, c.close), c.result);
      EXPECT_EQ(text.Get(), c.marked);
    }
  }

  QueryFile file_;
};

// ---- Plain text ------------------------------------------------------------

TEST_F(Markup, PlainText) {
  const MarkupCase cases[] = {
      {"no group: unchanged, met", "", "Hello world", "Hello world", 1},
      {"empty text, no group", "", "", "", 1},
      {"empty text, a group", G("cat"), "", "", 0},
      {"gaps byte for byte", G("world"), "  Hello,\t(world)!\r\n\x01", "  Hello,\t([world])!\r\n\x01",
       1},
      {"own bytes marked: case and accents", G("elan"), "\xC9lan, \xC9LAN and elan",
       "[\xC9lan], [\xC9LAN] and [elan]", 1},
      {"first matching group only", G("cat") + G("cat*"), "cat", "[cat]", 0},
      {"each group met", G("cat") + G("cat*"), "cat cats", "[cat] [cats]", 1},
      {"group 2 never met", G("cat") + G("dog"), "cat cat", "[cat] [cat]", 0},
      {"alternatives in a group", G("cat,dog"), "a dog", "a [dog]", 1},
      {"wildcards", G("c?t,d*g"), "cat ct dg doing dog", "[cat] ct [dg] [doing] [dog]", 1},
      {"range term", G("#b*d#"), "a b c cat d da", "a [b] [c] [cat] [d] da", 1},
      {"range without closing #", G("#b*d"), "b c", "b c", 0},
      {"range without *", G("#bd#"), "b c", "b c", 0},
      {"range with empty bounds", G("#*d#"), "a d e", "[a] [d] e", 1},
      {"negation plays no part here", G("$REV$cat"), "a cat", "a [cat]", 1},
      {"word of left-out bytes is not checked", G("*"), "a \xFF b", "[a] \xFF [b]", 1},
      {"stray < is a gap byte", G("a,b"), "a < b", "[a] < [b]", 1},
      {"empty marks", G("cat") + G("dog"), "cat and dog", "cat and dog", 1, "", ""},
      {"multi-byte marks", G("dog"), "hot dog", "hot <b>dog</b>", 1, "<b>", "</b>"},
      {"text that holds the mark", G("x"), "[x]", "[[x]]", 1},
  };
  Run(BasMarkUpTextMatch, cases, std::size(cases));
}

TEST_F(Markup, PlainWordsAreCutAt199Bytes) {
  const std::string w199(199, 'a');
  const std::string w250(250, 'a');
  const MarkupCase cases[] = {
      {"a long word compares by its first 199 bytes", G(w199), w250 + " b",
       "[" + w250 + "] b", 1},
      {"bytes past 199 take no part", G("*b"), w250 + "b", w250 + "b", 0},
  };
  Run(BasMarkUpTextMatch, cases, std::size(cases));
}

// A marked-up text is cut at 29999 bytes, never inside a mark or a marked
// word; the verdict still counts every word of the text.
TEST_F(Markup, MarkedTextIsCutAtItsLimit) {
  file_.Prepare(G("ab") + G("zz"));
  std::string source;
  for (int k = 0; k < 6000; ++k) source += "ab ";
  source += "zz";
  HostText text(source);
  EXPECT_EQ(BasMarkUpTextMatch(file_.id(), &text.value, "<<", ">>"), 1);
  // Every "ab " becomes "<<ab>> " (7 bytes): 4285 of them take 29995 bytes;
  // the next marked word would need 6 more, so the text ends there rather
  // than with a part of it.
  std::string expected;
  for (int k = 0; k < 4285; ++k) expected += "<<ab>> ";
  EXPECT_EQ(text.Get(), expected);
}

// The walk reads its text in blocks: words, gaps and tags that begin,
// end or cross a block boundary at any offset are cut as anywhere else.
TEST_F(Markup, WordsAndTagsAtEveryOffset) {
  file_.Prepare(G("cat") + G("a*"), {1, 0});
  const std::string long_word = std::string(130, 'a');  // spans three blocks
  for (size_t pad = 0; pad < 140; ++pad) {
    SCOPED_TRACE(pad);
    const std::string gap(pad, ' ');
    {
      HostText text(gap + "cat," + gap + long_word + gap);
      EXPECT_EQ(BasMarkUpTextMatch(file_.id(), &text.value, "[", "]"), 1);
      EXPECT_EQ(text.Get(), gap + "[cat]," + gap + "[" + long_word + "]" + gap);
    }
    {
      HostText text(gap + "cat<TITLE>cat</TITLE>" + gap + "<W>a b</W>cat" + gap + "<M>cat</M>a");
      EXPECT_EQ(BasMarkUpTaggedTextMatch(file_.id(), &text.value, "[", "]"), 1);
      EXPECT_EQ(text.Get(), gap + "[cat]<TITLE>cat</TITLE>" + gap + "[<W>a b][cat]" + gap +
                                "<M>cat</M>[a]");
    }
  }
}

TEST_F(Markup, PlainSourceIsCutAt29999Bytes) {
  file_.Prepare(G("bb"));
  HostText text(std::string(29998, ' ') + "bb");
  EXPECT_EQ(BasMarkUpTextMatch(file_.id(), &text.value, "[", "]"), 0);  // only "b" is left
  EXPECT_EQ(text.Get(), std::string(29998, ' ') + "b");
}

TEST_F(Markup, TextEndsAtItsFirstZeroByte) {
  file_.Prepare(G("b"));
  HostText text(std::string("a b\0b", 5));
  EXPECT_EQ(BasMarkUpTextMatch(file_.id(), &text.value, "[", "]"), 1);
  EXPECT_EQ(text.Get(), "a [b]");
}

TEST_F(Markup, GroupHitsOfTheLastCall) {
  file_.Prepare(G("cat") + G("dog") + G("cow"));
  HostText text("dog cow dog");
  EXPECT_EQ(BasMarkUpTextMatch(file_.id(), &text.value, "", ""), 0);
  const GroupHits& hits = TheLibrary().markup.hits;
  EXPECT_EQ(hits.hit[0], 0);
  EXPECT_EQ(hits.hit[1], 1);
  EXPECT_EQ(hits.hit[2], 1);
  text.Set("cat");  // cleared at the start of every call
  EXPECT_EQ(BasMarkUpTextMatch(file_.id(), &text.value, "", ""), 0);
  EXPECT_EQ(hits.hit[0], 1);
  EXPECT_EQ(hits.hit[1], 0);
  EXPECT_EQ(hits.hit[2], 0);
}

TEST_F(Markup, GroupsAfterAnAbsentOneTakeNoPart) {
  file_.Prepare(G("cat") + G("") + G("dog"));
  HostText text("cat dog");
  EXPECT_EQ(BasMarkUpTextMatch(file_.id(), &text.value, "[", "]"), 1);
  EXPECT_EQ(text.Get(), "[cat] dog");
}

// A marked-up text that cannot be handed back (no memory for the new host
// string) leaves the host's text in place; the verdict stands.
TEST_F(Markup, FailedHandBackKeepsTheText) {
  file_.Prepare(G("cat"));
  HostText text("a cat");
  plat::Faults().alloc_fail_at = 1;
  EXPECT_EQ(BasMarkUpTextMatch(file_.id(), &text.value, "[", "]"), 1);
  plat::ResetFaults();
  EXPECT_EQ(text.Get(), "a cat");
}

TEST_F(Markup, UnknownSearchFileLeavesTheText) {
  HostText text("cat");
  EXPECT_EQ(BasMarkUpTextMatch(0, &text.value, "[", "]"), 0);
  EXPECT_EQ(BasMarkUpTaggedTextMatch(0, &text.value, "[", "]"), 0);
  EXPECT_EQ(BasOrderTextMatch(0, &text.value, "[", "]", 0, 0, 0), 0);
  EXPECT_EQ(text.Get(), "cat");
  IndTest(42);
}

TEST(MatchRangeTerm, Bounds) {
  const struct {
    const char* term;
    const char* word;
    uint16_t hit;
  } cases[] = {
      {"#b*d#", "b", 1},   {"#b*d#", "c", 1},  {"#b*d#", "cat", 1}, {"#b*d#", "d", 1},
      {"#b*d#", "a", 0},   {"#b*d#", "da", 0}, {"#b*d#", "", 0},    {"#*d#", "", 1},
      {"#b*#", "b", 0},    {"#b*d#x", "c", 1}, {"#b*d", "c", 0},    {"#bd#", "c", 0},
      {"##b*d#", "c", 0},  {"#", "c", 0},      {"#\xE9*\xFF#", "\xF0", 1},
      {"#a*\xE9#", "\xF0", 0},
  };
  // Only the first 199 bytes of a term are read.
  const std::string w98(98, 'a');
  const std::string fits = "#" + w98 + "*" + w98 + "#";   // 199 bytes
  const std::string past = "#" + w98 + "*" + w98 + "a#";  // its "#" is byte 200
  EXPECT_EQ(MatchRangeTerm(fits.c_str(), w98.c_str()), 1);
  EXPECT_EQ(MatchRangeTerm(past.c_str(), w98.c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " / " + c.word);
    EXPECT_EQ(MatchRangeTerm(c.term, c.word), c.hit);
  }
}

// The walk checks words against the query laid out once per call; that
// check must give what MatchQueryWord gives, group and groupHit alike, for
// every kind of term (fixed, head and stars, other patterns, ranges whole
// and broken, empty terms) and for words that hold the wildcard bytes
// themselves, also past the terms the layout holds in its table.
TEST(PreparedQuery, AgreesWithMatchQueryWord) {
  QueryFile file;
  uint32_t seed = 7;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const char kTermBytes[] = "ab*?#c\xE9";
  const char kWordBytes[] = "abc*?#\xE9\x01";  // 0x01: the lowest byte a word may begin with
  auto random_bytes = [&](const char* from, size_t kinds, size_t most) {
    std::string out;
    for (size_t k = 0, n = next(static_cast<uint32_t>(most + 1)); k < n; ++k)
      out += from[next(static_cast<uint32_t>(kinds))];
    return out;
  };
  std::vector<std::string> words;
  for (int k = 0; k < 300; ++k) {
    std::string w = random_bytes(kWordBytes, 8, 6);
    if (!w.empty()) words.push_back(w);
  }
  // Two groups of 49 terms each, every term with its own word: the terms
  // past the table are the only ones to match some words.
  std::string many;
  for (char g : {'a', 'b'}) {
    for (int t = 0; t < 49; ++t) {
      std::string term = {g, static_cast<char>('0' + t / 10), static_cast<char>('0' + t % 10)};
      many += (t > 0 ? "," : "") + term;
      words.push_back(term);
    }
    many += '\xFF';
  }
  int matched = 0;
  for (int q = 0; q < 300; ++q) {
    std::string query;
    if (q == 0) query = many;
    int groups = q == 0 ? 0 : 1 + static_cast<int>(next(5));
    int terms_per_group = q % 10 == 0 ? 30 : 1 + static_cast<int>(next(4));  // some pass 63
    for (int g = 0; g < groups; ++g) {
      for (int t = 0; t < terms_per_group; ++t) {
        std::string term;
        switch (next(4)) {
          case 0:  // a range, whole or broken
            term = "#" + random_bytes("ab\xE9", 3, 2) + (next(4) != 0 ? "*" : "") +
                   random_bytes("abc\xE9", 4, 2) + (next(4) != 0 ? "#" : "");
            break;
          case 1:  // a head, then stars
            term = random_bytes("ab?", 3, 3) + std::string(1 + next(2), '*');
            break;
          default:
            term = random_bytes(kTermBytes, 7, 5);
        }
        query += (t > 0 ? "," : "") + term;
      }
      query += '\xFF';
    }
    SCOPED_TRACE(query);
    file.Prepare(query);
    const SearchQuery& parsed = file.sf().query;
    PreparedQuery prepared;
    PrepareQuery(parsed, &prepared);
    GroupHits groupHit;
    for (const std::string& w : words) {
      ClearGroupHits(groupHit);
      uint16_t expected = MatchQueryWord(parsed, groupHit, w.c_str());
      uint16_t hits[kMaxQueryGroups];
      std::memcpy(hits, groupHit.hit, sizeof hits);
      ClearGroupHits(groupHit);
      ASSERT_EQ(MatchPreparedWord(parsed, prepared, groupHit, w.c_str(), w.size()), expected) << w;
      ASSERT_EQ(std::memcmp(hits, groupHit.hit, sizeof hits), 0) << w;
      matched += expected != 0;
    }
  }
  EXPECT_GT(matched, 0);
}

// ---- Tagged text -------------------------------------------------------------

TEST_F(Markup, TaggedText) {
  const std::string tag74 = "<" + std::string(74, 't') + ">";
  const std::string tag75 = "<" + std::string(75, 't') + ">";
  const MarkupCase cases[] = {
      {"no tag, outside checked: as plain", G("world"), "  Hello,\t(World)!", "  Hello,\t([World])!",
       1},
      {"no tag, outside unchecked", G("world"), "Hello world", "Hello world", 0, "[", "]", {0}},
      {"no tag, outside unchecked, no group", "", "Hello world", "Hello world", 1, "[", "]", {0}},
      {"field selection", G("cat"), "cat <TITLE>Cat</TITLE> cat <BODY>cat</BODY> cat",
       "cat <TITLE>[Cat]</TITLE> cat <BODY>cat</BODY> cat", 1, "[", "]", {0, 1, 0}},
      {"closing tag and unknown tag give byte 1", G("cat"), "<BODY>cat</BODY> cat <i>cat</i>",
       "<BODY>cat</BODY> [cat] <i>[cat]</i>", 1, "[", "]", {1, 1, 0}},
      {"tag names are not words", G("title,i"), "<TITLE>x</TITLE> <i>y</i>",
       "<TITLE>x</TITLE> <i>y</i>", 0, "[", "]", {1, 1}},
      {"tag letters of an unchecked field are text", G("title"), "<TITLE>title",
       "<TITLE>title", 0, "[", "]", {1, 0}},
      {"stray < makes the rest a tag name", G("a,b"), "a < b", "[a] < b", 1},
      {"stray < takes the flag of byte 1", G("c"), "<TITLE>c < b> c", "<TITLE>c < b> [c]", 1,
       "[", "]", {1, 0}},
      {"W group is one word", G("new york"), "<W>New York</W> is big", "[<W>New York] is big", 1},
      {"W group words alone do not match", G("new,york"), "<W>New York</W>.", "<W>New York.", 0},
      {"W group with a line break", G("new york"), "<W>New\r\nYork</W>", "[<W>New\r\nYork]", 1},
      {"W group ended by another tag", G("a b"), "<W>a b<TITLE>x", "[<W>a b]<TITLE>x", 1, "[", "]",
       {1, 1}},
      {"W group at the end of the text", G("a b"), "<W>a b", "[<W>a b]", 1},
      {"empty W group", G("*"), "<W></W>x", "<W>[x]", 1},
      {"W group in an unchecked field", G("new york"), "<TITLE><W>New York</W>",
       "<TITLE><W>New York</W>", 0, "[", "]", {1, 0}},
      {"</W> alone keeps the flag", G("cat"), "<TITLE>x</W>cat", "<TITLE>x</W>[cat]", 1, "[", "]",
       {0, 1}},
      {"M element passed over", G("x,y,z"), "<M>x y</M> z", "<M>x y</M> [z]", 1},
      {"M element skips 4 bytes past the next <", G("b"), "<M>a<i>b c b", "<M>a<i>b c [b]", 1},
      {"M element to the end", G("x"), "<M>x y", "<M>x y", 0},
      {"M element cut short", G("x"), "<M>x</M", "<M>x</M", 0},
      {"M element ending at <", G("x"), "<M>x<", "<M>x<", 0},
      {"$RESERVED$ turns checking on", G("cat"), "cat <$RESERVED$>cat", "cat <$RESERVED$>[cat]", 1,
       "[", "]", {0}},
      {"closing $RESERVED$ too", G("cat"), "</$RESERVED$>cat", "</$RESERVED$>[cat]", 1, "[", "]",
       {0}},
      {"tag name of 74 bytes is a tag", G("cat"), tag74 + "cat", tag74 + "[cat]", 1},
      {"tag name of 75 bytes is text", G("cat,t*"), tag75 + "cat", tag75 + "cat", 0},
      {"negated group met", G("cat") + G("$REV$mouse"), "cat and mouse", "[cat] and [mouse]", 0},
      {"negated group not met", G("cat") + G("$REV$mouse"), "cat and dog", "[cat] and dog", 1},
      {"negated group alone", G("$REV$mouse"), "no such word", "no such word", 1},
      {"negated group under an unchecked field", G("$REV$mouse"), "<TITLE>mouse",
       "<TITLE>mouse", 1, "[", "]", {1, 0}},
  };
  Run(BasMarkUpTaggedTextMatch, cases, std::size(cases));
}

TEST_F(Markup, TagsUnknownAfterTheTagTableIsEmptied) {
  ClearTagTable(TheLibrary().words.tags);
  file_.Prepare(G("cat"), {1, 0});
  HostText text("<TITLE>cat");
  EXPECT_EQ(BasMarkUpTaggedTextMatch(file_.id(), &text.value, "[", "]"), 1);
  EXPECT_EQ(text.Get(), "<TITLE>[cat]");
}

TEST_F(Markup, TaggedSourceIsCutAt19999Bytes) {
  file_.Prepare(G("bb"));
  HostText text(std::string(19998, ' ') + "bb");
  EXPECT_EQ(BasMarkUpTaggedTextMatch(file_.id(), &text.value, "[", "]"), 0);
  EXPECT_EQ(text.Get(), std::string(19998, ' ') + "b");
}

// ---- Ordered and near matches ------------------------------------------------

struct OrderCase {
  const char* what;
  std::string query;
  std::string text;
  int inOrder, maxGap, rawWords;
  std::string marked;  // the host string afterwards
  int result;
  const char* open = "[";
  const char* close = "]";
  std::vector<uint8_t> area = {1};
};

class OrderedMarkup : public Markup {
 protected:
  void Run(const OrderCase* cases, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      const OrderCase& c = cases[k];
      SCOPED_TRACE(c.what);
      file_.Prepare(c.query, c.area, c.rawWords);
      HostText text(c.text);
      EXPECT_EQ(BasOrderTextMatch(file_.id(), &text.value, c.open, c.close,
                                  static_cast<int16_t>(c.inOrder), static_cast<int16_t>(c.maxGap),
                                  static_cast<int16_t>(c.rawWords)),
                c.result);
      EXPECT_EQ(text.Get(), c.marked);
    }
  }
};

TEST_F(OrderedMarkup, Modes) {
  const std::string two = G("cat") + G("dog");
  const OrderCase cases[] = {
      {"plain mode: tagged markup handed back", two, "<TITLE>cat dog cat", 0, 0, 0,
       "<TITLE>[cat] [dog] [cat]", 1, "[", "]", {1, 1}},
      {"plain mode: negation-aware verdict", G("cat") + G("$REV$dog"), "cat dog", 0, 0, 0,
       "[cat] [dog]", 0},
      {"plain mode, no group", "", "cat", 0, 0, 0, "cat", 1},
      {"ordered, no group: text kept", "", "cat", 1, 0, 0, "cat", 0},
      {"near, no group: text kept", "", "cat", 0, 3, 0, "cat", 0},
      {"ordered, neighbours", two, "cat dog", 1, 1, 0, "[cat] [dog]", 1},
      {"ordered, a word between", two, "cat x dog", 1, 1, 0, "cat x dog", 0},
      {"ordered, wrong order", two, "dog cat", 1, 1, 0, "dog cat", 0},
      {"near, any order", two, "dog cat", 0, 1, 0, "[dog] [cat]", 1},
      {"near, too far", two, "dog x cat", 0, 1, 0, "dog x cat", 0},
      {"near, two of one group are no run", two, "cat cat dog", 0, 5, 0, "cat [cat] [dog]", 1},
      {"near, overlapping runs", two, "cat dog cat dog", 0, 1, 0, "[cat] [dog] [cat] [dog]", 1},
      {"ordered, no limit", two, "cat x y z dog", 1, 0, 0, "[cat] x y z [dog]", 1},
      {"ordered, a group-1 word breaks the run", two, "cat cat x dog", 1, 0, 0,
       "cat [cat] x [dog]", 1},
      {"a word outside every run loses its marks", two, "cat x y dog cat dog", 1, 1, 0,
       "cat x y dog [cat] [dog]", 1},
      {"ordered: three groups", G("a") + G("b") + G("a*"), "a b ab b ab", 1, 0, 0,
       "[a] [b] [ab] b ab", 1},
      {"near: three groups in any order", G("a") + G("b") + G("c"), "c x a b c", 0, 1, 0,
       "c x [a] [b] [c]", 1},
      {"one group: every matched word is a run", G("cat"), "cat x cat", 1, 1, 0, "[cat] x [cat]",
       1},
      {"a group never met", two, "cat cat", 1, 0, 0, "cat cat", 0},
      {"negation plays no part in the ordered mode", G("cat") + G("$REV$dog"), "cat dog", 1, 1, 0,
       "[cat] [dog]", 1},
      {"negative maxGap compares signed", two, "cat dog", 1, -1, 0, "cat dog", 0},
      {"negative maxGap, near", two, "cat dog", 0, -1, 0, "cat dog", 0},
      {"a W group is one word", two, "cat <W>a b</W> dog", 1, 1, 0, "cat <W>a b</W> dog", 0},
      {"a W group is one word, gap 2", two, "cat <W>a b</W> dog", 1, 2, 0,
       "[cat] <W>a b [dog]", 1},
      {"unchecked words count", two, "cat <TITLE>x</TITLE> dog", 1, 2, 0,
       "cat <TITLE>x</TITLE> dog", 0, "[", "]", {1, 0}},
      {"tag letters walked as text count", two, "cat <TITLE> </TITLE>dog", 1, 1, 0,
       "cat <TITLE> </TITLE>dog", 0, "[", "]", {1, 0}},
      {"tag letters walked as text count, gap 2", two, "cat <TITLE> </TITLE>dog", 1, 2, 0,
       "[cat] <TITLE> </TITLE>[dog]", 1, "[", "]", {1, 0}},
      {"raw words: capitals do not meet lower-case terms", G("cat"), "CAT Cat cat", 0, 0, 1,
       "CAT Cat [cat]", 1},
      {"raw words still leave out bytes", G("ab"), "a\xFF" "b A\xFF" "B", 0, 0, 1,
       "[a\xFF" "b] A\xFF" "B", 1},
      {"raw W group", G("New York"), "<W>New York</W> <W>new york</W>", 0, 0, 1,
       "[<W>New York] <W>new york", 1},
      {"the text's own open mark is taken for a word's", two, "[ cat dog x cat", 1, 1, 0,
       "[ [cat] dog x [cat]", 1},
      {"empty openMark: close marks stand for the words", two, "cat x cat dog", 1, 1, 0,
       "cat x cat] dog]", 1, "", "]"},
      {"empty closeMark", two, "cat x cat dog", 1, 1, 0, "cat x [cat [dog", 1, "[", ""},
      {"both marks empty", two, "cat x cat dog", 1, 1, 0, "cat x cat dog", 1, "", ""},
  };
  Run(cases, std::size(cases));
}

// Only the first 50 matched words get a record: later ones keep their marks
// in every mode and take part in no run.
TEST_F(OrderedMarkup, FiftyMatchedWordsAreRecorded) {
  std::string text = "cat dog";
  for (int k = 3; k <= 50; ++k) text += " cat";
  std::string after = " cat dog";  // matched words 51 and 52
  std::string expected = "[cat] [dog]";
  for (int k = 3; k <= 50; ++k) expected += " cat";
  // Near: dog and the cat behind it are a run as well.
  std::string near = "[cat] [dog] [cat]";
  for (int k = 4; k <= 50; ++k) near += " cat";
  const OrderCase cases[] = {
      {"ordered", G("cat") + G("dog"), text + after, 1, 1, 0, expected + " [cat] [dog]", 1},
      {"near", G("cat") + G("dog"), text + after, 0, 1, 0, near + " [cat] [dog]", 1},
      {"no run inside the first 50", G("cat") + G("dog"), "dog" + text.substr(7) + after, 1, 0, 0,
       "dog" + text.substr(7) + after, 0},
  };
  Run(cases, std::size(cases));
}

TEST_F(OrderedMarkup, PlainModeAgreesWithTaggedMarkup) {
  const struct {
    std::string query, text;
    std::vector<uint8_t> area;
  } cases[] = {
      {G("cat") + G("$REV$dog"), "<TITLE>cat</TITLE> dog <W>a b</W> <M>cat</M>", {1, 1}},
      {G("a b") + G("c*"), "<BODY>cat <W>A B</W></BODY> cow", {0, 1, 1}},
      {G("#a*c#"), "b < c > a", {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    file_.Prepare(c.query, c.area);
    HostText tagged(c.text), ordered(c.text);
    int16_t r1 = BasMarkUpTaggedTextMatch(file_.id(), &tagged.value, "{", "}");
    int16_t r2 = BasOrderTextMatch(file_.id(), &ordered.value, "{", "}", 0, 0, 0);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(tagged.Get(), ordered.Get());
    EXPECT_NE(tagged.Get(), c.text);
  }
}

TEST(RemoveUnkeptMarks, WorksOnTheMarkedText) {
  const struct {
    const char* text;
    const char* open;
    const char* close;
    int count;              // records in the table
    std::vector<int> kept;  // those kept
    const char* result;
  } cases[] = {
      {"<a> <b> <c>", "<", ">", 3, {1}, "a <b> c"},
      // Marks of two bytes, whose first bytes also stand alone in the text.
      {"[x] [[a]] [[b]]", "[[", "]]", 2, {1}, "[x] a [[b]]"},
      {"[[a]b]] [[c]]", "[[", "]]", 2, {}, "a]b c"},
      {"x [[]]", "[[", "]]", 1, {}, "x "},  // a closing mark right behind the opening one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    MatchTable table{};
    table.count = c.count;
    for (int k : c.kept) table.records[k].kept = 1;
    char text[64];
    std::strcpy(text, c.text);
    size_t n = RemoveUnkeptMarks(text, std::strlen(text), table, c.open, c.close);
    EXPECT_EQ(std::string(text, n), c.result);
    EXPECT_EQ(text[n], 0);
  }
}


// ---- Agreement with the search -------------------------------------------------

// Random plain records are indexed, sorted and built into a search file;
// random queries without negated groups are searched and every record is
// marked up. Both cut the same words with the same tables and check them
// with the same terms, so a record the search matches gets result 1 -
// unless a word that matches a term of an earlier group is what would have
// met a later group: a word counts for its first matching group only.
class MarkupAgreesWithSearch : public ::testing::Test {
 protected:
  static constexpr int32_t kRecords = 80;

  uint32_t Next() {
    seed_ = seed_ * 1103515245u + 12345u;
    return seed_ >> 8;
  }
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[Next() % from.size()];
  }

  void SetUp() override {
    static const std::vector<const char*> kWords = {
        "cat",   "Cat",   "CATS",  "cart", "caf\xE9", "Caf\xC9", "dog",  "dogs", "Dig",
        "dome",  "\xC9lan", "elan", "mouse", "Mice",  "a",      "be",   "42",   "x"};
    static const std::vector<const char*> kGaps = {" ", " ", ", ", ". ", "\r\n", " - ", "'", "("};
    test::Tables t;
    int16_t f = static_cast<int16_t>(DskOpenFile("words.lst", KLEVIR_OF_CREATE));
    ASSERT_NE(f, -1);
    for (int32_t r = 0; r < kRecords; ++r) {
      std::string text;
      int words = 1 + static_cast<int>(Next() % 12);
      for (int k = 0; k < words; ++k) {
        if (k > 0 || Next() % 3 == 0) text += Pick(kGaps);
        text += Pick(kWords);
      }
      records_.push_back(text);
      IndSaveRecord(t.clew, t.norm, f, text.c_str(), 1, r, kRecords - 1);
    }
    DskCloseFile(f);
    ASSERT_EQ(FastSort("words.lst", "words.srt"), 0);
    f = static_cast<int16_t>(DskOpenFile("words.srt", KLEVIR_OF_READ));
    ASSERT_NE(f, -1);
    ASSERT_EQ(IndCreateIndex("records.idx", t.norm, t.clew, f, kRecords - 1), 0);
    f = static_cast<int16_t>(DskOpenFile("records.idx", KLEVIR_OF_READ));
    ASSERT_NE(f, -1);
    ASSERT_EQ(BasLoadSearchFile(f, &sf_), 0);
  }
  void TearDown() override { BasDestroySearchFile(sf_); }

  // Searches `query` and marks up every record: the markup results and
  // the search's bits, one per record.
  void Compare(const std::string& query, std::vector<int>* marked, std::vector<int>* found) {
    uint8_t area[128];
    std::memset(area, 1, sizeof area);
    BasMakeSearch(sf_, query.c_str(), area);
    marked->clear();
    found->clear();
    for (int32_t r = 0; r < kRecords; ++r) {
      HostText text(records_[r]);
      marked->push_back(BasMarkUpTextMatch(sf_, &text.value, "<", ">"));
      found->push_back(IntQSearchPage(sf_, r) != 0 ? 1 : 0);
    }
  }

  uint32_t seed_ = 20261222;
  std::vector<std::string> records_;
  int32_t sf_ = 0;
};

// Groups whose terms cannot meet the same word (each group keeps to the
// words of one first letter): markup and search agree record by record.
TEST_F(MarkupAgreesWithSearch, GroupsOfDisjointWords) {
  const std::vector<std::vector<std::string>> classes = {
      {"cat", "ca*", "c?t", "c*s", "caf\xE9", "#caf*cb#", "#c*cat#", "cz"},
      {"dog", "d?g", "d*", "#dog*dp#", "do*e", "dig"},
      {"elan", "e*", "#e*ez#", "elk"},
      {"mouse", "m*e", "mi??", "#mi*mo#"},
      {"a", "be", "42", "#a*be#", "?"},
  };
  std::vector<int> marked, found;
  int hits = 0, misses = 0;
  for (int q = 0; q < 200; ++q) {
    std::vector<size_t> order = {0, 1, 2, 3, 4};
    for (size_t k = order.size() - 1; k > 0; --k) std::swap(order[k], order[Next() % (k + 1)]);
    std::string query;
    int groups = 1 + static_cast<int>(Next() % 3);
    for (int g = 0; g < groups; ++g) {
      int terms = 1 + static_cast<int>(Next() % 3);
      for (int k = 0; k < terms; ++k) query += (k > 0 ? ", " : "") + Pick(classes[order[g]]);
      query += '\xFF';
    }
    SCOPED_TRACE(query);
    Compare(query, &marked, &found);
    EXPECT_EQ(marked, found);
    for (int hit : found) (hit != 0 ? hits : misses) += 1;
  }
  EXPECT_GT(hits, 0);
  EXPECT_GT(misses, 0);
}

// Any groups: a record the markup accepts is one the search matches.
TEST_F(MarkupAgreesWithSearch, MarkupNeverAcceptsMoreThanTheSearch) {
  const std::vector<std::string> terms = {"cat", "dog", "caf\xE9", "elan", "mouse", "ca*", "*o*",
                                          "d?g", "?a*", "m*e", "#c*d#", "#d*m#", "#*b#", "#e*#",
                                          "zebra", "*", "c*t*", "#ca*cat#"};
  std::vector<int> marked, found;
  int accepted = 0;
  for (int q = 0; q < 200; ++q) {
    std::string query;
    int groups = 1 + static_cast<int>(Next() % 3);
    for (int g = 0; g < groups; ++g) {
      int n = 1 + static_cast<int>(Next() % 3);
      for (int k = 0; k < n; ++k) query += (k > 0 ? ", " : "") + Pick(terms);
      query += '\xFF';
    }
    SCOPED_TRACE(query);
    Compare(query, &marked, &found);
    for (int32_t r = 0; r < kRecords; ++r) {
      if (marked[r] == 1) {
        EXPECT_EQ(found[r], 1) << records_[r];
        ++accepted;
      }
    }
  }
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace klevir
