// `klevir sort` end to end: the built program (KLEVIR_TOOL) run through the
// shell on files of the test's scratch directory. It hands its entries to
// the engine, prints the engine's last status line on standard error (after
// "klevir sort: " when the run failed) and exits 0 or 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace klevir {
namespace {

using test::FileExists;
using test::ReadFile;
using test::WriteFile;

const char kUsageRules[] =
    "The file to be sorted must consist of lines written in textmode, ie.\n"
    "each record must be terminated by carriage-return + linefeed.\n"
    "The maximum record size is 1000 bytes.\n\n"
    "The records may contain any characters except: carriage-return, linefeed,\n"
    "null or end-of-file. (ASCII: 0, 10, 13 or 26).\n\n"
    "(1) In this mode a free disk-area equal to the size of the original file\n"
    "    is required. In the default mode twice this amount is necessary.\n";

const char kInput[] = "pear\r\napple\nfig\r\napple\r\n";
const char kSorted[] = "apple\r\napple\r\nfig\r\npear\r\n";

struct Outcome {
  int status;
  std::string out;  // standard output
  std::string err;  // standard error
};

class KlevirSortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tool = std::getenv("KLEVIR_TOOL");
    if (tool == nullptr || !std::filesystem::exists(tool)) {
      GTEST_SKIP() << "KLEVIR_TOOL does not name the built klevir program";
    }
    tool_ = tool;
  }

#if defined(_WIN32)
  // cmd.exe: double quotes (no entry here holds one).
  static std::string Quoted(const std::string& s) { return "\"" + s + "\""; }
  // Console output ends its lines with CR LF; compared here as LF.
  static std::string Unix(std::string s) {
    size_t at = 0;
    while ((at = s.find("\r\n", at)) != std::string::npos) s.erase(at, 1);
    return s;
  }
#else
  static std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
#endif

  // Runs `klevir sort ARGS`; "@" at the start of an entry stands for the
  // scratch directory's absolute path.
  Outcome Sort(const std::vector<std::string>& args) const {
    std::string command = Quoted(tool_) + " sort";
    for (const std::string& a : args) {
      std::string entry = a.rfind("@", 0) == 0 ? test::ScratchPath() + a.substr(1) : a;
      command += " " + Quoted(entry);
    }
    Outcome o{-1, "", ""};
#if defined(_WIN32)
    // The whole line quoted once more, so that cmd.exe keeps the inner
    // quotes; its result is the program's exit code.
    command = "\"" + command + " >stdout.txt 2>stderr.txt <NUL\"";
    o.status = std::system(command.c_str());
    o.out = Unix(ReadFile("stdout.txt"));
    o.err = Unix(ReadFile("stderr.txt"));
#else
    command += " >stdout.txt 2>stderr.txt; echo $? >status.txt";
    if (std::system(command.c_str()) != 0) return o;
    o.status = std::atoi(ReadFile("status.txt").c_str());
    o.out = ReadFile("stdout.txt");
    o.err = ReadFile("stderr.txt");
#endif
    for (const char* f : {"status.txt", "stdout.txt", "stderr.txt"}) std::filesystem::remove(f);
    return o;
  }

  std::string tool_;
};

// The statistics line of a run of one batch, as the program prints it.
std::string Stats(int max_len, int max_depth) {
  return "Batches1: 1. Batches2: 1. Max-len: " + std::to_string(max_len) +
         ". Max-depth: " + std::to_string(max_depth) +
         ". Lookahead: " + std::to_string(64000 / max_len) + ".\n";
}

