// The command-line host end to end: the built klevir program indexes the
// sample collection and searches it; every answer is checked against a
// plain reading of the sample file. Also runs examples/host.c.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace klevir::test {
namespace {

// ---- running the programs -------------------------------------------------

// The build folder, from this test program's own place (tests/ inside it).
fs::path BuildDir() {
#ifdef _WIN32
  fs::path self = _pgmptr != nullptr ? fs::path(_pgmptr) : fs::path();
  return self.empty() ? fs::path() : self.parent_path().parent_path();
#else
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path().parent_path();
#endif
}

fs::path Program(const char* relative) {
  fs::path dir = BuildDir();
#ifdef _WIN32
  return dir.empty() ? fs::path() : dir / (std::string(relative) + ".exe");
#else
  return dir.empty() ? fs::path() : dir / relative;
#endif
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

#ifdef _WIN32
// cmd.exe: double quotes, and the whole line quoted once more so that cmd
// keeps the inner quotes; its result is the program's exit code. Console
// output ends its lines with CR LF, compared here as LF.
std::string Quote(const std::string& arg) { return "\"" + arg + "\""; }
std::string Unix(std::string s) {
  size_t at = 0;
  while ((at = s.find("\r\n", at)) != std::string::npos) s.erase(at, 1);
  return s;
}
#else
std::string Quote(const std::string& arg) { return "'" + arg + "'"; }
#endif

Outcome RunProgram(const fs::path& program, const std::vector<std::string>& args) {
  std::string command = Quote(program.string());
  for (const std::string& a : args) command += " " + Quote(a);
  Outcome r;
#ifdef _WIN32
  command = "\"" + command + " >run.out 2>run.err <NUL\"";
  r.status = std::system(command.c_str());
  r.out = Unix(ReadFile("run.out"));
  r.err = Unix(ReadFile("run.err"));
#else
  command += " >run.out 2>run.err </dev/null";
  int raw = std::system(command.c_str());
  r.status = raw == -1 ? -1 : (raw >> 8) & 0xFF;  // the exit status of a normal end
  r.out = ReadFile("run.out");
  r.err = ReadFile("run.err");
#endif
  fs::remove("run.out");
  fs::remove("run.err");
  return r;
}

// ---- reading the sample collection the plain way ----------------------------

struct Token {
  std::string key;
  int tag;
};

struct Record {
  std::string title;
  std::vector<Token> tokens;      // in text order, as the index holds them
  std::vector<std::string> walk;  // the words of the markup walk, in order
};

const std::vector<std::string> kTagNames = {"TITLE", "AUTHOR", "YEAR", "TEXT"};
constexpr int kTitle = 2, kAuthor = 3, kYear = 4, kRefId = 126;

bool WordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A tagged entry as the indexer sees it: words by the tag they stand in,
// "<W>" groups whole, REFID values under 126; unrecognised tags are text.
Record ReadRecord(const std::string& text) {
  Record r;
  int tag = 1;
  std::string word;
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
      std::string bare = closing ? name.substr(1) : name;
      auto known = std::find(kTagNames.begin(), kTagNames.end(), bare);
      if (known != kTagNames.end()) {
        flush();
        tag = closing ? 1 : static_cast<int>(known - kTagNames.begin()) + 2;
        i = close;
        continue;
      }
      if (name.compare(0, 10, "REF REFID=") == 0) {
        flush();
        r.tokens.push_back({name.substr(10), kRefId});
        i = close;
        continue;
      }
      if (name == "W") {
        flush();
        size_t end = text.find('<', close);
        std::string group = Lower(text.substr(close + 1, end - close - 1));
        r.tokens.push_back({group, tag});
        r.walk.push_back(group);
        i = text.find('>', end);
        continue;
      }
      // An unrecognised tag: its "<" is a separator, its name plain text.
      // The markup walk reads it as a tag, so it adds no words there.
      flush();
      for (size_t j = i + 1; j < close; ++j) {
        if (WordByte(text[j])) {
          word += text[j];
        } else if (!word.empty()) {
          r.tokens.push_back({Lower(word), tag});
          word.clear();
        }
      }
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
  flush();
  size_t t = text.find("<TITLE>");
  r.title = text.substr(t + 7, text.find("</TITLE>") - t - 7);
  return r;
}

std::vector<Record> ReadSamples(const std::string& bytes) {
  std::vector<Record> records;
  size_t at = bytes.find("<ENTRY>");
  while (at != std::string::npos) {
    size_t next = bytes.find("<ENTRY>", at + 7);
    records.push_back(
        ReadRecord(bytes.substr(at + 7, next == std::string::npos ? next : next - at - 7)));
    at = next;
  }
  return records;
}

bool Wildcard(const char* p, const char* t) {
  if (*p == 0) return *t == 0;
  if (*p == '*') return Wildcard(p + 1, t) || (*t != 0 && Wildcard(p, t + 1));
  return *t != 0 && (*p == '?' || *p == *t) && Wildcard(p + 1, t + 1);
}

bool Has(const Record& r, const std::function<bool(const Token&)>& hit) {
  return std::any_of(r.tokens.begin(), r.tokens.end(), hit);
}
auto Word(const std::string& pattern, std::set<int> tags = {}) {
  return [pattern, tags](const Token& t) {
    return (tags.empty() || tags.count(t.tag) != 0) && Wildcard(pattern.c_str(), t.key.c_str());
  };
}

// Two groups of one word each in the markup walk: a pair of neighbouring
// matched words, of group 1 then 2 (or either order), at most `gap` apart.
bool Pair(const Record& r, const std::string& first, const std::string& second, bool inOrder,
          int gap) {
  std::vector<std::pair<int, int>> matched;  // ordinal, group
  for (size_t i = 0; i < r.walk.size(); ++i) {
    if (r.walk[i] == first)
      matched.push_back({static_cast<int>(i) + 1, 1});
    else if (r.walk[i] == second)
      matched.push_back({static_cast<int>(i) + 1, 2});
  }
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
  void SetUp() override {
    klevir_ = Program("tools/klevir");
    if (klevir_.empty() || !fs::exists(klevir_))
      GTEST_SKIP() << "no klevir program beside the tests";
    samples_path_ = SourcePath("examples/samples.txt");
    samples_ = ReadSamples(ReadFile(samples_path_));
    ASSERT_GT(samples_.size(), 200u);
  }

  Outcome Klevir(const std::vector<std::string>& args) { return RunProgram(klevir_, args); }

  void IndexSamples() {
    Outcome r = Klevir({"index", samples_path_, "notes.idx", "--tags", "TITLE,AUTHOR,YEAR,TEXT"});
    ASSERT_EQ(r.status, 0) << r.err;
    summary_ = r.out;
  }

  // Record numbers of the listing "N matches" then "  r  title" lines.
  static std::vector<int> Listed(const std::string& out, size_t* count) {
    std::vector<int> records;
    std::smatch m;
    std::string first = out.substr(0, out.find('\n'));
    *count = std::regex_match(first, m, std::regex(R"((\d+) match(es)?)")) ? std::stoul(m[1]) : 0;
    // With --show every record begins with "record N"; else one line each.
    bool blocks = out.find("\nrecord ") != std::string::npos;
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

  std::vector<int> Expected(const std::function<bool(const Record&)>& match) const {
    std::vector<int> records;
    for (size_t i = 0; i < samples_.size(); ++i) {
      if (match(samples_[i])) records.push_back(static_cast<int>(i));
    }
    return records;
  }

  fs::path klevir_;
  std::string samples_path_;
  std::vector<Record> samples_;
  std::string summary_;
};

// Names in the current folder, folders included.
std::vector<std::string> Entries() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(KlevirTest, IndexWritesSearchFileStoreAndSummary) {
  IndexSamples();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"notes.idx", "notes.idx.rec"}));

