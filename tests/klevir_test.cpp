// The command-line host end to end: the built klevir program indexes the
// sample collection and searches it; every answer is checked against a
// plain reading of the sample file. Also runs examples/host.c.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace klevir::test {
namespace {

// ---- running the programs -------------------------------------------------

using Outcome = ProgramOutcome;

// ---- reading the sample collection the plain way ----------------------------

struct Token {
  // The lower-cased word or word group, or the value of a REFID exactly as it is written. A search
  // pattern is compared with this text, so its letter case has to agree.
  std::string key;
  // 1 outside the recognised fields, 2 to 5 inside one of kTagNames, kRefId for a reference value.
  int tag;
};

// Two readings of one entry, kept apart because they differ. A word in the name of an unrecognised
// tag and a REFID value are tokens but not part of the walk. Has() tests the tokens, Pair()
// measures distances in the walk.
struct Record {
  std::string title;
  std::vector<Token> tokens;      // in text order, as the index holds them
  std::vector<std::string> walk;  // the words of the markup walk, in order
};

// The order is part of the contract: a name's position plus 2 is its tag code, and the tests pass
// the same four names in the same order to --tags. A name added or moved here shifts the codes
// below.
const std::vector<std::string> kTagNames = {"TITLE", "AUTHOR", "YEAR", "TEXT"};
// These codes must agree with the positions in kTagNames: YEAR stands at index 2 and so has code
// 4. TEXT would be 5.
constexpr int kTitle = 2, kAuthor = 3, kYear = 4, kRefId = 126;

// The cast keeps bytes from 0x80 up from reaching isalnum as negative values, which is undefined.
// In the default C locale just ASCII letters and digits count, so an accented byte ends a word.
bool WordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
// Works on its own copy and byte by byte. Under the default C locale it changes ASCII letters and
// leaves the bytes of UTF-8 characters as they are, so it can also be applied to the program's
// output.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A tagged entry as the indexer sees it: words by the tag they stand in,
// "<W>" groups whole, REFID values under 126; unrecognised tags are text.
Record ReadRecord(const std::string& text) {
  Record r;
  // The code of text outside the recognised fields. A closing tag sets it back to this value.
  int tag = 1;
  std::string word;
  // Ends the word being collected and files it in both readings under the current tag. With no
  // word pending it adds nothing, so it may be called at any separator, several times in a row.
  auto flush = [&] {
    if (!word.empty()) {
      r.tokens.push_back({Lower(word), tag});
      r.walk.push_back(Lower(word));
    }
    word.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      size_t close = text.find('>', i);
      std::string name = text.substr(i + 1, close - i - 1);
      bool closing = !name.empty() && name[0] == '/';
      // Without its slash a closing tag finds the same name as its opening tag, so one lookup
      // serves both.
      std::string bare = closing ? name.substr(1) : name;
      auto known = std::find(kTagNames.begin(), kTagNames.end(), bare);
      if (known != kTagNames.end()) {
        // Has to come before the tag changes, or the word that ends at this "<" would be filed
        // under the new field.
        flush();
        // Opening YEAR (index 2) gives 4. Closing gives 1 and not the tag that was open before, so
        // fields are read as flat and not nested.
        tag = closing ? 1 : static_cast<int>(known - kTagNames.begin()) + 2;
        // The loop's own ++i then steps past the ">".
        i = close;
        continue;
      }
      // The prefix is 10 characters long and the rest of the name is the value. For "<REF
      // REFID=z99>see</REF>" the tokens are z99 under 126, then see and ref under the current tag:
      // the closing "/REF" is not recognised, so its name counts as text. The walk gets just see.
      if (name.compare(0, 10, "REF REFID=") == 0) {
        flush();
        r.tokens.push_back({name.substr(10), kRefId});
        i = close;
        continue;
      }
      // The text up to the next "<" becomes a single token, blanks included: "<W>Old Mill</W>"
      // gives the key "old mill". In the walk it takes one position, so it counts as one word when
      // Pair() measures a distance.
      if (name == "W") {
        flush();
        size_t end = text.find('<', close);
        std::string group = Lower(text.substr(close + 1, end - close - 1));
        r.tokens.push_back({group, tag});
        r.walk.push_back(group);
        // Jumps behind the tag that ends the group, so "/W" is not read again as an unrecognised
        // tag.
        i = text.find('>', end);
        continue;
      }
      // An unrecognised tag: its "<" is a separator, its name plain text.
      // The markup walk reads it as a tag, so it adds no words there.
      flush();
      // Runs over the tag's name alone. Its words go to the tokens directly and not through flush,
      // because flush would add them to the walk as well.
      for (size_t j = i + 1; j < close; ++j) {
        if (WordByte(text[j])) {
          word += text[j];
        } else if (!word.empty()) {
          r.tokens.push_back({Lower(word), tag});
          word.clear();
        }
      }
      // The last word of the name ends at the ">", which the loop above does not reach.
      if (!word.empty()) r.tokens.push_back({Lower(word), tag});
      word.clear();
      i = close;
      continue;
    }
    if (WordByte(c)) {
      word += c;
    } else {
      flush();
    }
  }
  // The last word of an entry may have no separator behind it.
  flush();
  size_t t = text.find("<TITLE>");
  // 7 is the length of "<TITLE>". The title keeps its letter case, since it is compared with what
  // the program prints.
  r.title = text.substr(t + 7, text.find("</TITLE>") - t - 7);
  return r;
}

// Cuts the file at its "<ENTRY>" markers. An entry's place in the result is its record number,
// counted from 0 as the program counts them. Bytes before the first marker belong to no record.
std::vector<Record> ReadSamples(const std::string& bytes) {
  std::vector<Record> records;
  size_t at = bytes.find("<ENTRY>");
  while (at != std::string::npos) {
    // 7 is the length of "<ENTRY>". Searching from behind the marker keeps it from finding itself
    // again.
    size_t next = bytes.find("<ENTRY>", at + 7);
    // For the last entry next is npos and is handed on as the length, which makes substr take the
    // rest of the file.
    records.push_back(
        ReadRecord(bytes.substr(at + 7, next == std::string::npos ? next : next - at - 7)));
    at = next;
  }
  return records;
}

// Matches the whole text, not a part of it. A "*" either stands for nothing more or takes one more
// character and stays in force; a "?" takes exactly one. "*finch" lets the star take "gold" of
// "goldfinch" and then compares the rest letter by letter; "dipp?r" accepts "dipper" but not
// "dippr".
bool Wildcard(const char* p, const char* t) {
  if (*p == 0) return *t == 0;
  if (*p == '*') return Wildcard(p + 1, t) || (*t != 0 && Wildcard(p, t + 1));
  return *t != 0 && (*p == '?' || *p == *t) && Wildcard(p + 1, t + 1);
}

// The test sees one token at a time, so a condition on word and field holds for the same
// occurrence and not for two different ones.
bool Has(const Record& r, const std::function<bool(const Token&)>& hit) {
  return std::any_of(r.tokens.begin(), r.tokens.end(), hit);
}
// Builds a test for Has(). The returned function owns copies of the pattern and the tags, so it
// may outlive the arguments. An empty set of tags accepts any tag, reference values included.
auto Word(const std::string& pattern, std::set<int> tags = {}) {
  return [pattern, tags](const Token& t) {
    return (tags.empty() || tags.count(t.tag) != 0) && Wildcard(pattern.c_str(), t.key.c_str());
  };
}

// Two groups of one word each in the markup walk: a pair of neighbouring
// matched words, of group 1 then 2 (or either order), at most `gap` apart.
bool Pair(const Record& r, const std::string& first, const std::string& second, bool inOrder,
          int gap) {
  // Ordinals count the words of the walk from 1, matched or not, so neighbouring words differ by 1
  // and a gap of 1 means the very next word.
  std::vector<std::pair<int, int>> matched;  // ordinal, group
  for (size_t i = 0; i < r.walk.size(); ++i) {
    if (r.walk[i] == first)
      matched.push_back({static_cast<int>(i) + 1, 1});
    else if (r.walk[i] == second)
      matched.push_back({static_cast<int>(i) + 1, 2});
  }
  // Comparing neighbours in this list is enough. Wherever a 1 is followed later by a 2, some
  // neighbouring 1 and 2 lie between them and are no further apart. With old at 1 and 3 and mill
  // at 4, the pair 3 and 4 fits a gap of 1.
  for (size_t i = 0; i + 1 < matched.size(); ++i) {
    bool order = inOrder ? matched[i].second == 1 && matched[i + 1].second == 2
                         : matched[i].second != matched[i + 1].second;
    if (order && matched[i + 1].first - matched[i].first <= gap) return true;
  }
  return false;
}

// ---- the fixture ---------------------------------------------------------

class KlevirTest : public ::testing::Test {
 protected:
  // Prepares the program's path and the plain reading of the samples that the expected results are
  // computed from. A skip or a failed assertion here keeps the test body from running.
  void SetUp() override {
    klevir_ = Program("tools/klevir");
    if (klevir_.empty() || !fs::exists(klevir_))
      GTEST_SKIP() << "no klevir program beside the tests";
    samples_path_ = SourcePath("examples/samples.txt");
    samples_ = ReadSamples(ReadFile(samples_path_));
    // A reading that found few or no entries would make many expected lists empty and the
    // comparisons with them worthless.
    ASSERT_GT(samples_.size(), 200u);
  }

  Outcome Klevir(const std::vector<std::string>& args) { return RunProgram(klevir_, args); }

  // Builds notes.idx and notes.idx.rec in the current folder with the tag order that ReadRecord
  // assumes. The ASSERT macros need a void function, so the summary line is handed on through
  // summary_.
  void IndexSamples() {
    Outcome r = Klevir({"index", samples_path_, "notes.idx", "--tags", "TITLE,AUTHOR,YEAR,TEXT"});
    ASSERT_EQ(r.status, 0) << r.err;
    summary_ = r.out;
  }

