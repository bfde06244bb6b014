// Collections end to end: the built klevir program indexes records that one
// search file cannot hold into shards, searches them as one index, adds,
// deletes and compacts; every answer is checked against a reference (a
// brute-force count, or one index of the same records).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace klevir::test {
namespace {

// ---- running the program ----------------------------------------------------

using Outcome = ProgramOutcome;

// Runs the built program to its end and hands back its exit status, output and error text. Tests
// that expect success mostly go through Search and Index below; those that expect a refusal call
// this directly.
Outcome Klevir(const std::vector<std::string>& args) { return RunProgram(Program("tools/klevir"), args); }

// The files of a folder, by name, less a collection's lock file (there is
// one where the system has advisory locks).
std::vector<std::string> Names(const fs::path& folder) {
  // Not recursive, and a folder counts as a name too, so Names(".") lists col.idx as one entry.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename() != "lock") names.push_back(e.path().filename().string());
  }
  // A directory iterator gives no fixed order. The expected lists are written with manifest.json
  // first, then each shard followed by its .rec file, and rely on the shard names sorting that
  // way.
  std::sort(names.begin(), names.end());
  return names;
}

// The search file names of a collection's manifest, in order.
std::vector<std::string> ShardFiles(const fs::path& folder) {
  std::string text = ReadFile((folder / "manifest.json").string());
  std::vector<std::string> files;
  // The raw string needs its own delimiter "re", because the pattern contains a parenthesis
  // followed by a quote, which would end a plain raw string. Exactly one blank must follow the
  // colon in the manifest.
  std::regex file(R"re("file": "([^"]+)")re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), file); it != std::sregex_iterator();
       ++it) {
    files.push_back((*it)[1]);
  }
  return files;
}

// The lines of a program's output, without their line feeds.
std::vector<std::string> OutputLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // A last line without a line feed is kept, while a line feed at the very end adds no empty
    // line: "a\nb" gives a and b, "a\n" gives only a.
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Where the digits after a line's leading blanks lie: [*a, *b) (*b is npos
// when they end the line); false when the line does not begin so.
bool LeadingNumber(const std::string& l, size_t* a, size_t* b) {
  *a = l.find_first_not_of(' ');
  *b = *a == std::string::npos ? *a : l.find_first_not_of("0123456789", *a);
  // When the first character after the blanks is no digit, the second search stops at once and *b
  // equals *a. For "  12  Title" the result is a = 2 and b = 4.
  return *a != std::string::npos && *b != *a;
}

// Record numbers of a listing ("N matches", then one line per match: the
// number right-aligned, then two spaces and the title). Read by hand: the
// titles can be long.
std::vector<long> Listed(const std::string& out, long* count) {
  std::vector<long> records;
  *count = -1;
  // The first line can only be the count line and never gives a record. If it is not of that form,
  // *count stays -1, which no real count equals, so the caller's comparison fails.
  bool first = true;
  for (const std::string& l : OutputLines(out)) {
    size_t a, b;
    const bool number = LeadingNumber(l, &a, &b);
    if (first) {
      first = false;
      if (number && a == 0 && b != std::string::npos &&
          (l.substr(b) == " match" || l.substr(b) == " matches")) {
        *count = std::stol(l.substr(0, b));
      }
      continue;
    }
    // The npos test must come first, since compare throws when its position lies past the end of
    // the string. The two blanks keep out lines of text that merely begin with a number.
    if (number && (b == std::string::npos || l.compare(b, 2, "  ") == 0)) {
      // With b at npos, b - a is still larger than what is left of the line, and substr then takes
      // everything to the end.
      records.push_back(std::stol(l.substr(a, b - a)));
    }
  }
  return records;
}