  uint64_t occurrences = 0;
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
  EXPECT_EQ(std::stoul(m[1]), samples_.size());
  EXPECT_EQ(std::stoull(m[2]), occurrences);
  EXPECT_EQ(std::stoull(m[3]), keys.size());
  EXPECT_EQ(std::stoull(m[4]), fs::file_size("notes.idx"));
  EXPECT_EQ((fs::file_size("notes.idx") - 528) % 512, 0u);
}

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
    std::vector<std::string> args = {"search", "notes.idx"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Klevir(args);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t count = 0;
    std::vector<int> listed = Listed(r.out, &count);
    std::vector<int> expected = Expected(c.match);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(count, expected.size());
  }
}

TEST_F(KlevirTest, ListingShowsTitlesAndLimit) {
  IndexSamples();
  std::vector<int> expected = Expected([](const Record& r) { return Has(r, Word("heron")); });
  ASSERT_GT(expected.size(), 3u);
  Outcome r = Klevir({"search", "notes.idx", "heron", "--limit", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string want = std::to_string(expected.size()) + " matches\n";
  for (int i = 0; i < 3; ++i) {
    char line[200];
    std::snprintf(line, sizeof line, "%7d  %s\n", expected[i], samples_[expected[i]].title.c_str());
    want += line;
  }
  want += "(" + std::to_string(expected.size() - 3) + " more)\n";
  EXPECT_EQ(r.out, want);
}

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
    EXPECT_EQ(shown.size(), count);
    // Split the output into the blocks of the records; each has marks, and
    // only around the query's words.
    std::vector<std::string> blocks;
    for (size_t at = r.out.find("\nrecord "); at != std::string::npos;) {
      size_t next = r.out.find("\nrecord ", at + 1);
      blocks.push_back(r.out.substr(at, next == std::string::npos ? next : next - at));
      at = next;
    }
    ASSERT_EQ(blocks.size(), shown.size());
    std::regex mark(R"(\[([^\]\[]*)\])");
    for (const std::string& b : blocks) {
      int marks = 0;
      for (std::sregex_iterator it(b.begin(), b.end(), mark), end; it != end; ++it) {
        ++marks;
        EXPECT_EQ(c.marked.count(Lower((*it)[1])), 1u) << (*it)[1];
      }
      EXPECT_GT(marks, 0) << b;
    }
  }
  // A field limits the marks as it limits the search: as an author only.
  Outcome r = Klevir({"search", "notes.idx", "--show", "--limit", "1", "wren", "--tag", "AUTHOR"});
  EXPECT_NE(r.out.find("AUTHOR: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[wren]"), std::string::npos) << r.out;  // the bird is not marked
}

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
       "klevir index: --tags: empty"},
      {"missing search file",
       {"search", "nope.idx", "heron"},
       "klevir search: nope.idx: no such file"},
      {"not a search file",
       {"search", "junk.idx", "heron"},
       "klevir search: junk.idx: not a search file"},
      {"entry file as search file",
       {"search", "many.txt", "heron"},
       "klevir search: many.txt: not a search file"},
      {"no groups", {"search", "notes.idx"}, "klevir search: a query needs at least one group"},
      {"no groups, only options",
       {"search", "notes.idx", "--show"},
       "klevir search: a query needs at least one group"},
      {"six groups",
       {"search", "notes.idx", "a", "b", "c", "d", "e", "f"},
       "klevir search: a query has at most 5 groups"},
      {"empty negated group", {"search", "notes.idx", "-"}, "klevir search: empty group"},
      {"long group", {"search", "notes.idx", std::string(200, 'a')}, "klevir search: group 'aaaa"},
      {"unknown tag",
       {"search", "notes.idx", "wren", "--tag", "PLACE"},
       "klevir search: --tag PLACE: not a tag"},
      {"tag code out of range",
       {"search", "notes.idx", "wren", "--tag", "128"},
       "klevir search: --tag 128"},
      {"bad near",
       {"search", "notes.idx", "old", "mill", "--near", "0"},
       "klevir search: --near 0"},
      {"unknown option",
       {"search", "notes.idx", "old", "--fast"},
       "klevir search: unknown option --fast"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = Klevir(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find(c.message), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Nothing half-written: no new files, and the old search file intact.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"junk.idx", "many.txt", "none.txt", "notes.idx",
                                                 "notes.idx.rec"}));
  EXPECT_EQ(ReadFile("notes.idx"), before);
}