  // Record numbers of the listing "N matches" then "  r  title" lines.
  static std::vector<int> Listed(const std::string& out, size_t* count) {
    std::vector<int> records;
    std::smatch m;
    // The count comes from the first line alone. If that line is no count, *count is 0.
    std::string first = out.substr(0, out.find('\n'));
    *count = std::regex_match(first, m, std::regex(R"((\d+) match(es)?)")) ? std::stoul(m[1]) : 0;
    // With --show every record begins with "record N"; else one line each.
    bool blocks = out.find("\nrecord ") != std::string::npos;
    // In the block form a line must be "record N" and nothing more. In the plain form the number
    // must be followed by two blanks, with the title behind them.
    std::regex line(blocks ? R"(^record (\d+)$)" : R"(^ *(\d+)  (.*)$)");
    size_t start = out.find('\n') + 1;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      std::string l = out.substr(start, end - start);
      if (std::regex_match(l, m, line)) records.push_back(std::stoi(m[1]));
      start = end + 1;
    }
    return records;
  }

  // Applies the test to the plain reading. The numbers come out ascending, so a listing has to be
  // asked for with --order record before it can be compared directly, and binary_search may be
  // used on the result.
  std::vector<int> Expected(const std::function<bool(const Record&)>& match) const {
    std::vector<int> records;
    for (size_t i = 0; i < samples_.size(); ++i) {
      if (match(samples_[i])) records.push_back(static_cast<int>(i));
    }
    return records;
  }

  fs::path klevir_;
  // Given to the program as an argument and, in Conventions, as its standard input.
  std::string samples_path_;
  // Indexed by record number, which is how titles are looked up for a listing.
  std::vector<Record> samples_;
  // What the index command printed; set by IndexSamples and empty before it.
  std::string summary_;
};

// Names in the current folder, folders included.
std::vector<std::string> Entries() {
  // The folder iterator promises no order, so the names are sorted and can be compared with a
  // literal list.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Compares the counts of the summary with counts taken from the plain reading, and the reported
// size with the file on disk.
TEST_F(KlevirTest, IndexWritesSearchFileStoreAndSummary) {
  IndexSamples();
  // An exact list, so a leftover work file fails the test as well. It relies on the test starting
  // in an empty folder.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"notes.idx", "notes.idx.rec"}));

  uint64_t occurrences = 0;
  // Keys are collected without their tags: a word found in both TITLE and TEXT is one distinct key
  // but two occurrences.
  std::set<std::string> keys;
  for (const Record& r : samples_) {
    occurrences += r.tokens.size();
    for (const Token& t : r.tokens) keys.insert(t.key);
  }
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(summary_, m,
                       std::regex(R"((\d+) records, (\d+) word occurrences, (\d+) distinct keys, )"
                                  R"(search file (\d+) bytes, \d+\.\d\d seconds\n)")))
      << summary_;
  // Groups 1 to 4 are records, occurrences, distinct keys and bytes. The seconds are matched for
  // their form but not captured, as they change from run to run.
  EXPECT_EQ(std::stoul(m[1]), samples_.size());
  EXPECT_EQ(std::stoull(m[2]), occurrences);
  EXPECT_EQ(std::stoull(m[3]), keys.size());
  EXPECT_EQ(std::stoull(m[4]), fs::file_size("notes.idx"));
  // Behind the first 528 bytes the search file must consist of whole 512-byte blocks.
  EXPECT_EQ((fs::file_size("notes.idx") - 528) % 512, 0u);
}