// The entries of the sample collection, each "<ENTRY>" and its text.
std::vector<std::string> SampleEntries() {
  std::string bytes = ReadFile(SourcePath("examples/samples.txt"));
  std::vector<std::string> entries;
  // Bytes before the first marker belong to no entry and are dropped.
  size_t at = bytes.find("<ENTRY>");
  while (at != std::string::npos) {
    // The marker is 7 characters long, so the search for the next one starts just behind the
    // current one. Without the step it would find the same marker again and never end.
    size_t next = bytes.find("<ENTRY>", at + 7);
    entries.push_back(bytes.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  return entries;
}

// Joins the half-open range [from, to); `to` must not exceed the number of entries. Each entry
// brings its own marker, so the result is a complete entries file whose first record is entry
// `from`.
std::string Join(const std::vector<std::string>& entries, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) s += entries[i];
  return s;
}

// Index passes these tags when an index is made. The add commands in the tests pass none, yet the
// AUTHOR queries must still answer alike on the added shards.
const char kTags[] = "TITLE,AUTHOR,YEAR,TEXT";

// Queries of every form, run on a collection and on one index of the same
// records.
const std::vector<std::vector<std::string>> kQueries = {
    {"heron"},
    {"heron", "-mill"},
    {"-heron"},
    {"h?ron,crane*"},
    {"#1880*1884#"},
    {"wren", "--tag", "AUTHOR"},
    {"old", "mill", "--in-order", "--near", "1"},
    {"heron", "--show", "--limit", "3"},
    {"crane", "--tag", "AUTHOR", "--show"},
    {"-the", "-a"},
    {"heron", "--json"},
    {"old mill", "--json", "--limit", "5", "--offset", "2"},
    {"the", "--order", "record", "--limit", "4"},
    {"\"weir pool\"", "-heron"},
    {"-weir pool"},
};

// Loads the sample entries afresh for each test and wraps the two commands the tests use most.
// Tests cut entries_ into files with Join, build a collection and a reference from them, and
// compare what Search prints for both.
class CollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a build without the program reports
    // skipped tests instead of failures.
    if (!fs::exists(Program("tools/klevir"))) GTEST_SKIP() << "no klevir program beside the tests";
    entries_ = SampleEntries();
    ASSERT_GT(entries_.size(), 300u);
  }
  // The output of one query on `index`, as klevir prints it.
  std::string Search(const std::string& index, const std::vector<std::string>& query) {
    std::vector<std::string> args = {"search", index};
    args.insert(args.end(), query.begin(), query.end());
    Outcome r = Klevir(args);
    // EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a function
    // that returns a string. On failure the output is still returned and compared.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // When `index` names an existing collection folder, the new records replace the old ones and it
  // stays a folder. A failed ASSERT leaves this helper only; the calling test goes on.
  void Index(const std::string& entries, const std::string& index) {
    Outcome r = Klevir({"index", entries, index, "--tags", kTags});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::vector<std::string> entries_;
};

// ---- beyond the limits of one search file -----------------------------------

TEST_F(CollectionTest, MoreRecordsThanOneSearchFileHolds) {
  // 530,000 records; record i holds "w<i mod 50> x<i mod 7> common".
  constexpr long kRecords = 530000;
  std::string text;
  // The longest record, such as "<ENTRY>w49 x6 common" with its line end, takes 22 bytes, so 28
  // for each is enough and the text never has to be moved while it grows.
  text.reserve(kRecords * 28);
  for (long i = 0; i < kRecords; ++i) {
    text += "<ENTRY>w" + std::to_string(i % 50) + " x" + std::to_string(i % 7) + " common\r\n";
  }
  WriteFile("many.txt", text);
  text.clear();
  Outcome r = Klevir({"index", "many.txt", "many.col"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Three words in each record give 530,000 * 3 = 1,590,000 occurrences. Comparing with position 0
  // means the output must begin with this text; what follows is free.
  EXPECT_EQ(r.out.find("530000 records in 2 shards, 1590000 word occurrences"), 0u) << r.out;
  ASSERT_TRUE(fs::is_directory("many.col"));
  std::vector<std::string> shards = ShardFiles("many.col");
  ASSERT_EQ(shards.size(), 2u);
  EXPECT_EQ(Names("many.col"),
            (std::vector<std::string>{"manifest.json", shards[0], shards[0] + ".rec", shards[1],
                                      shards[1] + ".rec"}));

  struct Case {
    std::vector<std::string> query;
    // A plain function pointer is enough, since the conditions below capture nothing.
    bool (*match)(long);
  };
  // Each condition restates its query in arithmetic. "w4*" takes in w4 and w40 to w49, hence i %
  // 50 == 4 or i % 50 / 10 == 4. A comma list after a minus excludes records with any of its
  // words, which leaves those with x0. "-common" excludes every record and tests the empty answer.
  const Case cases[] = {
      {{"w7"}, [](long i) { return i % 50 == 7; }},
      {{"w7", "x3"}, [](long i) { return i % 50 == 7 && i % 7 == 3; }},
      {{"w4*", "-x0"}, [](long i) { return (i % 50 == 4 || i % 50 / 10 == 4) && i % 7 != 0; }},
      {{"#w10*w12#", "x6"}, [](long i) { return i % 50 >= 10 && i % 50 <= 12 && i % 7 == 6; }},
      {{"-common"}, [](long) { return false; }},
      {{"-w1", "-x1,x2,x3,x4,x5,x6"}, [](long i) { return i % 50 != 1 && i % 7 == 0; }},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"search", "many.col"};
    args.insert(args.end(), c.query.begin(), c.query.end());
    r = Klevir(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<long> want;
    for (long i = 0; i < kRecords; ++i) {
      // The numbers are gathered in rising order, so the comparison below checks the order of the
      // listing as well as its contents.
      if (c.match(i)) want.push_back(i);
    }
    long count = 0;
    std::vector<long> got = Listed(r.out, &count);
    EXPECT_EQ(count, static_cast<long>(want.size())) << c.query[0];
    EXPECT_EQ(got, want) << c.query[0];
  }

  // The second shard alone, through the exports: its own record numbers.
  std::string manifest = ReadFile("many.col/manifest.json");
  std::smatch m;
  // The first shard starts at record 0, so a pattern that wants a leading digit from 1 to 9 passes
  // over it and finds where the second shard starts.
  ASSERT_TRUE(std::regex_search(manifest, m, std::regex(R"re("first": ([1-9]\d*))re")));
  const long first = std::stol(m[1]);
  const std::string second = (fs::path("many.col") / shards[1]).string();
  int32_t handle = DskOpenFile(second.c_str(), KLEVIR_OF_READ);
  ASSERT_NE(handle, -1);
  int32_t sf = 0;
  ASSERT_EQ(BasLoadSearchFile(static_cast<int16_t>(handle), &sf), 0);
  uint8_t area[128];
  area[0] = 'A';
  BasInitSearchArea(area, 1);
  // The same word as in the first case above, now asked of one shard through the library instead
  // of the program.
  ASSERT_EQ(BasMakeSearch(sf, "w7\xFF", area), 1);
  std::vector<long> local, want;
  int32_t pos = -1;
  if (BasFirstOccurMatch(sf, &pos) != 0) {
    // A result other than 0 means that pos holds a match. The first one is already there when the
    // loop starts, so it is stored before the next is asked for.
    do local.push_back(pos);
    while (BasNextOccurMatch(sf, &pos) != 0);
  }
  BasDestroySearchFile(sf);
  // A shard counts its own records from 0, so the collection's number less `first` is the expected
  // one. If first were 500000, record 500007 would be number 7 in the shard.
  for (long i = first; i < kRecords; ++i) {
    if (i % 50 == 7) want.push_back(i - first);
  }
  EXPECT_EQ(local, want);
}

TEST_F(CollectionTest, MoreBlocksThanOneSearchFileHolds) {
  // 1900 records of 900 random 30-letter words need some 35 MB of index.
  std::vector<std::vector<std::string>> words(1900);
  std::string big;
  // A fixed seed gives the same words on every run, so a failure can be repeated. The unsigned
  // arithmetic wraps by rule, with no overflow error.
  uint32_t seed = 4711;
  for (auto& record : words) {
    big += "<ENTRY>";
    for (int w = 0; w < 900; ++w) {
      std::string word;
      for (int letter = 0; letter < 30; ++letter) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the letter is taken from
        // the upper 16. The first step from 4711 gives 1749903380; shifted that is 26701, and
        // 26701 % 26 = 25, the letter z.
        word += static_cast<char>('a' + (seed >> 16) % 26);
      }
      big += word + ' ';
      // The words are kept beside the text, because the expected answers below are worked out from
      // them and not from the index.
      record.push_back(word);
    }
    big += "\r\n";
  }
  WriteFile("big.txt", big);
  big.clear();
  Outcome r = Klevir({"index", "big.txt", "big.col"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> shards = ShardFiles("big.col");
  // Only a lower bound: how many shards come out depends on how large the index gets. The limit
  // checked below is 33,554,960 bytes for one search file, less than the 35 MB needed here.
  ASSERT_GE(shards.size(), 2u);
  for (const std::string& s : shards) {
    EXPECT_LE(fs::file_size(fs::path("big.col") / s), 65536u * 512 + 528) << s;
  }
  // Words from every part of the collection, and a prefix: each against
  // the records that hold it.
  for (size_t record : {size_t{0}, size_t{949}, size_t{950}, size_t{1899}}) {
    // The first and last word of the first and last records and of the two in the middle. A random
    // 30-letter word is taken to occur once, so exactly one record must be listed.
    for (size_t w : {size_t{0}, size_t{899}}) {
      r = Klevir({"search", "big.col", words[record][w]});
      long count = 0;
      std::vector<long> got = Listed(r.out, &count);
      EXPECT_EQ(got, std::vector<long>{static_cast<long>(record)}) << words[record][w];
    }
  }
  // Three letters give 17,576 prefixes for 1,710,000 words, so about 97 words share this one and
  // the answer is spread over many records.
  const std::string prefix = words[1234][5].substr(0, 3);
  std::vector<long> want;
  for (size_t i = 0; i < words.size(); ++i) {
    for (const std::string& w : words[i]) {
      if (w.compare(0, 3, prefix) == 0) {
        want.push_back(static_cast<long>(i));
        // A record is listed once however many of its words begin with the prefix.
        break;
      }
    }
  }
  r = Klevir({"search", "big.col", prefix + "*"});
  long count = 0;
  EXPECT_EQ(Listed(r.out, &count), want);
  EXPECT_EQ(count, static_cast<long>(want.size()));
}

// ---- one shard, add, delete, compact ----------------------------------------

TEST_F(CollectionTest, OneShardKeepsTheBytesOfOneSearchFile) {
  WriteFile("all.txt", Join(entries_, 0, entries_.size()));
  Index("all.txt", "one.idx");
  // Indexed into a collection that exists, the records stay a collection of
  // one shard: the same bytes as the search file.
  WriteFile("few.txt", Join(entries_, 0, 10));
  // Here col.idx is still a single search file; the add that follows turns it into a folder.
  Index("few.txt", "col.idx");
  ASSERT_EQ(Klevir({"add", "col.idx", "few.txt"}).status, 0);
  ASSERT_TRUE(fs::is_directory("col.idx"));
  Index("all.txt", "col.idx");
  std::vector<std::string> shards = ShardFiles("col.idx");
  ASSERT_EQ(shards.size(), 1u);
  EXPECT_EQ(ReadFile("col.idx/" + shards[0]), ReadFile("one.idx"));
  EXPECT_EQ(ReadFile("col.idx/" + shards[0] + ".rec"), ReadFile("one.idx.rec"));
  // The shards of the ten-entry collection must be gone from the folder, not merely dropped from
  // the manifest.
  EXPECT_EQ(Names("col.idx"),
            (std::vector<std::string>{"manifest.json", shards[0], shards[0] + ".rec"}));
  for (const auto& q : kQueries) EXPECT_EQ(Search("col.idx", q), Search("one.idx", q)) << q[0];
}

TEST_F(CollectionTest, AddDeleteAndCompactAnswerAsOneIndex) {
  // The three parts hold records 0 to 199, 200 to 259, and 260 to the end, each of which becomes a
  // shard.
  const size_t half = 200;
  WriteFile("all.txt", Join(entries_, 0, entries_.size()));
  WriteFile("head.txt", Join(entries_, 0, half));
  WriteFile("tail1.txt", Join(entries_, half, half + 60));
  WriteFile("tail2.txt", Join(entries_, half + 60, entries_.size()));
  Index("all.txt", "one.idx");
  Index("head.txt", "col.idx");
  // Must be read before the first add, after which col.idx is a folder and no longer a file.
  const std::string head_bytes = ReadFile("col.idx");

  // Adding: a search file becomes the first shard, byte for byte.
  Outcome r = Klevir({"add", "col.idx", "tail1.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Klevir({"add", "col.idx", "tail2.txt"}).status, 0);
  std::vector<std::string> shards = ShardFiles("col.idx");
  ASSERT_EQ(shards.size(), 3u);
  EXPECT_EQ(ReadFile("col.idx/" + shards[0]), head_bytes);
  for (const auto& q : kQueries) EXPECT_EQ(Search("col.idx", q), Search("one.idx", q)) << q[0];

  // Deleting, in every shard: the answers of one index without those records.
  const std::set<long> deleted = {0, 29, 75, 199, 200, 261, 319};
  // The chosen numbers include both ends of the first shard (0 and 199), the first record of the
  // second (200) and two of the third (261 and 319).
  std::vector<std::string> args = {"delete", "col.idx"};
  for (long d : deleted) args.push_back(std::to_string(d));
  r = Klevir(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "7 records deleted\n");
  // Every record a query lists (in record order, all pages, no display
  // options), the count line checked against them.
  auto listed = [&](const std::string& index, const std::vector<std::string>& q) {
    std::vector<std::string> all = q;
    // These two options take no value and are removed alone; "--offset" below goes together with
    // the number after it.
    for (const char* drop : {"--show", "--json"}) {
      all.erase(std::remove(all.begin(), all.end(), drop), all.end());
    }
    auto offset = std::find(all.begin(), all.end(), "--offset");
    if (offset != all.end()) all.erase(offset, offset + 2);
    // Some queries already hold a --limit or --order, so this relies on the later option winning.
    // The limit has to stay above the number of sample entries, or the count line and the list
    // would differ.
    all.push_back("--limit=1000");
    all.push_back("--order=record");  // the ranking of these is checked elsewhere
    long count = 0;
    std::vector<long> got = Listed(Search(index, all), &count);
    EXPECT_EQ(count, static_cast<long>(got.size()));
    return got;
  };
  // Deleting does not renumber the records that stay, so the reference answer only loses the
  // deleted numbers and needs no translation.
  auto without = [&](const std::vector<std::string>& q) {
    std::vector<long> kept;
    for (long g : listed("one.idx", q)) {
      if (deleted.count(g) == 0) kept.push_back(g);
    }
    return kept;
  };
  for (const auto& q : kQueries) EXPECT_EQ(listed("col.idx", q), without(q)) << q[0];
  r = Klevir({"delete", "col.idx", "--query", "heron", "-mill"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<long> heron = without({"heron", "-mill"});
  // `without` leaves out the records deleted by number before, so only the newly deleted ones are
  // counted.
  EXPECT_EQ(r.out, std::to_string(heron.size()) + " records deleted\n");
  EXPECT_TRUE(listed("col.idx", {"heron", "-mill"}).empty());
  std::map<std::string, std::string> before;
  // The first word alone is no key, as four queries begin with "heron"; the first and last
  // together are distinct for every entry of kQueries. A query added there must keep it so, or two
  // answers would share a slot.
  for (const auto& q : kQueries) before[q[0] + q.back()] = Search("col.idx", q);

  // Compacting keeps every answer and drops the deleted records' words.
  r = Klevir({"compact", "col.idx"});
  ASSERT_EQ(r.status, 0) << r.err;
  shards = ShardFiles("col.idx");
  ASSERT_EQ(shards.size(), 1u);
  EXPECT_LT(fs::file_size("col.idx/" + shards[0]), fs::file_size("one.idx"));
  // The whole output is compared, record numbers included, so compacting must keep the numbers and
  // the gaps that deletions left.
  for (const auto& q : kQueries) EXPECT_EQ(Search("col.idx", q), before[q[0] + q.back()]) << q[0];
  EXPECT_EQ(Klevir({"compact", "col.idx"}).out, "nothing to compact\n");
}

// A listing (or a JSON document) with every record number n replaced by
// numbers[n].
std::string Renumbered(const std::string& out, const std::vector<long>& numbers) {
  // JSON output is recognised by its opening brace; anything else is treated as a listing.
  if (out.compare(0, 1, "{") == 0) {
    std::string result = out;
    const std::string key = "\"record\":";
    // The search goes on from just behind the start of the key found. That point lies before the
    // replaced digits, so it stays right when the new number is longer or shorter.
    for (size_t at = result.find(key); at != std::string::npos; at = result.find(key, at + 1)) {
      size_t from = at + key.size(), to = result.find_first_not_of("0123456789", from);
      // at() throws for a number the table does not have, so an answer with a record too many
      // fails the test rather than reading past the end.
      std::string n = std::to_string(numbers.at(std::stoul(result.substr(from, to - from))));
      result.replace(from, to - from, n);
    }
    return result;
  }
  std::string result;
  for (std::string l : OutputLines(out)) {
    size_t a, b;
    // A match line starts with a blank and is not the first line, which the line feed already in
    // `result` shows. The count line therefore keeps its number.
    if (LeadingNumber(l, &a, &b) && a > 0 && b != std::string::npos && l.compare(b, 2, "  ") == 0 &&
        result.find('\n') != std::string::npos) {
      std::string n = std::to_string(numbers.at(std::stoul(l.substr(a, b - a))));
      // The number keeps its right edge and grows into the blanks. With numbers[9] = 10, "    9
      // Title" becomes "   10  Title", the width the collection itself prints.
      l = std::string(b > n.size() ? b - n.size() : 0, ' ') + n + l.substr(b);
    } else if (l.compare(0, 7, "record ") == 0) {
      // Only the number is kept, so these lines are expected to hold nothing after it.
      l = "record " + std::to_string(numbers.at(std::stoul(l.substr(7))));
    }
    result += l + "\n";
  }
  return result;
}

TEST_F(CollectionTest, DeletedRecordsAnswerAsAnIndexWithoutThem) {
  WriteFile("a.txt", Join(entries_, 0, 120));
  WriteFile("b.txt", Join(entries_, 120, 250));
  WriteFile("c.txt", Join(entries_, 250, entries_.size()));
  Index("a.txt", "col.idx");
  ASSERT_EQ(Klevir({"add", "col.idx", "b.txt"}).status, 0);
  ASSERT_EQ(Klevir({"add", "col.idx", "c.txt"}).status, 0);
  // Includes the records on both sides of each shard boundary: 119 and 120, 249 and 250.
  const std::set<long> deleted = {3, 29, 75, 119, 120, 121, 200, 249, 250, 300, 319};
  std::vector<std::string> args = {"delete", "col.idx"};
  for (long d : deleted) args.push_back(std::to_string(d));
  ASSERT_EQ(Klevir(args).status, 0);
  // The reference: one index of the other records, renumbered back.
  std::string kept_entries;
  std::vector<long> numbers;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (deleted.count(static_cast<long>(i)) != 0) continue;
    kept_entries += entries_[i];
    // numbers[k] is the collection's number of the k-th record kept. Record 3 is deleted, so
    // numbers[2] = 2 and numbers[3] = 4.
    numbers.push_back(static_cast<long>(i));
  }
  WriteFile("kept.txt", kept_entries);
  Index("kept.txt", "kept.idx");
  for (const auto& q : kQueries) {
    // Unlike the test before, this compares the output as printed, ranking and paging included, so
    // deleted records must not influence the order of the others.
    EXPECT_EQ(Search("col.idx", q), Renumbered(Search("kept.idx", q), numbers)) << q[0];
  }
  // Compacted, the same.
  ASSERT_EQ(Klevir({"compact", "col.idx"}).status, 0);
  ASSERT_EQ(ShardFiles("col.idx").size(), 1u);
  for (const auto& q : kQueries) {
    EXPECT_EQ(Search("col.idx", q), Renumbered(Search("kept.idx", q), numbers)) << q[0];
  }
}

TEST_F(CollectionTest, CompactWithoutDeletionsGivesTheBytesOfOneIndex) {
  WriteFile("all.txt", Join(entries_, 0, entries_.size()));
  Index("all.txt", "one.idx");
  Index("all.txt", "sub.idx");
  for (size_t at = 0; at < entries_.size(); at += 80) {
    // The same file is overwritten in each round, so a shard must not depend on the file it was
    // made from.
    WriteFile("part.txt", Join(entries_, at, std::min(entries_.size(), at + 80)));
    if (at == 0) {
      Index("part.txt", "col.idx");
    } else {
      ASSERT_EQ(Klevir({"add", "col.idx", "part.txt"}).status, 0);
    }
  }
  // Four parts of 80 mean 241 to 320 entries, and other tests delete record 319, which needs at
  // least 320. A sample file of another length breaks one or the other.
  ASSERT_EQ(ShardFiles("col.idx").size(), 4u);
  Outcome r = Klevir({"compact", "col.idx", "--max-shards", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ShardFiles("col.idx").size(), 2u);
  for (const auto& q : kQueries) EXPECT_EQ(Search("col.idx", q), Search("one.idx", q)) << q[0];
  ASSERT_EQ(Klevir({"compact", "col.idx"}).status, 0);
  std::vector<std::string> shards = ShardFiles("col.idx");
  ASSERT_EQ(shards.size(), 1u);
  // However the records arrived and were merged, in one step or two, the last shard must equal the
  // file built from all of them at once.
  EXPECT_EQ(ReadFile("col.idx/" + shards[0]), ReadFile("one.idx"));
  EXPECT_EQ(ReadFile("col.idx/" + shards[0] + ".rec"), ReadFile("one.idx.rec"));
  EXPECT_EQ(Names("col.idx"),
            (std::vector<std::string>{"manifest.json", shards[0], shards[0] + ".rec"}));
}

TEST_F(CollectionTest, FilesOfFoldersKeepTheirNames) {
  // Files a1..a6 and b1..b3: added folder by folder, or indexed as one.
  fs::create_directories("one");
  fs::create_directories("a");
  fs::create_directories("b");
  for (int i = 0; i < 9; ++i) {
    // i = 0 to 5 gives a1 to a6, and i = 6 to 8 gives b1 to b3. Sorted by name, the folder "one"
    // has the same order as a followed by b, so the record numbers agree.
    const std::string name = (i < 6 ? "a" : "b") + std::to_string(i < 6 ? i + 1 : i - 5) + ".txt";
    // Drops the 7 characters of the marker, as here each file is one record and needs none.
    const std::string text = entries_[static_cast<size_t>(i) * 7].substr(7);
    WriteFile((fs::path(i < 6 ? "a" : "b") / name).string(), text);
    WriteFile((fs::path("one") / name).string(), text);
  }
  ASSERT_EQ(Klevir({"index", "--files", "one", "one.idx"}).status, 0);
  ASSERT_EQ(Klevir({"index", "--files", "a", "col.idx"}).status, 0);
  Outcome r = Klevir({"add", "col.idx", "--files", "b"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::vector<std::string>> queries = {
      {"the"}, {"heron", "--json"}, {"the", "--show", "--limit", "2"}, {"-heron"}};
  // Equal output also means that the folder a file came from, "one" or "a", leaves no trace in the
  // answer.
  for (const auto& q : queries) EXPECT_EQ(Search("col.idx", q), Search("one.idx", q)) << q[0];
  ASSERT_EQ(Klevir({"compact", "col.idx"}).status, 0);
  ASSERT_EQ(ShardFiles("col.idx").size(), 1u);
  for (const auto& q : queries) EXPECT_EQ(Search("col.idx", q), Search("one.idx", q)) << q[0];
}

TEST_F(CollectionTest, AWhollyDeletedShardCompactsAway) {
  WriteFile("a.txt", Join(entries_, 0, 100));
  WriteFile("b.txt", Join(entries_, 100, 140));
  Index("a.txt", "a.idx");
  Index("a.txt", "col.idx");
  ASSERT_EQ(Klevir({"add", "col.idx", "b.txt"}).status, 0);
  std::vector<std::string> args = {"delete", "col.idx"};
  // Records 100 to 139 are the whole second shard. Once compacted, the collection must answer like
  // an index of the first part alone.
  for (int r = 100; r < 140; ++r) args.push_back(std::to_string(r));
  ASSERT_EQ(Klevir(args).status, 0);
  Outcome r = Klevir({"compact", "col.idx"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& q : kQueries) EXPECT_EQ(Search("col.idx", q), Search("a.idx", q)) << q[0];
}

// ---- damage ------------------------------------------------------------------

TEST_F(CollectionTest, DamagedShardsAreNamedAndRefused) {
  WriteFile("a.txt", Join(entries_, 0, 100));
  WriteFile("b.txt", Join(entries_, 100, 200));
  Index("a.txt", "col.idx");
  ASSERT_EQ(Klevir({"add", "col.idx", "b.txt"}).status, 0);
  // Built from the same two files in the opposite order, so its second shard is sound in itself
  // but holds other records than the one it will replace.
  Index("b.txt", "other.idx");
  ASSERT_EQ(Klevir({"add", "other.idx", "a.txt"}).status, 0);
  const std::vector<std::string> shards = ShardFiles("col.idx");
  const std::vector<std::string> others = ShardFiles("other.idx");
  ASSERT_EQ(shards.size(), 2u);
  const std::string second = (fs::path("col.idx") / shards[1]).string();
  const std::string kept = ReadFile(second);
  const std::string kept_store = ReadFile(second + ".rec");
  struct Case {
    const char* what;
    // The damage steps capture local variables, so a plain function pointer would not do. They run
    // only in the loop below, after the intact bytes have been read into `kept` and `kept_store`.
    std::function<void()> damage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing", [&] { fs::remove(second); }, second + ": shard missing"},
      {"truncated", [&] { WriteFile(second, kept.substr(0, kept.size() - 512)); },
       second + ": shard truncated (" + std::to_string(kept.size() - 512) + " of " +
           std::to_string(kept.size()) + " bytes)"},
      {"another collection's",
       [&] {
         WriteFile(second, ReadFile("other.idx/" + others[1]));
         WriteFile(second + ".rec", ReadFile("other.idx/" + others[1] + ".rec"));
       },
       second + ": not the shard this collection was made with (of another collection, or "
                "changed since)"},
      {"store missing", [&] { fs::remove(second + ".rec"); }, second + ".rec: shard missing"},
  };
  for (const Case& c : cases) {
    c.damage();
    Outcome r = Klevir({"search", "col.idx", "heron"});
    EXPECT_EQ(r.status, 1) << c.what;
    // The first shard is intact in every case, yet nothing of its answer may be printed: a partial
    // result could pass for a full one.
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, "klevir search: " + c.message + "\n") << c.what;
    // Both files are written back whichever was damaged, and the search that follows proves the
    // repair, so each case starts from a good collection.
    WriteFile(second, kept);
    WriteFile(second + ".rec", kept_store);
    EXPECT_EQ(Klevir({"search", "col.idx", "heron"}).status, 0) << c.what;
  }
  // The closing brace is left out, so the text is not valid JSON.
  WriteFile("col.idx/manifest.json", "{\"format\": \"klevir-collection\"");
  Outcome r = Klevir({"search", "col.idx", "heron"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "klevir search: " + (fs::path("col.idx") / "manifest.json").string() +
                       ": not a collection manifest (not JSON)\n");
}

TEST_F(CollectionTest, FailedChangesLeaveTheCollectionAsItWas) {
  WriteFile("a.txt", Join(entries_, 0, 100));
  WriteFile("b.txt", Join(entries_, 100, 200));
  WriteFile("none.txt", "no entries here\r\n");
  Index("a.txt", "col.idx");
  ASSERT_EQ(Klevir({"add", "col.idx", "b.txt"}).status, 0);
  const std::string manifest = ReadFile("col.idx/manifest.json");
  const std::vector<std::string> names = Names("col.idx");
  // The working folder is recorded too, to catch temporary files left beside the collection and
  // not only inside it.
  const std::vector<std::string> top = Names(".");
  struct Case {
    std::vector<std::string> args;
    int status;  // 1 an error, 2 a command line not understood
    std::string message;
  };
  // In the first delete, record 3 exists and 200 does not; the command must refuse as a whole and
  // leave 3 in place. The index command must find the input unusable before it gives up the old
  // records.
  const Case cases[] = {
      {{"add", "col.idx", "none.txt"}, 1, "klevir add: none.txt: no \"<ENTRY>\" in the file\n"},
      {{"index", "none.txt", "col.idx"}, 1,
       "klevir index: none.txt: no \"<ENTRY>\" in the file\n"},
      {{"delete", "col.idx", "3", "200"}, 1,
       "klevir delete: record 200: the collection has records 0 to 199\n"},
      {{"delete", "col.idx", "x"}, 2, "klevir delete: x: not a record number\n"},
      {{"compact", "col.idx", "--max-shards", "0"}, 2,
       "klevir compact: --max-shards needs a number from 1 to 256\n"},
      {{"add", "col.idx"}, 2, "klevir add: give COLLECTION and ENTRIES (try 'klevir add --help')\n"},
  };
  for (const Case& c : cases) {
    Outcome r = Klevir(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, c.message);
    // The manifest must be unchanged to the byte, and no file may have appeared or vanished in
    // either folder.
    EXPECT_EQ(ReadFile("col.idx/manifest.json"), manifest) << c.args[0];
    EXPECT_EQ(Names("col.idx"), names) << c.args[0];
    EXPECT_EQ(Names("."), top) << c.args[0];
  }
}

#ifndef _WIN32
// ---- interruptions -------------------------------------------------------------

// Starts klevir with `args`, its output thrown away.
pid_t Start(const std::vector<std::string>& args) {
  std::string tool = Program("tools/klevir").string();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(tool.data());
    // execv wants pointers to writable characters, which the const arguments cannot give. The
    // copies live in this scope until the call replaces the process.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(tool.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output that the
    // child inherited from the test program, which exit would run and write a second time.
    _exit(127);
  }
  // The caller has to collect the process with waitpid, as KillAfter and the polling loop below
  // do.
  return pid;
}

// Starts klevir with `args` and kills it after `micros`; true when it was
// still running then.
bool KillAfter(const std::vector<std::string>& args, useconds_t micros) {
  pid_t pid = Start(args);
  ::usleep(micros);
  // kill also succeeds on a child that has ended but has not been waited for, so this alone does
  // not show that it was still running. The status checked below tells whether the signal ended
  // it.
  bool running = ::kill(pid, SIGKILL) == 0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return running && WIFSIGNALED(status);
}

TEST_F(CollectionTest, InterruptedChangesLeaveOneCollectionOrTheOther) {
  // A tail large enough that adding it takes a while.
  std::string tail;
  // Forty copies of the sample, to give the searches and the kills below time to fall within the
  // add.
  for (int copy = 0; copy < 40; ++copy) tail += Join(entries_, 0, entries_.size());
  WriteFile("tail.txt", tail);
  WriteFile("a.txt", Join(entries_, 0, 150));
  WriteFile("b.txt", Join(entries_, 150, entries_.size()));
  Index("a.txt", "col.idx");
  ASSERT_EQ(Klevir({"add", "col.idx", "b.txt"}).status, 0);
  const std::vector<std::string> query = {"heron", "-mill"};
  const std::string old_answer = Search("col.idx", query);
  // The answers after a whole add and after a whole compaction.
  fs::copy("col.idx", "ref.idx", fs::copy_options::recursive);
  ASSERT_EQ(Klevir({"add", "ref.idx", "tail.txt"}).status, 0);
  const std::string added_answer = Search("ref.idx", query);
  // If both answers were equal, the checks below could not tell the old collection from the new
  // one.
  ASSERT_NE(added_answer, old_answer);

  // Searches while an add runs see the old collection or the new one.
  pid_t adding = Start({"add", "col.idx", "tail.txt"});
  int status = 0, searches = 0;
  // With WNOHANG, waitpid returns 0 while the add is still running. When it has ended, the same
  // call collects it and fills in `status`.
  while (::waitpid(adding, &status, WNOHANG) == 0) {
    std::string answer = Search("col.idx", query);
    EXPECT_TRUE(answer == old_answer || answer == added_answer) << answer;
    ++searches;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // An add that finished before the first search would have tested nothing.
  EXPECT_GT(searches, 0);
  EXPECT_EQ(Search("col.idx", query), added_answer);
  fs::remove_all("col.idx");
  Index("a.txt", "col.idx");
  ASSERT_EQ(Klevir({"add", "col.idx", "b.txt"}).status, 0);

  int interrupted = 0;
  // Seven delays from none to a quarter of a second, each for both commands, make 14 rounds that
  // hit the commands at different stages.
  for (useconds_t micros : {0u, 2000u, 10000u, 30000u, 60000u, 120000u, 250000u}) {
    for (const char* command : {"add", "compact"}) {
      std::vector<std::string> args = {command, "col.idx"};
      if (std::string(command) == "add") args.push_back("tail.txt");
      if (KillAfter(args, micros)) ++interrupted;
      // Asked straight after the kill, before any other command can tidy up. A compaction changes
      // no answer, so only a finished add can give added_answer.
      std::string answer = Search("col.idx", query);
      EXPECT_TRUE(answer == old_answer || answer == added_answer)
          << command << " killed after " << micros << " us:\n" << answer;
      // The next changing command clears what the killed one left.
      Outcome r = Klevir({"delete", "col.idx", "--query", "zzzzzz"});
      ASSERT_EQ(r.status, 0) << r.err;
      // Exactly the manifest and two files for each shard it names; a leftover from the killed
      // command would show up as an extra name.
      std::vector<std::string> want = {"manifest.json"};
      for (const std::string& s : ShardFiles("col.idx")) {
        want.push_back(s);
        want.push_back(s + ".rec");
      }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(Names("col.idx"), want) << command << " killed after " << micros << " us";
      // Only a finished add needs undoing. A finished compaction gives the old answer, so its
      // single shard stays for the rounds that follow.
      if (answer == added_answer) {
        // Back to the old collection for the next round.
        fs::remove_all("col.idx");
        Index("a.txt", "col.idx");
        ASSERT_EQ(Klevir({"add", "col.idx", "b.txt"}).status, 0);
      }
    }
  }
  // Some commands may end before their kill comes. More than 3 of the 14 must really have been cut
  // short, or the test would have shown little.
  EXPECT_GT(interrupted, 3);
}
#endif

}  // namespace
}  // namespace klevir::test