TEST_F(KlevirSortTest, NamesOptionsAndResults) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* name;
    Files before;
    std::vector<std::string> args;
    int status;
    std::string err;                  // the whole of standard error
    Files after;                      // files and their bytes afterwards
    std::vector<std::string> absent;  // files that must not exist afterwards
  } cases[] = {
      {"plain names", {{"in.txt", kInput}}, {"in.txt", "out.txt"}, 0, Stats(6, 2),
       {{"in.txt", kInput}, {"out.txt", kSorted}}, {}},
      {"absolute paths", {{"in.txt", kInput}}, {"@/in.txt", "@/out.txt"}, 0, Stats(6, 2),
       {{"out.txt", kSorted}}, {}},
      {"absolute path of a name beginning with '-'", {{"-in.txt", kInput}},
       {"@/-in.txt", "@/-out.txt"}, 0, Stats(6, 2), {{"-out.txt", kSorted}}, {}},
      {"a '-' name that is no option entry", {{"-in.txt", kInput}}, {"-in.txt", "out.txt"}, 0,
       Stats(6, 2), {{"out.txt", kSorted}}, {}},
      {"names after '--'", {{"-in", kInput}, {"--help", "x\r\n"}}, {"--", "-in", "--help"}, 0,
       Stats(6, 2), {{"--help", kSorted}}, {}},
      {"count and in place", {{"in.txt", kInput}}, {"in.txt", "/ic", "out.txt"}, 0, Stats(6, 2),
       {{"out.txt", "       2: apple\r\n       1: fig\r\n       1: pear\r\n"}}, {"in.txt"}},
      {"reverse unique, '-' and '/' alone", {{"in.txt", kInput}},
       {"-ur", "in.txt", "/", "out.txt", "-"}, 0, Stats(6, 3),
       {{"out.txt", "pear\r\nfig\r\napple\r\n"}}, {}},
      {"sort table by absolute path", {{"in.txt", "b\r\nB\r\na\r\n"}, {"t.bin", ""}},
       {"in.txt", "out.txt", "@/t.bin"}, 0, Stats(2, 2), {{"out.txt", "b\r\na\r\nB\r\n"}}, {}},
      {"capital option letter", {{"in.txt", kInput}}, {"in.txt", "out.txt", "/I"}, 1,
       "klevir sort: Error: Unrecognized option: I\n", {{"in.txt", kInput}}, {"out.txt"}},
      {"fourth name", {{"in.txt", kInput}}, {"in.txt", "out.txt", "t.bin", "more"}, 1,
       "klevir sort: Error: Unrecognized parameter: more\n", {}, {"out.txt"}},
      {"no arguments", {}, {}, 0, std::string(kUsageRules) + "\n", {}, {}},
      {"one name", {{"in.txt", kInput}}, {"in.txt"}, 1,
       "klevir sort: " + std::string(kUsageRules) + "\n",
       {{"in.txt", kInput}}, {}},
      {"input and output the same file", {{"in.txt", kInput}}, {"in.txt", "@/in.txt", "/i"}, 1,
       "klevir sort: Error: Input and output are the same file.\n", {{"in.txt", kInput}}, {}},
      {"missing input", {}, {"none.txt", "out.txt"}, 1, "klevir sort: Error: Could not open input file.\n", {},
       {"out.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator("."))
      std::filesystem::remove(entry.path());
    for (const auto& [file, bytes] : c.before) WriteFile(file, bytes);
    if (FileExists("t.bin")) {
      // One table that weighs the bytes in reverse: descending order.
      std::string table(256, '\0');
      for (int b = 1; b < 256; ++b) table[b] = static_cast<char>(256 - b);
      WriteFile("t.bin", table);
    }
    Outcome o = Sort(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
    for (const auto& [file, bytes] : c.after) {
      EXPECT_EQ(ReadFile(file), bytes) << file;
    }
    for (const std::string& file : c.absent) EXPECT_FALSE(FileExists(file)) << file;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      std::string n = entry.path().filename().string();
      EXPECT_FALSE(n.size() == 10 && n.rfind("fs", 0) == 0) << n;  // no temporary file left
    }
  }
}

#if !defined(_WIN32)
// A pipe delivers what has been written so far: a read may return a few
// bytes long before the end. The input and the sort table arrive in small
// pieces with pauses between them; every line and every table byte counts.
TEST_F(KlevirSortTest, InputAndTableArrivingInPiecesAreReadWhole) {
  std::string input;
  uint32_t seed = 7;
  for (int i = 0; i < 2000; ++i) {
    int n = 1 + static_cast<int>((seed = seed * 69069u + 1u) >> 28);
    for (int k = 0; k < n; ++k) input += static_cast<char>('a' + (seed = seed * 69069u + 1u) % 26);
    input += "\n";
  }
  WriteFile("in.txt", input);
  ASSERT_EQ(std::system("LC_ALL=C sort in.txt >expected.txt"), 0);
  const auto crlf = [](const std::string& lf) {
    std::string s;
    for (char c : lf) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return s;
  };
  const std::string expected = crlf(ReadFile("expected.txt"));
  const std::string slowly =
      "split -b 97 in.txt piece. && for p in piece.*; do cat \"$p\"; sleep 0.002; done | ";

  std::string command = slowly + Quoted(tool_) +
                        " sort /dev/stdin out.txt >stdout.txt 2>stderr.txt; echo $? >status.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(std::atoi(ReadFile("status.txt").c_str()), 0) << ReadFile("stderr.txt");
  EXPECT_EQ(ReadFile("stderr.txt").rfind("Batches1: 1.", 0), 0u) << ReadFile("stderr.txt");
  EXPECT_TRUE(ReadFile("out.txt") == expected) << "lines lost from the pipe";

  // One table that weighs the bytes in reverse, through a FIFO in two
  // pieces: descending order.
  std::string table(256, '\0');
  for (int b = 1; b < 256; ++b) table[b] = static_cast<char>(256 - b);
  WriteFile("t.bin", table);
  // The writer opens the FIFO itself, so that it gives up after a while if
  // no reader comes, and holds none of this program's streams meanwhile.
  command =
      "mkfifo t.fifo && { timeout 30 sh -c 'exec >t.fifo; head -c 100 t.bin; sleep 0.05; "
      "tail -c +101 t.bin' </dev/null >/dev/null 2>&1 & } && " +
      Quoted(tool_) + " sort in.txt reversed.txt t.fifo 2>stderr.txt; echo $? >status.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(std::atoi(ReadFile("status.txt").c_str()), 0) << ReadFile("stderr.txt");
  // Under it a letter comes before the letters below it, and a line
  // before the lines it begins.
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = input.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(input.substr(at, end - at));
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] != b[i]) return a[i] > b[i];
    }
    return a.size() < b.size();
  });
  std::string descending;
  for (const std::string& l : lines) descending += l + "\r\n";
  EXPECT_TRUE(ReadFile("reversed.txt") == descending) << "the table was not read whole";
}