// Each case pairs a command line with a plain test of one record. The expected list is computed
// from the samples and not written down, so the sample file can change without changing the cases.
TEST_F(KlevirTest, SearchOptionsAgreeWithTheSamples) {
  IndexSamples();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<bool(const Record&)> match;
  };
  const Case cases[] = {
      {"one word", {"heron"}, [](const Record& r) { return Has(r, Word("heron")); }},
      {"alternatives",
       {"heron,crane"},
       [](const Record& r) { return Has(r, Word("heron")) || Has(r, Word("crane")); }},
      {"spaces after a comma",
       {"heron,  crane"},
       [](const Record& r) { return Has(r, Word("heron")) || Has(r, Word("crane")); }},
      {"wildcards",
       {"*finch,dipp?r"},
       [](const Record& r) { return Has(r, Word("*finch")) || Has(r, Word("dipp?r")); }},
      {"range in a field",
       {"#1880*1884#", "--tag", "YEAR"},
       [](const Record& r) {
         // The range is checked by comparing strings, which orders four-digit years like numbers.
         // Tag and key are tested on the same token, so a year mentioned in the text does not
         // count.
         return Has(r, [](const Token& t) {
           return t.tag == kYear && t.key >= "1880" && t.key <= "1884";
         });
       }},
      {"range by tag code",
       {"#1880*1884#", "--tag", "4"},
       [](const Record& r) {
         return Has(r, [](const Token& t) {
           return t.tag == kYear && t.key >= "1880" && t.key <= "1884";
         });
       }},
      {"negation",
       {"heron", "-mill"},
       [](const Record& r) { return Has(r, Word("heron")) && !Has(r, Word("mill")); }},
      {"a field",
       {"wren", "--tag", "AUTHOR"},
       [](const Record& r) { return Has(r, Word("wren", {kAuthor})); }},
      {"two fields",
       {"crane,wren", "--tag", "AUTHOR", "--tag", "TITLE"},
       [](const Record& r) {
         // Both --tag options apply to both alternatives: either word counts in either field.
         return Has(r, Word("crane", {kAuthor, kTitle})) || Has(r, Word("wren", {kAuthor, kTitle}));
       }},
      {"two groups",
       {"old", "mill"},
       [](const Record& r) { return Has(r, Word("old")) && Has(r, Word("mill")); }},
      {"word group", {"long meadow"}, [](const Record& r) { return Has(r, Word("long meadow")); }},
      {"reference",
       {"n0042", "--tag", "126"},
       [](const Record& r) { return Has(r, Word("n0042", {kRefId})); }},
      {"in order, next word",
       {"old", "mill", "--in-order", "--near", "1"},
       [](const Record& r) { return Pair(r, "old", "mill", true, 1); }},
      {"in order, any distance",
       {"mill", "old", "--in-order"},
       [](const Record& r) { return Pair(r, "mill", "old", true, 1 << 20); }},
      {"near, either order",
       {"mill", "old", "--near", "2"},
       [](const Record& r) { return Pair(r, "mill", "old", false, 2); }},
      {"nothing", {"zebra"}, [](const Record&) { return false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Expected() gives ascending record numbers, while the default order of a search is by score.
    std::vector<std::string> args = {"search", "notes.idx", "--order", "record"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Klevir(args);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t count = 0;
    std::vector<int> listed = Listed(r.out, &count);
    std::vector<int> expected = Expected(c.match);
    EXPECT_EQ(listed, expected);
    // The number in the heading and the listed lines are compared separately, so a wrong count
    // above a right list is noticed too.
    EXPECT_EQ(count, expected.size());
  }
}

// Builds the wanted listing line by line and compares it with the output after the snippet lines
// have been taken out.
TEST_F(KlevirTest, ListingShowsTitlesAndLimit) {
  IndexSamples();
  std::vector<int> expected = Expected([](const Record& r) { return Has(r, Word("heron")); });
  // With the limit of 3 there must be records left over, or the closing "(N more)" line would not
  // be tested.
  ASSERT_GT(expected.size(), 3u);
  Outcome r = Klevir({"search", "notes.idx", "heron", "--limit", "3", "--order", "record"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string want = std::to_string(expected.size()) + " matches\n";
  for (int i = 0; i < 3; ++i) {
    char line[200];
    // A title line is the number in seven columns, two blanks and the title, so the title starts
    // behind nine characters, the same depth as the snippets.
    std::snprintf(line, sizeof line, "%7d  %s\n", expected[i], samples_[expected[i]].title.c_str());
    want += line;
  }
  want += "(" + std::to_string(expected.size() - 3) + " more)\n";
  // Under each title line its snippet, indented by nine blanks, with the
  // word marked.
  std::string titles;
  int snippets = 0;
  for (size_t at = 0; at < r.out.size();) {
    size_t end = r.out.find('\n', at);
    std::string line = r.out.substr(at, end + 1 - at);
    // A title line has a digit in its seventh column at the latest, so nine leading blanks mark a
    // snippet.
    if (line.compare(0, 9, std::string(9, ' ')) == 0) {
      ++snippets;
      EXPECT_NE(Lower(line).find("[heron]"), std::string::npos) << line;
    } else {
      titles += line;
    }
    at = end + 1;
  }
  EXPECT_EQ(titles, want);
  EXPECT_EQ(snippets, 3);
}

// Indexes one entry at a time and reads its title back from the JSON result and from the plain
// listing.
TEST_F(KlevirTest, LongTitlesAreCut) {
  // A title line is listed with at most 100 bytes and the cut mark: at the
  // last blank in the second half of those bytes, else at a character's
  // start; the JSON title the same way.
  std::string words;
  // 14,000 times 5 bytes, so 70,000 bytes before the last word.
  for (int i = 0; i < 14000; ++i) words += "word ";
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";  // é in UTF-8
  struct Case {
    const char* what;
    std::string line;
    std::string title;
  };
  // In the first case 20 times "word " fills the 100 bytes and the last blank is the hundredth, so
  // 99 bytes stay. A blank near the start is passed over, and the cut falls at 100. In the last
  // case 1 + 49 * 2 = 99 bytes stay, because the fiftieth accented character would begin at the
  // hundredth byte and be split.
  const Case cases[] = {
      {"70 KB of words", words + "last", words.substr(0, 99) + "\xE2\x80\xA6"},
      {"one long word", "x" + std::string(200, 'y'), "x" + std::string(99, 'y') + "\xE2\x80\xA6"},
      {"100 bytes stay whole", std::string(100, 'y'), std::string(100, 'y')},
      {"101 bytes", "y " + std::string(99, 'y'), "y " + std::string(98, 'y') + "\xE2\x80\xA6"},
      {"a blank in the first half only", "yy " + std::string(150, 'z'),
       "yy " + std::string(97, 'z') + "\xE2\x80\xA6"},
      {"not inside a character", "a" + accents, "a" + accents.substr(0, 98) + "\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second line gives each entry the word that is searched for, whatever its title line
    // holds.
    WriteFile("t.txt", "<ENTRY>" + c.line + "\nword\n");
    ASSERT_EQ(Klevir({"index", "--force", "t.txt", "t.idx", "--encoding", "utf-8"}).status, 0);
    Outcome r = Klevir({"search", "t.idx", "word", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["results"][0]["title"].get<std::string>(), c.title);
    r = Klevir({"search", "t.idx", "word"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t line = r.out.find('\n') + 1;
    std::string listed = r.out.substr(line, r.out.find('\n', line) - line);
    // Six blanks, the record number 0 and two blanks: the nine characters in front of a title.
    EXPECT_EQ(listed.substr(0, 9), "      0  ");
    // Nine characters in front, at most 100 bytes of title, and 3 bytes for the cut mark in UTF-8.
    EXPECT_LE(listed.size(), 9 + 100 + 3u) << listed;
  }
}

// Takes the full display apart into records and checks the text inside the square brackets against
// the words the query may mark.
TEST_F(KlevirTest, ShowMarksTheMatchedWords) {
  IndexSamples();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::set<std::string> marked;  // every marked text, lower case
  };
  const Case cases[] = {
      {"alternatives", {"heron,crane"}, {"heron", "crane"}},
      {"field only", {"wren", "--tag", "AUTHOR"}, {"wren"}},
      {"word group", {"long meadow"}, {"long meadow"}},
      {"ordered run", {"old", "mill", "--in-order", "--near", "1"}, {"old", "mill"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"search", "notes.idx", "--show"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Klevir(args);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t count = 0;
    std::vector<int> shown = Listed(r.out, &count);
    ASSERT_FALSE(shown.empty());
    // No limit is given, so as many records must be shown as the heading counts.
    EXPECT_EQ(shown.size(), count);
    // Split the output into the blocks of the records; each has marks, and
    // only around the query's words.
    std::vector<std::string> blocks;
    // Each block runs from its "record" heading to the next one. The search goes on from at + 1,
    // or it would find the same heading again.
    for (size_t at = r.out.find("\nrecord "); at != std::string::npos;) {
      size_t next = r.out.find("\nrecord ", at + 1);
      blocks.push_back(r.out.substr(at, next == std::string::npos ? next : next - at));
      at = next;
    }
    ASSERT_EQ(blocks.size(), shown.size());
    // Takes any bracketed text for a mark. The test therefore depends on sample records that have
    // no square brackets of their own.
    std::regex mark(R"(\[([^\]\[]*)\])");
    for (const std::string& b : blocks) {
      int marks = 0;
      for (std::sregex_iterator it(b.begin(), b.end(), mark), end; it != end; ++it) {
        ++marks;
        EXPECT_EQ(c.marked.count(Lower((*it)[1])), 1u) << (*it)[1];
      }
      // Without this a record shown with no mark would pass, since the loop above would have
      // nothing to check.
      EXPECT_GT(marks, 0) << b;
    }
  }
  // A field limits the marks as it limits the search: as an author only.
  Outcome r = Klevir({"search", "notes.idx", "--show", "--limit", "1", "wren", "--tag", "AUTHOR"});
  EXPECT_NE(r.out.find("AUTHOR: "), std::string::npos) << r.out;
  // Compared without Lower on purpose: a capitalised author name in brackets is a proper mark here
  // and must not trip the check.
  EXPECT_EQ(r.out.find("[wren]"), std::string::npos) << r.out;  // the bird is not marked
}

// Runs command lines that must fail and checks the exit status, the start of the message, an empty
// standard output and a folder left as it was.
TEST_F(KlevirTest, ErrorsAreOneLineAndExitOne) {
  IndexSamples();
  WriteFile("junk.idx", std::string(2000, 'x'));
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "<ENTRY>a\r\n";
  WriteFile("many.txt", many);
  WriteFile("none.txt", "no markers here\r\n");
  std::string before = ReadFile("notes.idx");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
    // Cases that leave this out expect 1, the status of a well-formed command that could not be
    // carried out.
    int status = 1;  // 2: a command line that is not understood
  };
  const Case cases[] = {
      {"missing entries", {"index", "nope.txt", "x.idx"}, "klevir index: nope.txt: no such file"},
      {"missing folder", {"index", "--files", "nope", "x.idx"}, "klevir index: nope: no such file"},
      {"no entries", {"index", "none.txt", "x.idx"}, "klevir index: none.txt: no \"<ENTRY>\""},
      {"entries as search file",
       {"index", "many.txt", "./many.txt"},
       "klevir index: ./many.txt: is the entry file itself"},
      {"add to nothing",
       {"add", "nope.idx", "many.txt"},
       "klevir add: nope.idx: no such file or collection"},
      {"delete in nothing", {"delete", "nope.idx", "3"}, "klevir delete: nope.idx: no such file"},
      {"bad tag list",
       {"index", "none.txt", "x.idx", "--tags", "A,,B"},
       "klevir index: --tags: empty", 2},
      {"missing search file",
       {"search", "nope.idx", "heron"},
       "klevir search: nope.idx: no such file"},
      {"not a search file",
       {"search", "junk.idx", "heron"},
       "klevir search: junk.idx: not a search file"},
      {"entry file as search file",
       {"search", "many.txt", "heron"},
       "klevir search: many.txt: not a search file"},
      {"no groups", {"search", "notes.idx"}, "klevir search: a query needs at least one group", 2},
      {"no groups, only options",
       {"search", "notes.idx", "--show"},
       "klevir search: a query needs at least one group", 2},
      {"six groups",
       {"search", "notes.idx", "a", "b", "c", "d", "e", "f"},
       "klevir search: a query has at most 5 groups", 2},
      {"empty negated group", {"search", "notes.idx", "-"}, "klevir search: empty group", 2},
      {"long group", {"search", "notes.idx", std::string(200, 'a')}, "klevir search: group 'aaaa", 2},
      {"unknown tag",
       {"search", "notes.idx", "wren", "--tag", "PLACE"},
       "klevir search: --tag PLACE: not a tag"},
      {"tag code out of range",
       {"search", "notes.idx", "wren", "--tag", "128"},
       "klevir search: --tag 128"},
      {"bad near",
       {"search", "notes.idx", "old", "mill", "--near", "0"},
       "klevir search: --near 0", 2},
      {"unknown option",
       {"search", "notes.idx", "old", "--fast"},
       "klevir search: unknown option --fast", 2},
  };
  // The case of the bad tag list uses none.txt, which would fail with status 1 by itself.
  // Expecting 2 there shows that the options are judged before the entries are read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = Klevir(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    // Just the beginning is compared, so a message may go on with details behind it.
    EXPECT_EQ(r.err.find(c.message), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Nothing half-written: no new files, and the old search file intact.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"junk.idx", "many.txt", "none.txt", "notes.idx",
                                                 "notes.idx.rec"}));
  EXPECT_EQ(ReadFile("notes.idx"), before);
}

// Generates text with a fixed seed, so the word count and the number of shards can be stated
// exactly.
TEST_F(KlevirTest, IndexBeyondTheBlockLimitMakesACollection) {
  // 1.7 million distinct random words of 30 letters need some 35 MB of
  // search file: more than the 65,536 blocks a search file can hold, so
  // the records become a collection of shards beside the old search file.
  IndexSamples();
  std::string before = ReadFile("notes.idx");
  std::string big;
  // Per entry 7 bytes of marker, 900 words of 30 letters with a blank each and 2 bytes of line
  // end: 27,909 bytes, about 53 MB in all. Reserving them spares the repeated copying of a growing
  // string.
  big.reserve(1900u * (7 + 900 * 31 + 2));
  uint32_t seed = 12345;
  for (int entry = 0; entry < 1900; ++entry) {
    big += "<ENTRY>";
    for (int word = 0; word < 900; ++word) {
      for (int letter = 0; letter < 30; ++letter) {
        // A linear congruential generator; the unsigned 32-bit product wraps by definition, so
        // each platform gets the same words.
        seed = seed * 1103515245u + 12345u;
        // Takes the upper half of the number, because the low bits of such a generator repeat
        // after short periods.
        big += static_cast<char>('a' + (seed >> 16) % 26);
      }
      big += ' ';
    }
    big += "\r\n";
  }
  WriteFile("big.txt", big);
  big.clear();
  Outcome r = Klevir({"index", "big.txt", "big.idx"});
  EXPECT_EQ(r.status, 0) << r.err;
  // 1,900 entries of 900 words give the 1,710,000 occurrences.
  EXPECT_EQ(r.out.find("1900 records in 2 shards, 1710000 word occurrences"), 0u) << r.out;
  EXPECT_TRUE(fs::is_regular_file("big.idx/manifest.json"));
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{"big.idx", "big.txt", "notes.idx", "notes.idx.rec"}));
  EXPECT_EQ(ReadFile("notes.idx"), before);
}

// Copies the search file without its .rec file, then searches the copy.
TEST_F(KlevirTest, SearchFileWithoutStoreGivesNumbersOnly) {
  IndexSamples();
  fs::copy_file("notes.idx", "bare.idx");
  std::vector<int> expected = Expected([](const Record& r) { return Has(r, Word("heron")); });
  Outcome r = Klevir({"search", "bare.idx", "heron"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Without a store the listing has bare numbers, right-aligned in seven columns. They come in
  // record order although no --order is given.
  std::string want = std::to_string(expected.size()) + " matches\n";
  for (int record : expected)
    want += std::string(7 - std::to_string(record).size(), ' ') + std::to_string(record) + "\n";
  EXPECT_EQ(r.out, want);
  // Showing text needs the store, so here its absence is an error and not a shorter answer.
  r = Klevir({"search", "bare.idx", "heron", "--show"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("klevir search: bare.idx: no record store bare.idx.rec"), 0u) << r.err;
}

// Puts the store of the sample index beside the search file of a two-record index. Both files are
// sound in themselves; what must be noticed is that they do not belong together.
TEST_F(KlevirTest, StoreOfAnotherIndexIsRefused) {
  IndexSamples();
  WriteFile("small.txt", "<ENTRY>one heron\r\n<ENTRY>two cranes\r\n");
  ASSERT_EQ(Klevir({"index", "small.txt", "small.idx"}).status, 0);
  // Removed first: MinGW's copy_file refuses to overwrite ("File exists").
  fs::remove("small.idx.rec");
  fs::copy_file("notes.idx.rec", "small.idx.rec");
  Outcome r = Klevir({"search", "small.idx", "heron"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "klevir search: small.idx.rec: the record store belongs to another index\n");
}

// Runs the same two entries with and without --convert. In the first, "abc" and "def" stand on two
// lines: joined they are the one word "abcdef", otherwise two words. <NL> becomes a line break, so
// "ghi" stays a word of its own either way.
TEST_F(KlevirTest, PlainEntriesAndConversion) {
  // Untagged entries: tags are text; --convert joins lines and expands <NL>.
  WriteFile("plain.txt", "<ENTRY>abc\r\ndef<NL>ghi\r\n<ENTRY>an <W>old mill</W>\r\n");
  struct Case {
    const char* what;
    bool convert;
    const char* query;
    size_t matches;
  };
  const Case cases[] = {
      {"lines kept apart", false, "abcdef", 0},
      {"lines kept apart, word", false, "def", 1},
      {"joined", true, "abcdef", 1},
      {"joined, ghi after <NL>", true, "ghi", 1},
      {"<W> as text", false, "mill", 1},
      {"<W> dropped", true, "old", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round replaces the plain.idx of the round before.
    std::vector<std::string> args = {"index", "plain.txt", "plain.idx"};
    if (c.convert) args.push_back("--convert");
    Outcome built = Klevir(args);
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.out.find("2 records, "), 0u) << built.out;
    Outcome r = Klevir({"search", "plain.idx", c.query});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t count = 0;
    Listed(r.out, &count);
    EXPECT_EQ(count, c.matches) << r.out;
  }
  // Plain markup of an untagged record.
  Outcome r = Klevir({"search", "plain.idx", "ghi", "--show"});
  // plain.idx is still the index of the last case, built with --convert, which is why "abc" and
  // "def" appear joined and "ghi" stands on its own line.
  EXPECT_EQ(r.out, "1 match\n\nrecord 0\n  abcdef\n  [ghi]\n") << r.out;
}

// b.txt is written first but must become record 1: the numbers follow the file names. The file in
// the subfolder mentions a heron too, so a search that found two records would show that folders
// below are read.
TEST_F(KlevirTest, FilesOfAFolderAreRecords) {
  fs::create_directory("docs");
  fs::create_directory("docs/sub");
  WriteFile("docs/b.txt", "A crane stood in the reeds.");
  WriteFile("docs/a.txt", "The heron flew over the weir.\nIt came back.");
  WriteFile("docs/sub/c.txt", "A heron that is not indexed.");
  Outcome built = Klevir({"index", "--files", "docs", "docs.idx"});
  ASSERT_EQ(built.status, 0) << built.err;
  // 6 words in b.txt and 9 in a.txt. The file below docs/sub would raise both numbers.
  EXPECT_EQ(built.out.find("2 records, 15 word occurrences, "), 0u) << built.out;
  // Records of files are listed by their names.
  Outcome r = Klevir({"search", "docs.idx", "heron"});
  // The line break in a.txt appears as a blank in the snippet, which is kept on one line.
  EXPECT_EQ(r.out, "1 match\n      0  a.txt\n         The [heron] flew over the weir. It came back.\n");
  r = Klevir({"search", "docs.idx", "--show", "st*,re*"});
  EXPECT_EQ(r.out, "1 match\n\nrecord 1  b.txt\n  A crane [stood] in the [reeds].\n");
}

TEST_F(KlevirTest, TerminalGetsProgressLineAndColour) {
  // Under a pseudo-terminal (script) the progress window is one live line
  // on stderr and the marks are bold colour.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  // Two commands in one shell line, so one terminal session shows the progress of the index run
  // and the colours of the search.
  std::string command = Quote(klevir_.string()) + " index " + Quote(samples_path_) +
                        " notes.idx --tags TITLE,AUTHOR,YEAR,TEXT; " + Quote(klevir_.string()) +
                        " search notes.idx heron --show --limit 1";
  // script runs the command on a pseudo-terminal and passes on what appears there, so standard
  // error and standard output both arrive in r.out. Its -e option hands on the exit status of the
  // command, which is that of the search, the last of the two.
  Outcome r = RunProgram("script", {"-qec", command, "/dev/null"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Carriage return and "erase to the end of the line" rewrite the same terminal line in place of
  // starting a new one.
  EXPECT_NE(r.out.find("\r\x1b[Kklevir index: Writing Record nr 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("klevir index: Index is Created Now !!!"), std::string::npos) << r.out;
  // Bold red around the word, then the reset. These codes take the place of the square brackets,
  // as the next check makes sure.
  EXPECT_NE(r.out.find("\x1b[1;31mheron\x1b[0m"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[heron]"), std::string::npos) << r.out;
}

// The demo prints the name of its working folder; the test reads it from the output and checks
// that the folder has gone when the program ends.
TEST_F(KlevirTest, DemoShowsHighlightsAndCleansUp) {
  Outcome r = Klevir({"demo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[Heron]"), std::string::npos);
  EXPECT_NE(r.out.find("[old] [mill]"), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Working in (.*)\n")));
  EXPECT_FALSE(fs::exists(m[1].str()));
  for (const char* heading :
       {"Alternatives", "Wildcards", "A range", "Negation", "A field", "Ordered proximity"}) {
    EXPECT_NE(r.out.find(heading), std::string::npos) << heading;
  }
}

// ---- texts in UTF-8 and Windows-1252, phrases, ranking, snippets, JSON -----

// The record numbers of a listing, in its order.
std::vector<int> ListedOrder(const std::string& out) {
  std::vector<int> records;
  std::regex line(R"(^ *(\d+)  (.*)$)");
  std::smatch m;
  size_t start = out.find('\n') + 1;
  // If the last line has no line end, end is npos and end + 1 wraps to 0. The test for start > 0
  // then ends the loop.
  while (start > 0 && start < out.size()) {
    size_t end = out.find('\n', start);
    std::string l = out.substr(start, end - start);
    // A snippet may itself begin with a number and two blanks, so lines indented by nine blanks
    // are set aside before the pattern is tried.
    if (l.compare(0, 9, std::string(9, ' ')) != 0 && std::regex_match(l, m, line)) {
      records.push_back(std::stoi(m[1]));
    }
    start = end + 1;
  }
  return records;
}

// Every byte sequence is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing beyond U+10FFFF).
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes that the first byte announces. C0, C1 and F5 to FF
    // cannot begin a well-formed character, nor can a continuation byte; they give -1.
    int n = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2
            : b >= 0xF0 && b <= 0xF4             ? 3
                                                 : -1;
    if (n < 0) return false;
    // Keeps the payload bits of the first byte: five for n = 1 (0x1F), four for n = 2 (0x0F),
    // three for n = 3 (0x07).
    uint32_t c = n == 0 ? b : b & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      // The text ends in the middle of a character.
      if (i + k >= s.size()) return false;
      unsigned char x = static_cast<unsigned char>(s[i + k]);
      if ((x & 0xC0) != 0x80) return false;
      c = (c << 6) | (x & 0x3F);
    }
    // The smallest value that needs n continuation bytes. E0 80 80 decodes to 0, below 0x800, and
    // is refused as overlong.
    static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += static_cast<size_t>(n) + 1;
  }
  return true;
}

// The numbers at the right are the record numbers the cases below expect. The "d" of the third
// entry is written \x64 because a hexadecimal escape takes in each hex digit that follows, and a
// plain d would become part of the escape before it.
const char kUtf8Entries[] =
    "<ENTRY>Le caf\xC3\xA9 est tr\xC3\xA8s bon\n"                                   // 0
    "<ENTRY>\xE2\x80\x9CUnix is the key,\xE2\x80\x9D said the wizard.\n"            // 1
    "<ENTRY>\xC5\x81\xC3\xB3\x64\xC5\xBA lies far from \xE6\x97\xA5\xE6\x9C\xAC east\n"  // 2
    "<ENTRY>\xC3\x86r\xC3\xB8 and \xC3\x98resund: \xC3\xA4 \xC3\xA5 stay letters\n"  // 3
    "<ENTRY>I don't read e-mail in New York; york new is no phrase\n"                // 4
    "<ENTRY>new things in old york\n";                                               // 5

// Indexes the entries without naming an encoding, so recognising the UTF-8 is part of the test.
// Queries are then tried for which records they find, for the order of groups and for where the
// marks are set.
TEST_F(KlevirTest, Utf8CollectionSearchesAsAUserExpects) {
  WriteFile("u.txt", kUtf8Entries);
  Outcome built = Klevir({"index", "u.txt", "u.idx"});
  ASSERT_EQ(built.status, 0) << built.err;
  struct Case {
    const char* query;
    std::vector<int> records;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", {0}},                  // café
      {"cafe", {0}},                         // the accent folds
      {"CAF\xC3\x89", {0}},                  // CAFÉ
      {"unix", {1}},                         // the curly quote is no letter
      {"\xE2\x80\x9CUnix", {1}},             // “Unix
      {"key", {1}},
      {"lodz", {2}},                         // Ł and ź transliterated
      {"\xC5\x81\xC3\xB3\x64\xC5\xBA", {2}},  // Łódź, converted as the text was
      {"east", {2}},
      {"\xC3\xA6r\xC3\xB8", {3}},            // ærø: æ and ø stay letters
      {"aero", {}},
      {"\xC3\xA4", {3}},                     // ä is a letter of its own ...
      {"a", {}},                             // ... not an a
      {"don't", {4}},                        // phrases: don, t
      {"e-mail", {4}},
      {"new york", {4}},                     // next to each other, in order
      {"new york,old york", {4, 5}},         // alternatives of phrases
      {"york", {4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Outcome r = Klevir({"search", "u.idx", c.query, "--order", "record"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ListedOrder(r.out), c.records) << r.out;
    // A listing that cut or marked a character in the middle would break the encoding, even if the
    // record numbers were right.
    EXPECT_TRUE(ValidUtf8(r.out)) << r.out;
  }
  // A phrase and the order of the groups, both checked on the same record.
  const struct {
    std::vector<std::string> groups;
    std::vector<int> records;
  } ordered[] = {
      {{"e-mail", "new york"}, {4}},
      {{"new york", "e-mail"}, {}},  // in record 4 e-mail comes first
      {{"new york", "no"}, {4}},
  };
  for (const auto& c : ordered) {
    SCOPED_TRACE(c.groups[0] + " / " + c.groups[1]);
    Outcome r = Klevir({"search", "u.idx", c.groups[0], c.groups[1], "--in-order", "--order", "record"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ListedOrder(r.out), c.records) << r.out;
  }
  // The marks stand around whole characters of the text as it was written.
  struct Shown {
    const char* query;
    const char* marked;
  };
  const Shown shown[] = {
      {"cafe", "Le [caf\xC3\xA9] est tr\xC3\xA8s bon"},
      {"unix", "\xE2\x80\x9C[Unix] is the key,\xE2\x80\x9D said the wizard."},
      {"lodz", "[\xC5\x81\xC3\xB3\x64\xC5\xBA] lies far from \xE6\x97\xA5\xE6\x9C\xAC east"},
      {"new york", "I don't read e-mail in [New] [York]; york new is no phrase"},
  };
  for (const Shown& c : shown) {
    SCOPED_TRACE(c.query);
    Outcome r = Klevir({"search", "u.idx", c.query, "--show"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The leading blanks and the line end make the comparison reach to the end of the line, so an
    // extra mark further on, such as one in "york new", fails it.
    EXPECT_NE(r.out.find(std::string("  ") + c.marked + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(ValidUtf8(r.out)) << r.out;
  }
  // A character without any likeness in Windows-1252 is a blank: the word
  // is in no record, and the search says so.
  Outcome r = Klevir({"search", "u.idx", "\xE6\x97\xA5\xE6\x9C\xAC"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0 matches\n");
  EXPECT_EQ(r.err, "klevir search: no record has \"\xE6\x97\xA5\xE6\x9C\xAC\"\n");
}

// An E9 byte followed by a blank is not well-formed UTF-8, so "auto" has to come to the same
// reading as the named encoding. The queries are given in UTF-8, although the file is not.
TEST_F(KlevirTest, Cp1252FileKeepsWorking) {
  WriteFile("w.txt", "<ENTRY>Le caf\xE9 est tr\xE8s bon\r\n<ENTRY>\x93Quoted\x94 words\r\n");
  for (const char* encoding : {"auto", "cp1252"}) {
    SCOPED_TRACE(encoding);
    Outcome built = Klevir({"index", "w.txt", "w.idx", "--encoding", encoding});
    ASSERT_EQ(built.status, 0) << built.err;
    for (const char* query : {"caf\xC3\xA9", "cafe", "quoted"}) {
      SCOPED_TRACE(query);
      Outcome r = Klevir({"search", "w.idx", query, "--json"});
      ASSERT_EQ(r.status, 0) << r.err;
      // Checked before parsing, because the JSON parser throws on bytes that are not UTF-8.
      ASSERT_TRUE(ValidUtf8(r.out)) << r.out;
      nlohmann::json doc = nlohmann::json::parse(r.out);
      EXPECT_EQ(doc["matches"], 1);
    }
  }
  // JSON is UTF-8 whatever the collection's encoding.
  Outcome r = Klevir({"search", "w.idx", "cafe", "--json"});
  nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["results"][0]["title"], "Le caf\xC3\xA9 est tr\xC3\xA8s bon");
  EXPECT_EQ(doc["results"][0]["snippet"], "Le [caf\xC3\xA9] est tr\xC3\xA8s bon");
#ifndef _WIN32
  // The terminal's character set decides: UTF-8 under a UTF-8 locale, the
  // file's own bytes otherwise; a Windows-1252 query byte works as well.
  r = RunProgram("env", {"LC_ALL=C.UTF-8", klevir_.string(), "search", "w.idx", "cafe", "--show"});
  EXPECT_EQ(r.out, "1 match\n\nrecord 0\n  Le [caf\xC3\xA9] est tr\xC3\xA8s bon\n");
  // LC_ALL decides over the other locale variables. Here the query itself is a single Windows-1252
  // byte, and the text comes back with the bytes of the file.
  r = RunProgram("env", {"LC_ALL=C", "LANG=", klevir_.string(), "search", "w.idx", "caf\xE9",
                         "--show"});
  EXPECT_EQ(r.out, "1 match\n\nrecord 0\n  Le [caf\xE9] est tr\xE8s bon\n");
#endif
  // UTF-8 forced on a file that is not: refused for --convert only.
  r = Klevir({"index", "w.txt", "x.idx", "--encoding", "latin9"});
  // An encoding name that is not known is a usage error, so 2; the next run is well-formed but
  // cannot convert the file, so 1.
  EXPECT_EQ(r.status, 2);
  r = Klevir({"index", "w.txt", "x.idx", "--encoding", "utf-8", "--convert"});
  EXPECT_EQ(r.status, 1);
}

TEST_F(KlevirTest, RankedByBm25) {
  // Lengths 3, 7, 2 and 1 words (mean 3.25); apple in 3 of the 4 records:
  // idf = ln(1 + 1.5 / 3.5) = 0.35667. Record 0 holds apple twice in three
  // words, record 3 once in one word, record 1 once in seven:
  //   0: 0.35667 * 2 * 2.2 / (2 + 1.2 * (0.25 + 0.75 * 3 / 3.25)) = 0.50126
  //   3: 0.35667 * 2.2 / (1 + 1.2 * (0.25 + 0.75 * 1 / 3.25))     = 0.49758
  //   1: 0.35667 * 2.2 / (1 + 1.2 * (0.25 + 0.75 * 7 / 3.25))     = 0.24227
  WriteFile("r.txt",
            "<ENTRY>apple apple banana\n"
            "<ENTRY>apple banana cherry date elder fig grape\n"
            "<ENTRY>banana cherry\n"
            "<ENTRY>apple\n");
  ASSERT_EQ(Klevir({"index", "r.txt", "r.idx"}).status, 0);
  Outcome r = Klevir({"search", "r.idx", "apple"});
  // Record 3 comes before record 1 although both hold the word once, because it is the shorter
  // text.
  EXPECT_EQ(ListedOrder(r.out), (std::vector<int>{0, 3, 1}));
  r = Klevir({"search", "r.idx", "apple", "--order", "record"});
  EXPECT_EQ(ListedOrder(r.out), (std::vector<int>{0, 1, 3}));
  r = Klevir({"search", "r.idx", "apple", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["results"].size(), 3u);
  const double want[3] = {0.50126, 0.49758, 0.24227};
  const int records[3] = {0, 3, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(doc["results"][i]["record"], records[i]);
    // The wanted values are rounded to five decimals, so the tolerance has to allow for more than
    // the rounding error of a double.
    EXPECT_NEAR(doc["results"][i]["score"].get<double>(), want[i], 5e-5);
  }
  // Two words: cherry (df 2) weighs more than banana (df 3); record 2 is
  // short and holds both.
  r = Klevir({"search", "r.idx", "banana,cherry"});
  // By the same formula cherry has the weight ln(1 + 2.5 / 2.5) = 0.69315, banana 0.35667. Record
  // 2, two words long, scores about 1.246; record 1 holds both words in seven and gets 0.713;
  // record 0 has banana alone and gets 0.368.
  EXPECT_EQ(ListedOrder(r.out).front(), 2) << r.out;
  // Paging walks the same order.
  r = Klevir({"search", "r.idx", "apple", "--offset", "1", "--limit", "1"});
  // The ranked order is 0, 3, 1. Skipping one and showing one gives 3 and leaves 1 for the "(1
  // more)" line. The heading still counts the three matches.
  EXPECT_EQ(ListedOrder(r.out), (std::vector<int>{3}));
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "3 matches");
  EXPECT_NE(r.out.find("(1 more)\n"), std::string::npos) << r.out;
}

// Places two herons and a mill close together in the middle of filler words and a single heron at
// the far end, so the choice of the stretch can be seen from the snippet.
TEST_F(KlevirTest, SnippetsShowTheBestStretch) {
  std::string long_text = "<ENTRY>";
  for (int i = 0; i < 30; ++i) long_text += "filler" + std::to_string(i) + " ";
  // Eleven words; with filler29 in front of them they make up the twelve of the expected snippet.
  long_text += "the heron stood by the old mill and the heron flew ";
  for (int i = 30; i < 60; ++i) long_text += "filler" + std::to_string(i) + " ";
  long_text += "one more heron\n";
  WriteFile("s.txt", long_text);
  // The title line is cut behind filler11: ten words of 7 bytes and two of 8 with the blanks
  // between them make 97 bytes, and the next blank after that lies beyond the hundredth byte.
  ASSERT_EQ(Klevir({"index", "s.txt", "s.idx"}).status, 0);
  Outcome r = Klevir({"search", "s.idx", "heron", "mill"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Twelve words around the stretch with both words, cut at both ends; the
  // title line cut to 100 bytes.
  EXPECT_EQ(r.out,
            "1 match\n      0  filler0 filler1 filler2 filler3 filler4 filler5 filler6 filler7 "
            "filler8 filler9 filler10 filler11\xE2\x80\xA6\n"
            "         \xE2\x80\xA6 filler29 the [heron] stood by the old [mill] and the [heron] "
            "flew \xE2\x80\xA6\n");
  // With heron alone the same stretch wins, as it holds the word twice, but mill is no longer
  // marked.
  r = Klevir({"search", "s.idx", "heron", "--json"});
  nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["results"][0]["snippet"],
            "\xE2\x80\xA6 filler29 the [heron] stood by the old mill and the [heron] flew "
            "\xE2\x80\xA6");
}

// Parses the output with an independent JSON library and compares the fields with the plain
// reading of the samples.
TEST_F(KlevirTest, JsonParsesBack) {
  IndexSamples();
  std::vector<int> expected = Expected([](const Record& r) { return Has(r, Word("heron")); });
  Outcome r = Klevir({"search", "notes.idx", "heron", "--json", "--limit", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["matches"].get<size_t>(), expected.size());
  ASSERT_EQ(doc["results"].size(), 5u);
  // Larger than the scores to come, so the first result passes and each later one is compared with
  // the one before it.
  double last = 1e9;
  for (const auto& result : doc["results"]) {
    int record = result["record"].get<int>();
    // The results are ranked and Expected() is sorted by number, so membership is tested and not
    // position.
    EXPECT_TRUE(std::binary_search(expected.begin(), expected.end(), record)) << record;
    EXPECT_EQ(result["title"], samples_[record].title);
    EXPECT_NE(Lower(result["snippet"].get<std::string>()).find("[heron]"), std::string::npos);
    EXPECT_LE(result["score"].get<double>(), last);  // best first
    last = result["score"].get<double>();
    EXPECT_FALSE(result.contains("file"));
  }
  // Record order has no score; --files collections name the file.
  r = Klevir({"search", "notes.idx", "heron", "--json", "--order", "record", "--limit", "1"});
  doc = nlohmann::json::parse(r.out);
  EXPECT_FALSE(doc["results"][0].contains("score"));
  fs::create_directory("docs");
  // Quotes, a tab and a backslash need escaping in JSON, and the file name has a blank in it. In
  // the snippet the tab comes back as a blank.
  WriteFile("docs/one file.txt", "A \"heron\"\tand a tab\\ and a backslash");
  ASSERT_EQ(Klevir({"index", "--files", "docs", "docs.idx"}).status, 0);
  r = Klevir({"search", "docs.idx", "heron", "--json"});
  doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["results"][0]["file"], "one file.txt");
  EXPECT_EQ(doc["results"][0]["snippet"], "A \"[heron]\" and a tab\\ and a backslash");
}

// Collects the habits a command-line user relies on: version and help texts, exit statuses, tag
// names in any case, standard input and messages about words that are not found.
TEST_F(KlevirTest, Conventions) {
  IndexSamples();
  Outcome r = Klevir({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("klevir \\d+\\.\\d+\\.\\d+\n"))) << r.out;
  r = Klevir({"help", "search"});
  EXPECT_EQ(r.status, 0);
  // "help search" and "search --help" must print the same text.
  EXPECT_EQ(r.out, Klevir({"search", "--help"}).out);
  EXPECT_NE(r.out.find("Exit status: 0"), std::string::npos);
  r = Klevir({"help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Exit status: 0 success, 1 an error"), std::string::npos);
  // Usage errors exit 2, everywhere.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"frobnicate"}, {}, {"search", "notes.idx", "heron", "--order", "x"},
        {"index", "only-one"}, {"search", "notes.idx", "a", "--show", "--json"}}) {
    // One of the command lines is empty, and args[0] of an empty vector must not be read.
    SCOPED_TRACE(args.empty() ? "" : args[0]);
    EXPECT_EQ(Klevir(args).status, 2);
  }
  // Tag names in any case.
  EXPECT_EQ(Klevir({"search", "notes.idx", "wren", "--tag", "author"}).out,
            Klevir({"search", "notes.idx", "wren", "--tag", "AUTHOR"}).out);
  // Entries from standard input, by "-".
  r = RunProgram(klevir_, {"index", "-", "in.idx", "--tags", "TITLE,AUTHOR,YEAR,TEXT"},
                 samples_path_);
  ASSERT_EQ(r.status, 0) << r.err;
  // Reading the entries from standard input must give the same search file, byte for byte, as
  // reading them by name.
  EXPECT_EQ(ReadFile("in.idx"), ReadFile("notes.idx"));
#ifndef _WIN32
  r = RunProgram(klevir_, {"index", "/dev/stdin", "dev.idx", "--tags", "TITLE,AUTHOR,YEAR,TEXT"},
                 samples_path_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile("dev.idx"), ReadFile("notes.idx"));
  // The manual page, made from the same help texts.
  std::string page = ReadFile((BuildDir() / "tools" / "klevir.1").string());
  // .TH is the title line of a man page. Hyphens of options are written "\-" there, so the next
  // checks look for the escaped form.
  EXPECT_EQ(page.find(".TH KLEVIR 1"), 0u);
  EXPECT_NE(page.find("\\-\\-encoding"), std::string::npos);
  EXPECT_NE(page.find("\\-\\-order O"), std::string::npos);
#endif
  // A word no record holds is named; the other words are not.
  r = Klevir({"search", "notes.idx", "heron", "zzyzx"});
  // A word that is in no record is not an error: the status stays 0 and the notice goes to
  // standard error.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0 matches\n");
  EXPECT_EQ(r.err, "klevir search: no record has \"zzyzx\"\n");
  r = Klevir({"search", "notes.idx", "heron", "-heron"});
  // Nothing can match here either, but the word itself is in the index, so there is no notice.
  EXPECT_EQ(r.err, "");
}

// Counts how often the progress line was rewritten and compares that with the time the run took.
TEST_F(KlevirTest, ProgressLineChangesAFewTimesASecond) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  std::string many;
  // Many very short records, so that a line rewritten for each of them would exceed the bound by
  // far.
  for (int i = 0; i < 30000; ++i) many += "<ENTRY>record " + std::to_string(i) + "\r\n";
  WriteFile("many.txt", many);
  std::string command =
      Quote(klevir_.string()) + " index many.txt many.idx --jobs 1";
  auto started = std::chrono::steady_clock::now();
  Outcome r = RunProgram("script", {"-qec", command, "/dev/null"});
  // Measured around the whole script run, start-up included. That is longer than the indexing
  // itself, so the upper bound errs on the generous side.
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(r.status, 0) << r.out;
  size_t updates = 0;
  // The condition moves at to the next match, and ++at steps off it so that it is not counted
  // twice.
  for (size_t at = 0; (at = r.out.find("Writing Record nr", at)) != std::string::npos; ++at) {
    ++updates;
  }
  // The first and the last record, and at most four a second between.
  EXPECT_GE(updates, 2u) << r.out;
  EXPECT_LE(static_cast<double>(updates), 3 + 4 * seconds) << r.out;
  // Records are numbered from 0, so 29999 is the last of the 30,000 and has to be shown however
  // recently the line was updated.
  EXPECT_NE(r.out.find("Writing Record nr 29999"), std::string::npos);
}

TEST_F(KlevirTest, TerminalRespectsNoColourAndDumb) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  IndexSamples();
  // Two separate ways of asking for plain output, each tried on a terminal where colour would
  // otherwise appear.
  for (const char* env : {"NO_COLOR=1", "TERM=dumb"}) {
    SCOPED_TRACE(env);
    std::string command = std::string("env ") + env + " " + Quote(klevir_.string()) +
                          " search notes.idx heron --show --limit 1";
    Outcome r = RunProgram("script", {"-qec", command, "/dev/null"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Looks for the start of any escape sequence, not just of the colours. The marks have to fall
    // back to square brackets.
    EXPECT_EQ(r.out.find("\x1b["), std::string::npos) << r.out;
    EXPECT_NE(Lower(r.out).find("[heron]"), std::string::npos) << r.out;
  }
}


// Checks entries too long for one piece by searching for words near their end, for the entries
// behind them and for the fields the words stand in.
TEST_F(KlevirTest, LongEntriesAreIndexedWhole) {
  // The entry of some 70,000 bytes, and the two behind it, all found; the
  // long one to its last word. Then an entry of 1 MiB, plain and tagged.
  std::string words;
  for (int i = 0; i < 14000; ++i) words += "word ";
  WriteFile("big.txt", "<ENTRY>" + words + "lastword\n<ENTRY>second\n<ENTRY>third");
  Outcome built = Klevir({"index", "big.txt", "big.idx"});
  ASSERT_EQ(built.status, 0) << built.err;
  // 14,000 times "word", then lastword, second and third: 14,003 occurrences of 4 keys.
  EXPECT_EQ(built.out.find("3 records, 14003 word occurrences, 4 distinct keys"), 0u) << built.out;
  for (const char* word : {"lastword", "second", "third", "word"}) {
    Outcome r = Klevir({"search", "big.idx", word});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "1 match") << word;
  }
  Outcome shown = Klevir({"search", "big.idx", "lastword", "--show"});
  // 70,000 bytes of words and 9 for "lastword" with its line end give the 70,009. The display
  // stops early although the whole text is indexed.
  EXPECT_NE(shown.out.find("(the first 29999 of 70009 bytes of the record)"), std::string::npos)
      << shown.out.substr(shown.out.size() - 200);

  // A tagged entry that cannot be cut into pieces the library takes: the
  // run says so and changes nothing.
  WriteFile("open.txt", "<ENTRY><TITLE>t</TITLE><W>" + std::string(40000, 'z') + "\r\n");
  Outcome open = Klevir({"index", "open.txt", "big.idx", "--tags", "TITLE"});
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.err.find("klevir index: open.txt: record 0: a tagged text with no place to cut"),
            0u)
      << open.err;
  // big.idx was the target of the failed run and must still answer from its old contents.
  EXPECT_EQ(Klevir({"search", "big.idx", "lastword"}).out.substr(0, 7), "1 match");

  std::string mib = "<ENTRY><TITLE>A long one</TITLE>";
  // Each thousandth line is a TEXT with a word w0, w1000 and so on; the others are AUTHOR lines
  // with a1, a2 and so on. A line has about 40 bytes, so the loop reaches some 26,000 and the
  // numbers 20000 and 20001 used below exist.
  for (int i = 0; mib.size() < (1u << 20); ++i) {
    mib += (i % 1000 == 0 ? "<TEXT>w" : "<AUTHOR>a") + std::to_string(i) + " and more text " +
           (i % 1000 == 0 ? "</TEXT>\r\n" : "</AUTHOR>\r\n");
  }
  // A last word, a reference and a second short entry show that nothing at the end of the long one
  // is lost.
  mib += "<TEXT>finalword</TEXT><REF REFID=z99>see</REF>\r\n<ENTRY><TITLE>Short</TITLE>";
  WriteFile("mib.txt", mib);
  built = Klevir({"index", "mib.txt", "mib.idx", "--tags", "TITLE,AUTHOR,YEAR,TEXT"});
  ASSERT_EQ(built.status, 0) << built.err;
  struct Case {
    std::vector<std::string> query;
    const char* first_line;
  };
  // The pair of a20001 cases shows that a word deep in the entry keeps its own field: found as
  // AUTHOR, not as TEXT.
  const Case cases[] = {
      {{"finalword", "--tag", "TEXT"}, "1 match"},
      {{"z99", "--tag", "126"}, "1 match"},
      {{"w20000", "--tag", "TEXT"}, "1 match"},
      {{"a20001", "--tag", "AUTHOR"}, "1 match"},
      {{"a20001", "--tag", "TEXT"}, "0 matches"},
      {{"short", "--tag", "TITLE"}, "1 match"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"search", "mib.idx"};
    args.insert(args.end(), c.query.begin(), c.query.end());
    Outcome r = Klevir(args);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_line) << c.query[0];
  }
}

// "a header line" has 13 bytes and its line end 2, which gives the 15 of the notice. The run
// succeeds all the same.
TEST_F(KlevirTest, TextBeforeTheFirstEntryIsNoticed) {
  WriteFile("pre.txt", "a header line\r\n<ENTRY>one\r\n");
  Outcome r = Klevir({"index", "pre.txt", "pre.idx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "klevir index: 15 bytes before the first \"<ENTRY>\" belong to no entry and were not "
            "indexed\n");
  // Blanks and line ends before the first marker are no text and are passed over in silence.
  WriteFile("blank.txt", "\r\n  \r\n<ENTRY>one\r\n");
  r = Klevir({"index", "blank.txt", "blank.idx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// Tries to index over a text file, over an index and over a search file that has lost its store,
// and checks what is refused and what is left on disk.
TEST_F(KlevirTest, OnlySearchFilesAreReplacedWithoutForce) {
  WriteFile("small.txt", "<ENTRY>one heron\r\n<ENTRY>two cranes\r\n");
  WriteFile("notes.txt", "my important notes\n");
  Outcome r = Klevir({"index", "small.txt", "notes.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "klevir index: notes.txt exists and is not a search file; --force replaces it\n");
  EXPECT_EQ(ReadFile("notes.txt"), "my important notes\n");
  // The refusal has to come before anything is written, the store included.
  EXPECT_FALSE(fs::exists("notes.txt.rec"));

  // A search file with its store is ours; one without its store is not.
  ASSERT_EQ(Klevir({"index", "small.txt", "small.idx"}).status, 0);
  // The second run replaces the index of the first without --force.
  ASSERT_EQ(Klevir({"index", "small.txt", "small.idx"}).status, 0);
  fs::copy_file("small.idx", "bare.idx");
  r = Klevir({"index", "small.txt", "bare.idx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("without its record store"), std::string::npos) << r.err;

  r = Klevir({"index", "small.txt", "notes.txt", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Klevir({"search", "notes.txt", "heron"}).out.substr(0, 7), "1 match");
  // bare.idx has gained no store, so the refused run left nothing beside it, while the forced run
  // gave notes.txt one.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"bare.idx", "notes.txt", "notes.txt.rec",
                                                 "small.idx", "small.idx.rec", "small.txt"}));
}

// Builds the same index with different numbers of jobs and compares both files with those of the
// first run. How the work is divided must not show in the result.
TEST_F(KlevirTest, JobsGiveTheSameBytes) {
  struct Road {
    const char* what;
    std::vector<std::string> args;
  };
  fs::create_directory("docs");
  // Numbers from 100 to 122 have the same width, so the order of the names is that of the numbers.
  // 23 files do not divide evenly among 2, 3 or 8 jobs.
  for (int i = 0; i < 23; ++i) {
    WriteFile("docs/f" + std::to_string(100 + i) + ".txt", "file " + std::to_string(i) + " heron");
  }
  const Road roads[] = {
      {"tagged", {"index", samples_path_, "x.idx", "--tags", "TITLE,AUTHOR,YEAR,TEXT"}},
      {"plain", {"index", samples_path_, "x.idx"}},
      {"converted", {"index", samples_path_, "x.idx", "--convert"}},
      {"files", {"index", "--files", "docs", "x.idx"}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    std::string search, store;
#ifdef _WIN32
    // Under Wine every run is slow; the ranges run one after the other here.
    const char* const counts[] = {"1", "3"};
#else
    const char* const counts[] = {"1", "2", "3", "8"};
#endif
    for (const char* jobs : counts) {
      std::vector<std::string> args = road.args;
      args.push_back("--jobs");
      args.push_back(jobs);
      Outcome r = Klevir(args);
      ASSERT_EQ(r.status, 0) << r.err;
      // The first round, with one job, supplies the bytes that the later rounds are compared with.
      if (search.empty()) {
        search = ReadFile("x.idx");
        store = ReadFile("x.idx.rec");
        continue;
      }
      // Compared inside EXPECT_TRUE so that a difference does not print two binary files into the
      // test log.
      EXPECT_TRUE(ReadFile("x.idx") == search) << jobs << " jobs";
      EXPECT_TRUE(ReadFile("x.idx.rec") == store) << jobs << " jobs";
    }
  }
}

// Each case replaces the store with a changed copy of the intact one, read beforehand, so the
// damages do not add up.
TEST_F(KlevirTest, DamagedStoresAreRefused) {
  IndexSamples();
  std::string store = ReadFile("notes.idx.rec");
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  std::string flipped = store;
  // Flips a single bit; the length stays the same, so the damage can be noticed by content alone.
  flipped[store.size() / 2] = static_cast<char>(flipped[store.size() / 2] ^ 0x10);
  std::string header_flip = store;
  header_flip[30] = static_cast<char>(header_flip[30] ^ 1);  // the search file's checksum
  std::string table_flip = store;
  table_flip[store.size() - 3] = static_cast<char>(table_flip[store.size() - 3] ^ 4);
  const Case cases[] = {
      {"truncated", store.substr(0, store.size() - 9), "notes.idx.rec: damaged record store"},
      {"cut in the header", store.substr(0, 40), "notes.idx.rec: damaged record store"},
      {"a bit flipped in a text", flipped, "notes.idx.rec: damaged record store"},
      {"another search file's checksum", header_flip,
       "notes.idx.rec: the record store belongs to another index"},
      {"a bit flipped in a table", table_flip, "notes.idx.rec: damaged record store"},
      {"a store of an older klevir", "KLVRREC2" + store.substr(8),
       "notes.idx.rec: a record store of an older klevir; index the collection again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("notes.idx.rec", c.bytes);
    Outcome r = Klevir({"search", "notes.idx", "heron"});
    EXPECT_EQ(r.status, 1);
    // The refusal comes before the heading of the listing, so no half answer is printed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find(std::string("klevir search: ") + c.message), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(KlevirTest, DamagedTextOfALargeStoreIsFoundWhenRead) {
  // A store whose texts are too large to be read whole on every search: a
  // flipped byte that no check before the search reads is found when its
  // record is listed, before any line of the listing.
  std::string entries;
  for (int r = 0; r < 3000; ++r) {
    entries += "<ENTRY>common record" + std::to_string(r) + " with some more words in it\n";
  }
  WriteFile("large.txt", entries);
  ASSERT_EQ(Klevir({"index", "large.txt", "large.idx"}).status, 0);
  const std::string store = ReadFile("large.idx.rec");
  // Reads a little-endian number, starting with its highest byte: the four bytes 2C 01 00 00 give
  // 300.
  auto get = [&](size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(store[at + i]);
    return v;
  };
  // The texts begin behind 76 bytes of header and a further part whose length stands at offset 72;
  // the offset at 40 tells where the table behind the texts begins. A change of the store's layout
  // has to be followed here.
  const uint64_t texts = 76 + get(72, 4);
  const uint64_t table = get(40, 8);
  ASSERT_GT(table - texts, 64u * 1024);
  // Between the first two of the spread 1 KiB windows the store checks.
  const uint64_t gap = (table - texts - 1024) / 63;
  ASSERT_GT(gap, 2048u);
  // The first window ends 1,024 bytes into the texts and the second starts at gap. The byte chosen
  // lies halfway between the two, where neither window reads it.
  const uint64_t at = texts + 1024 + (gap - 1024) / 2;
  // The table holds 8 bytes for the start of each text. The record is found by going on as long as
  // the next text starts at or before the chosen byte.
  uint64_t record = 0;
  while (get(table + 8 * (record + 1), 8) <= at) ++record;
  std::string flipped = store;
  flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
  WriteFile("large.idx.rec", flipped);

  // The limit is above the 3,000 records, so the damaged one is sure to be among those read for
  // the listing.
  Outcome r = Klevir({"search", "large.idx", "common", "--order", "record", "--limit", "5000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "klevir search: large.idx.rec: damaged record store (the text of record " +
                       std::to_string(record) + " does not match its checksum)\n");
  // A listing without that record is whole.
  r = Klevir({"search", "large.idx", "common", "--order", "record", "--limit", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The first three records are entries of some 40 bytes, while the flipped byte lies more than
  // 1,500 bytes into the texts.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "3000 matches");
}

#ifndef _WIN32
// A collection of `records` entries of a few hundred bytes each.
void WriteCollection(const std::string& path, int records) {
  std::string bytes;
  // A fixed seed makes the same collection in each run. The words come from w0 to w4999, so they
  // repeat across the records and the file is large without having many distinct keys.
  uint32_t seed = 99;
  for (int r = 0; r < records; ++r) {
    bytes += "<ENTRY>";
    for (int w = 0; w < 40; ++w) {
      seed = seed * 1103515245u + 12345u;
      bytes += "w" + std::to_string((seed >> 16) % 5000) + " ";
    }
    bytes += "\r\n";
  }
  WriteFile(path, bytes);
}

// Starts `klevir index` in the background; returns its process id.
pid_t StartIndex(const fs::path& klevir, const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    // argv holds pointers into this string and into copy below, so both have to live until execv
    // has replaced the process.
    std::string program = klevir.string();
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    // Standard error goes to a file in the test's folder, where the tests read the message once
    // the run has ended.
    if (std::freopen("index.err", "w", stderr) == nullptr) _exit(127);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails. _exit leaves without running the exit handlers or writing out
    // the buffers that the child has copied from the test program.
    _exit(127);
  }
  return pid;
}

// Tells by the name's prefix whether a run has its work folder, or has left it, in the current
// folder.
bool HasWorkFiles() {
  for (const std::string& name : Entries()) {
    if (name.find(".klevir-work-") == 0) return true;
  }
  return false;
}

// Waits (up to 20 s) until the run has made its work folder: from then on
// it handles interrupts.
bool WaitForWork(pid_t pid) {
  // 20,000 tries with a pause of a millisecond each.
  for (int i = 0; i < 20000; ++i) {
    if (HasWorkFiles()) return true;
    // The run ended before its folder was seen. This call has then collected the process, so a
    // caller must not wait for it again.
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    usleep(1000);
  }
  return false;
}

// Stops index runs at different moments, with one job and with four, and checks that the index
// being replaced is still the old one, byte for byte.
TEST_F(KlevirTest, InterruptsLeaveTheOldIndex) {
  // Large enough that the runs normally last longer than the delays below.
  WriteCollection("many.txt", 100000);
  WriteFile("small.txt", "<ENTRY>one heron\r\n<ENTRY>two cranes\r\n");
  ASSERT_EQ(Klevir({"index", "small.txt", "notes.idx"}).status, 0);
  const std::string search = ReadFile("notes.idx"), store = ReadFile("notes.idx.rec");
  struct Case {
    int signal;
    int delay_ms;
    const char* jobs;
  };
  const Case cases[] = {
      {SIGINT, 0, "1"},   {SIGINT, 60, "1"},  {SIGINT, 250, "1"}, {SIGINT, 30, "4"},
      {SIGINT, 150, "4"}, {SIGTERM, 100, "1"}, {SIGTERM, 200, "4"},
  };
  int stopped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + " after " + std::to_string(c.delay_ms) + " ms, " +
                 c.jobs + " jobs");
    pid_t pid = StartIndex(klevir_, {"index", "many.txt", "notes.idx", "--jobs", c.jobs});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForWork(pid));
    usleep(static_cast<useconds_t>(c.delay_ms) * 1000);
    kill(pid, c.signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The run has to catch the signal, tidy up and exit by itself. If the signal had ended it
    // directly, WIFEXITED would be false.
    ASSERT_TRUE(WIFEXITED(status)) << "killed outright by the signal";
    if (WEXITSTATUS(status) == 0) continue;  // it was done before the signal came
    ++stopped;
    // The usual convention of shells: 130 for SIGINT (2) and 143 for SIGTERM (15).
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << ReadFile("index.err");
    EXPECT_FALSE(HasWorkFiles());
    EXPECT_TRUE(ReadFile("notes.idx") == search);
    EXPECT_TRUE(ReadFile("notes.idx.rec") == store);
  }
  // On a fast machine some runs may finish before their signal. At least four of the seven must
  // really have been stopped, or the test would have shown little.
  EXPECT_GE(stopped, 4);
}

TEST_F(KlevirTest, AFullDiskFailsTheRunAndLeavesTheOldIndex) {
  // Files may not grow beyond 4 MB: the word list of this collection fails.
  WriteCollection("many.txt", 100000);
  WriteFile("small.txt", "<ENTRY>one heron\r\n<ENTRY>two cranes\r\n");
  ASSERT_EQ(Klevir({"index", "small.txt", "notes.idx"}).status, 0);
  const std::string search = ReadFile("notes.idx"), store = ReadFile("notes.idx.rec");
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    // (Double quotes inside: RunProgram quotes the argument in single ones.)
    Outcome r = RunProgram("sh", {"-c", "trap \"\" XFSZ; ulimit -f 8000; exec \"" +
                                            klevir_.string() +
                                            "\" index many.txt notes.idx --jobs " + jobs});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("klevir index: "), 0u) << r.err;
    EXPECT_NE(r.err.find("the disk may be full"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(HasWorkFiles());
    EXPECT_TRUE(ReadFile("notes.idx") == search);
    EXPECT_TRUE(ReadFile("notes.idx.rec") == store);
  }
}

// Kills one of the worker processes and expects the main process to notice, report it on one line,
// clean up and leave the old index alone.
TEST_F(KlevirTest, AKilledWorkerFailsTheRun) {
  WriteCollection("many.txt", 100000);
  WriteFile("small.txt", "<ENTRY>one heron\r\n<ENTRY>two cranes\r\n");
  ASSERT_EQ(Klevir({"index", "small.txt", "notes.idx"}).status, 0);
  const std::string search = ReadFile("notes.idx"), store = ReadFile("notes.idx.rec");
  pid_t pid = StartIndex(klevir_, {"index", "many.txt", "notes.idx", "--jobs", "4"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForWork(pid));
  // Its workers are its children.
  std::string children;
  for (int i = 0; i < 2000 && children.empty(); ++i) {
    // Linux lists the children of a thread here as process ids separated by blanks. The main
    // thread has the same id as its process, so pid appears twice in the path.
    children = ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                        "/children");
    if (children.empty()) usleep(1000);
  }
  if (children.empty()) GTEST_SKIP() << "no list of child processes in /proc";
  // stol stops at the first blank and so picks the first child in the list.
  kill(static_cast<pid_t>(std::stol(children)), SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFile("index.err"), "klevir index: a worker process was killed (signal 9)\n");
  EXPECT_FALSE(HasWorkFiles());
  EXPECT_TRUE(ReadFile("notes.idx") == search);
  EXPECT_TRUE(ReadFile("notes.idx.rec") == store);
}

// SIGKILL cannot be caught, so the run has no chance to remove its work folder. The next run in
// the same folder has to do it, even though it builds another index.
TEST_F(KlevirTest, AKilledRunLeavesNothingForTheNext) {
  WriteCollection("many.txt", 100000);
  pid_t pid = StartIndex(klevir_, {"index", "many.txt", "many.idx", "--jobs", "3"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForWork(pid));
  usleep(100 * 1000);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  usleep(100 * 1000);  // its workers follow it
  // Makes sure there is a leftover at all; otherwise the check at the end would prove nothing.
  ASSERT_TRUE(HasWorkFiles());
  WriteFile("small.txt", "<ENTRY>one heron\r\n");
  Outcome r = Klevir({"index", "small.txt", "small.idx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(HasWorkFiles());
}
#endif

// ---- the Visual Basic declarations ----------------------------------------

// One export as a Visual Basic host has to declare it: "Function Name
// (ByVal Long, ByRef String, ...) As Integer" or "Sub Name (...)".
std::string VisualBasicOfC(const std::string& ret, const std::string& name,
                           const std::string& params) {
  // Searches for the type name inside the text, so qualifiers, stars and the parameter's name do
  // no harm, and uint32_t is taken for Long like int32_t. An unknown type gives "?", which no
  // Basic declaration can contain, so the comparison then fails.
  auto type = [](const std::string& t) {
    if (t.find("int32_t") != std::string::npos) return std::string("Long");
    if (t.find("int16_t") != std::string::npos) return std::string("Integer");
    if (t.find("uint8_t") != std::string::npos) return std::string("Byte");
    return std::string("?");
  };
  std::string out = (ret == "void" ? "Sub " : "Function ") + name + " (";
  std::vector<std::string> list;
  size_t start = 0;
  while (start < params.size()) {
    size_t comma = params.find(',', start);
    // Behind the last comma the parameter runs to the end of the list.
    if (comma == std::string::npos) comma = params.size();
    std::string p = params.substr(start, comma - start);
    start = comma + 1;
    // A C parameter list of "(void)" stands for no parameters and must give an empty list in
    // Basic.
    if (p.find_first_not_of(" ") == std::string::npos || p.find("void") != std::string::npos) {
      continue;
    }
    bool pointer = p.find('*') != std::string::npos || p.find('[') != std::string::npos;
    // HostString is a Basic string passed by reference. A char parameter is declared ByVal String,
    // the form in which Basic hands a DLL a pointer to zero-ended characters.
    if (p.find("HostString") != std::string::npos) {
      list.push_back("ByRef String");
    } else if (p.find("char") != std::string::npos) {
      list.push_back("ByVal String");
    } else {
      // A pointer or an array is passed by reference: "int32_t* n" becomes "ByRef Long", "int16_t
      // n" becomes "ByVal Integer".
      list.push_back((pointer ? "ByRef " : "ByVal ") + type(p));
    }
  }
  for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i];
  return out + ")" + (ret == "void" ? "" : " As " + type(ret));
}

// Brings the C header and the Basic module to one common form and compares them as maps by name.
// The order of the declarations does not matter, but one that is missing, extra or different on
// either side does.
TEST(VisualBasicDeclarations, MatchTheHeader) {
  std::string header = ReadFile(SourcePath("exports/KLEVIR01.h"));
  std::string basic = ReadFile(SourcePath("exports/KLEVIR01.bas"));
  ASSERT_FALSE(header.empty());
  ASSERT_FALSE(basic.empty());
  std::map<std::string, std::string> want, have;
  // The parameter list is taken as whatever stands before the next ")", line breaks included, so a
  // prototype may run over several lines.
  std::regex proto(R"(KLEVIR_API\s+(\w+)\s+KLEVIR_CALL\s+(\w+)\s*\(([^)]*)\);)");
  for (std::sregex_iterator it(header.begin(), header.end(), proto), end; it != end; ++it) {
    want[(*it)[2]] = VisualBasicOfC((*it)[1], (*it)[2], (*it)[3]);
  }
  std::regex declare(
      R"(Public Declare (Function|Sub) (\w+) Lib "KLEVIR01\.dll" \(([^)]*)\)(?: As (\w+))?)");
  std::regex param(R"((ByVal|ByRef) \w+ As (\w+))");
  for (std::sregex_iterator it(basic.begin(), basic.end(), declare), end; it != end; ++it) {
    std::string params = (*it)[3], list;
    for (std::sregex_iterator p(params.begin(), params.end(), param), pend; p != pend; ++p) {
      // The Basic parameter names are dropped, as they need not agree with those in the header.
      list += (list.empty() ? "" : ", ") + (*p)[1].str() + " " + (*p)[2].str();
    }
    std::string ret = (*it)[4].matched ? " As " + (*it)[4].str() : "";
    // emplace does not replace an entry, so a name declared twice is reported here and not lost in
    // the map.
    EXPECT_TRUE(
        have.emplace((*it)[2], (*it)[1].str() + " " + (*it)[2].str() + " (" + list + ")" + ret)
            .second)
        << "declared twice: " << (*it)[2];
  }
  // If the pattern stopped matching, two empty maps would compare as equal. The count guards
  // against that, and has to be raised when an export is added.
  EXPECT_EQ(want.size(), 36u);
  EXPECT_EQ(have, want);

  // Every number the header defines (the limits, the open styles), with
  // its value.
  std::map<std::string, long> wantConst, haveConst;
  std::regex define(R"(#define (KLEVIR_\w+) (0x[0-9A-Fa-f]+|\d+))");
  for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
    // Base 0 lets stol read a number with 0x as hexadecimal and the others as decimal.
    wantConst[(*it)[1]] = std::stol((*it)[2], nullptr, 0);
  }
  std::regex constant(R"(Public Const (\w+) As (?:Long|Integer) = (&H[0-9A-Fa-f]+|\d+))");
  for (std::sregex_iterator it(basic.begin(), basic.end(), constant), end; it != end; ++it) {
    std::string v = (*it)[2];
    // Basic writes hexadecimal as &H, which stol does not know, so the prefix is cut off and the
    // base given.
    haveConst[(*it)[1]] = v.rfind("&H", 0) == 0 ? std::stol(v.substr(2), nullptr, 16) : std::stol(v);
  }
  // Guards against a pattern that matches nothing, as the number of exports does above.
  EXPECT_GE(wantConst.size(), 18u);
  EXPECT_EQ(haveConst, wantConst);
}

// Runs the C example as a program of its own and judges it by its exit status and by the lines it
// prints, without looking into its steps.
TEST(HostExample, RunsTheWholeRoad) {
  fs::path host = Program("examples/klevir_host");
  if (host.empty() || !fs::exists(host)) GTEST_SKIP() << "no examples/klevir_host beside the tests";
  Outcome r = RunProgram(host, {});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("host: every step as expected\n"), std::string::npos) << r.out;
  EXPECT_TRUE(ListDir().empty());  // it removes what it makes
}

}  // namespace
}  // namespace klevir::test