TEST_F(KlevirTest, IndexBeyondTheBlockLimitMakesACollection) {
  // 1.7 million distinct random words of 30 letters need some 35 MB of
  // search file: more than the 65,536 blocks a search file can hold, so
  // the records become a collection of shards beside the old search file.
  IndexSamples();
  std::string before = ReadFile("notes.idx");
  std::string big;
  big.reserve(1900u * (7 + 900 * 31 + 2));
  uint32_t seed = 12345;
  for (int entry = 0; entry < 1900; ++entry) {
    big += "<ENTRY>";
    for (int word = 0; word < 900; ++word) {
      for (int letter = 0; letter < 30; ++letter) {
        seed = seed * 1103515245u + 12345u;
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
  EXPECT_EQ(r.out.find("1900 records in 2 shards, 1710000 word occurrences"), 0u) << r.out;
  EXPECT_TRUE(fs::is_regular_file("big.idx/manifest.json"));
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{"big.idx", "big.txt", "notes.idx", "notes.idx.rec"}));
  EXPECT_EQ(ReadFile("notes.idx"), before);
}

TEST_F(KlevirTest, SearchFileWithoutStoreGivesNumbersOnly) {
  IndexSamples();
  fs::copy_file("notes.idx", "bare.idx");
  std::vector<int> expected = Expected([](const Record& r) { return Has(r, Word("heron")); });
  Outcome r = Klevir({"search", "bare.idx", "heron"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string want = std::to_string(expected.size()) + " matches\n";
  for (int record : expected)
    want += std::string(7 - std::to_string(record).size(), ' ') + std::to_string(record) + "\n";
  EXPECT_EQ(r.out, want);
  r = Klevir({"search", "bare.idx", "heron", "--show"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("klevir search: bare.idx: no record store bare.idx.rec"), 0u) << r.err;
}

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
  EXPECT_EQ(r.out, "1 match\n\nrecord 0\n  abcdef\n  [ghi]\n") << r.out;
}

TEST_F(KlevirTest, FilesOfAFolderAreRecords) {
  fs::create_directory("docs");
  fs::create_directory("docs/sub");
  WriteFile("docs/b.txt", "A crane stood in the reeds.");
  WriteFile("docs/a.txt", "The heron flew over the weir.\nIt came back.");
  WriteFile("docs/sub/c.txt", "A heron that is not indexed.");
  Outcome built = Klevir({"index", "--files", "docs", "docs.idx"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.out.find("2 records, 15 word occurrences, "), 0u) << built.out;
  Outcome r = Klevir({"search", "docs.idx", "heron"});
  EXPECT_EQ(r.out, "1 match\n      0  The heron flew over the weir.\n");
  r = Klevir({"search", "docs.idx", "--show", "st*,re*"});
  EXPECT_EQ(r.out, "1 match\n\nrecord 1\n  A crane [stood] in the [reeds].\n");
}

TEST_F(KlevirTest, TerminalGetsProgressLineAndColour) {
  // Under a pseudo-terminal (script) the progress window is one live line
  // on stderr and the marks are bold colour.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  std::string command = Quote(klevir_.string()) + " index " + Quote(samples_path_) +
                        " notes.idx --tags TITLE,AUTHOR,YEAR,TEXT; " + Quote(klevir_.string()) +
                        " search notes.idx heron --show --limit 1";
  Outcome r = RunProgram("script", {"-qec", command, "/dev/null"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\r\x1b[Kklevir index: Writing Record nr 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("klevir index: Index is Created Now !!!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\x1b[1;31mheron\x1b[0m"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[heron]"), std::string::npos) << r.out;
}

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

TEST_F(KlevirTest, LongEntriesAreIndexedWhole) {
  // The entry of some 70,000 bytes, and the two behind it, all found; the
  // long one to its last word. Then an entry of 1 MiB, plain and tagged.
  std::string words;
  for (int i = 0; i < 14000; ++i) words += "word ";
  WriteFile("big.txt", "<ENTRY>" + words + "lastword\n<ENTRY>second\n<ENTRY>third");
  Outcome built = Klevir({"index", "big.txt", "big.idx"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.out.find("3 records, 14003 word occurrences, 4 distinct keys"), 0u) << built.out;
  for (const char* word : {"lastword", "second", "third", "word"}) {
    Outcome r = Klevir({"search", "big.idx", word});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "1 match") << word;
  }
  Outcome shown = Klevir({"search", "big.idx", "lastword", "--show"});
  EXPECT_NE(shown.out.find("(the first 29999 of 70009 bytes of the record)"), std::string::npos)
      << shown.out.substr(shown.out.size() - 200);

  std::string mib = "<ENTRY><TITLE>A long one</TITLE>";
  for (int i = 0; mib.size() < (1u << 20); ++i) {
    mib += (i % 1000 == 0 ? "<TEXT>w" : "<AUTHOR>a") + std::to_string(i) + " and more text " +
           (i % 1000 == 0 ? "</TEXT>\r\n" : "</AUTHOR>\r\n");
  }
  mib += "<TEXT>finalword</TEXT><REF REFID=z99>see</REF>\r\n<ENTRY><TITLE>Short</TITLE>";
  WriteFile("mib.txt", mib);
  built = Klevir({"index", "mib.txt", "mib.idx", "--tags", "TITLE,AUTHOR,YEAR,TEXT"});
  ASSERT_EQ(built.status, 0) << built.err;
  struct Case {
    std::vector<std::string> query;
    const char* first_line;
  };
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

TEST_F(KlevirTest, TextBeforeTheFirstEntryIsNoticed) {
  WriteFile("pre.txt", "a header line\r\n<ENTRY>one\r\n");
  Outcome r = Klevir({"index", "pre.txt", "pre.idx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "klevir index: 15 bytes before the first \"<ENTRY>\" belong to no entry and were not "
            "indexed\n");
  WriteFile("blank.txt", "\r\n  \r\n<ENTRY>one\r\n");
  r = Klevir({"index", "blank.txt", "blank.idx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(KlevirTest, OnlySearchFilesAreReplacedWithoutForce) {
  WriteFile("small.txt", "<ENTRY>one heron\r\n<ENTRY>two cranes\r\n");
  WriteFile("notes.txt", "my important notes\n");
  Outcome r = Klevir({"index", "small.txt", "notes.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "klevir index: notes.txt exists and is not a search file; --force replaces it\n");
  EXPECT_EQ(ReadFile("notes.txt"), "my important notes\n");
  EXPECT_FALSE(fs::exists("notes.txt.rec"));

  // A search file with its store is ours; one without its store is not.
  ASSERT_EQ(Klevir({"index", "small.txt", "small.idx"}).status, 0);
  ASSERT_EQ(Klevir({"index", "small.txt", "small.idx"}).status, 0);
  fs::copy_file("small.idx", "bare.idx");
  r = Klevir({"index", "small.txt", "bare.idx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("without its record store"), std::string::npos) << r.err;

  r = Klevir({"index", "small.txt", "notes.txt", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Klevir({"search", "notes.txt", "heron"}).out.substr(0, 7), "1 match");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"bare.idx", "notes.txt", "notes.txt.rec",
                                                 "small.idx", "small.idx.rec", "small.txt"}));
}

TEST_F(KlevirTest, JobsGiveTheSameBytes) {
  struct Road {
    const char* what;
    std::vector<std::string> args;
  };
  fs::create_directory("docs");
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
      if (search.empty()) {
        search = ReadFile("x.idx");
        store = ReadFile("x.idx.rec");
        continue;
      }
      EXPECT_TRUE(ReadFile("x.idx") == search) << jobs << " jobs";
      EXPECT_TRUE(ReadFile("x.idx.rec") == store) << jobs << " jobs";
    }
  }
}

TEST_F(KlevirTest, DamagedStoresAreRefused) {
  IndexSamples();
  std::string store = ReadFile("notes.idx.rec");
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  std::string flipped = store;
  flipped[store.size() / 2] = static_cast<char>(flipped[store.size() / 2] ^ 0x10);
  std::string header_flip = store;
  header_flip[30] = static_cast<char>(header_flip[30] ^ 1);  // the search file's checksum
  const Case cases[] = {
      {"truncated", store.substr(0, store.size() - 9), "notes.idx.rec: damaged record store"},
      {"cut in the header", store.substr(0, 40), "notes.idx.rec: damaged record store"},
      {"a bit flipped in a text", flipped, "notes.idx.rec: damaged record store"},
      {"another search file's checksum", header_flip,
       "notes.idx.rec: the record store belongs to another index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("notes.idx.rec", c.bytes);
    Outcome r = Klevir({"search", "notes.idx", "heron"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find(std::string("klevir search: ") + c.message), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

#ifndef _WIN32
// A collection of `records` entries of a few hundred bytes each.
void WriteCollection(const std::string& path, int records) {
  std::string bytes;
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
    std::string program = klevir.string();
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    if (std::freopen("index.err", "w", stderr) == nullptr) _exit(127);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

bool HasWorkFiles() {
  for (const std::string& name : Entries()) {
    if (name.find(".klevir-work-") == 0) return true;
  }
  return false;
}

// Waits (up to 20 s) until the run has made its work folder: from then on
// it handles interrupts.
bool WaitForWork(pid_t pid) {
  for (int i = 0; i < 20000; ++i) {
    if (HasWorkFiles()) return true;
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    usleep(1000);
  }
  return false;
}

TEST_F(KlevirTest, InterruptsLeaveTheOldIndex) {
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
    ASSERT_TRUE(WIFEXITED(status)) << "killed outright by the signal";
    if (WEXITSTATUS(status) == 0) continue;  // it was done before the signal came
    ++stopped;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << ReadFile("index.err");
    EXPECT_FALSE(HasWorkFiles());
    EXPECT_TRUE(ReadFile("notes.idx") == search);
    EXPECT_TRUE(ReadFile("notes.idx.rec") == store);
  }
  EXPECT_GE(stopped, 4);
}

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
    if (comma == std::string::npos) comma = params.size();
    std::string p = params.substr(start, comma - start);
    start = comma + 1;
    if (p.find_first_not_of(" ") == std::string::npos || p.find("void") != std::string::npos) {
      continue;
    }
    bool pointer = p.find('*') != std::string::npos || p.find('[') != std::string::npos;
    if (p.find("HostString") != std::string::npos) {
      list.push_back("ByRef String");
    } else if (p.find("char") != std::string::npos) {
      list.push_back("ByVal String");
    } else {
      list.push_back((pointer ? "ByRef " : "ByVal ") + type(p));
    }
  }
  for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i];
  return out + ")" + (ret == "void" ? "" : " As " + type(ret));
}

TEST(VisualBasicDeclarations, MatchTheHeader) {
  std::string header = ReadFile(SourcePath("exports/KLEVIR01.h"));
  std::string basic = ReadFile(SourcePath("exports/KLEVIR01.bas"));
  ASSERT_FALSE(header.empty());
  ASSERT_FALSE(basic.empty());
  std::map<std::string, std::string> want, have;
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
      list += (list.empty() ? "" : ", ") + (*p)[1].str() + " " + (*p)[2].str();
    }
    std::string ret = (*it)[4].matched ? " As " + (*it)[4].str() : "";
    EXPECT_TRUE(
        have.emplace((*it)[2], (*it)[1].str() + " " + (*it)[2].str() + " (" + list + ")" + ret)
            .second)
        << "declared twice: " << (*it)[2];
  }
  EXPECT_EQ(want.size(), 36u);
  EXPECT_EQ(have, want);
}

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