// Run from cron or a service, a program may start with standard streams
// closed: the files of the sort then get descriptors 0, 1 or 2, which are
// files like any other (and no message may land in them).
TEST_F(KlevirSortTest, ClosedStandardStreamsAreNoFailure) {
  WriteFile("in.txt", kInput);
  for (const char* closed : {"0<&-", "0<&- 1>&-", "0<&- 1>&- 2>&-", "2>&- 0<&-"}) {
    SCOPED_TRACE(closed);
    std::filesystem::remove("out.txt");
    std::string command = "{ " + Quoted(tool_) + " sort in.txt out.txt " + closed +
                          "; echo $? >status.txt; } 2>stderr.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(std::atoi(ReadFile("status.txt").c_str()), 0) << ReadFile("stderr.txt");
    EXPECT_EQ(ReadFile("out.txt"), kSorted);
    EXPECT_EQ(ReadFile("in.txt"), kInput);
    std::string err = ReadFile("stderr.txt");
    EXPECT_EQ(err, std::string(closed).find("2>&-") == std::string::npos ? Stats(6, 2) : "");
  }
}
#endif

TEST_F(KlevirSortTest, HelpGoesToStandardOutput) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    WriteFile("in.txt", kInput);
    Outcome o = Sort({"in.txt", flag, "out.txt"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("usage: klevir sort IN OUT [TABLE] [/i] [/r] [/u] [/c]\n", 0), 0u);
    EXPECT_NE(o.out.find("'--'"), std::string::npos);
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(FileExists("out.txt"));  // nothing sorted
  }
}

}  // namespace
}  // namespace klevir
