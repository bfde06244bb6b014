// klevir demo: indexes the sample collection into a temporary folder and
// runs searches that show what the query language can do.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/klevir/commands.h"
#include "tools/klevir/host.h"

namespace fs = std::filesystem;

namespace klevir::tool {

// The sample collection (examples/samples.txt), built into the program.
extern const unsigned char kSamples[];
// Writes the built-in samples to a file in a scratch folder, indexes that file and runs a fixed
// list of searches over the result. It calls IndexWith and SearchWith in this same process, with
// the argument lists that the real commands would get, and prints each command line ahead of its
// output. The index has to be built before the first search, and the first failure ends the run
// with status 1.
extern const size_t kSampleBytes;

namespace {

constexpr char kName[] = "demo";
// Relative names: they resolve inside the scratch folder once Enter has succeeded, and keep the
// printed commands short.
constexpr char kEntries[] = "samples.txt";
constexpr char kIndex[] = "notes.idx";

struct Step {
  const char* title;
  std::vector<std::string> args;  // after "klevir search notes.idx"
};

// Each element of `args` is one shell argument, so "old mill" is a single group, a phrase, while
// "old", "mill" are two groups.
const Step kSteps[] = {
    {"Alternatives: \",\" separates the words of one group",
     {"heron,crane", "--show", "--limit", "2"}},
    {"Wildcards: \"*\" stands for any run of characters, \"?\" for one",
     {"*finch,dipp?r", "--show", "--limit", "2"}},
    {"A range of keys in one field: the years 1880 to 1884",
     {"#1880*1884#", "--tag", "YEAR", "--show", "--limit", "2"}},
    {"Negation: a heron, but no mill in the note", {"heron", "-mill", "--show", "--limit", "2"}},
    {"Every note that names a wren, as a bird or as an author", {"wren", "--limit", "3"}},
    {"A field: wren as an author only", {"wren", "--tag", "AUTHOR", "--show", "--limit", "2"}},
    {"Two groups: old and mill anywhere in a note", {"old", "mill", "--limit", "3"}},
    {"Ordered proximity: old directly before mill",
     {"old", "mill", "--in-order", "--near", "1", "--show", "--limit", "2"}},
    {"A phrase: the words of one argument, in that order, next to each other",
     {"old mill", "--limit", "2"}},
    {"The best match as JSON, with its BM25 score", {"heron", "--json", "--limit", "1"}},
    {"A word group: the place name <W>Long Meadow</W> is one key",
     {"long meadow", "--show", "--limit", "1"}},
    {"A reference: the notes that refer to note 42 (REFID=n0042, tag code 126)",
     {"n0042", "--tag", "126"}},
};

// For display only; the commands get the bare argument. "heron,crane" is shown in quotes for its
// comma, "-mill" without. A single quote inside an argument is not escaped, so the steps must not
// use one.
std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" *?#,<>$") == std::string::npos) return arg;
  return "'" + arg + "'";
}

}  // namespace

int RunDemo(int argc, char** argv) {
  if (argc > 0) {
    std::fputs(
        "usage: klevir demo\n\nIndexes the sample collection into a temporary folder and runs a\n"
        "few searches; the folder is removed at the end.\n",
        std::string(argv[0]) == "--help" ? stdout : stderr);
    return std::string(argv[0]) == "--help" ? 0 : 2;
  }
  std::string error;
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail(kName, "no temporary folder");
  ScratchFolder folder;
  if (!folder.Enter(base, "klevir-demo-", &error)) return Fail(kName, error);
  {
    // The inner block closes the stream, which flushes the file, before IndexWith opens it by
    // name. Binary mode keeps the sample bytes free of line end translation.
    std::ofstream out(kEntries, std::ios::binary);
    out.write(reinterpret_cast<const char*>(kSamples), static_cast<std::streamsize>(kSampleBytes));
    if (!out) return Fail(kName, "cannot write the samples into " + folder.path().string());
  }

  std::printf(
      "The sample collection: field notes from a river valley, one tagged entry each\n"
      "(TITLE, AUTHOR, YEAR, TEXT; place names as <W> groups; references as REFID=).\n"
      "Working in %s\n\n",
      folder.path().string().c_str());
  // The order of the names sets their codes: TITLE is 2, AUTHOR 3, YEAR 4 and TEXT 5. The steps
  // that pass --tag with a name depend on this list.
  std::vector<std::string> index = {kEntries, kIndex, "--tags", "TITLE,AUTHOR,YEAR,TEXT"};
  std::printf("$ klevir index");
  for (const std::string& a : index) std::printf(" %s", Quoted(a).c_str());
  std::printf("\n");
  // Puts the command line out before anything the command writes to standard error, which does not
  // pass through this buffer.
  std::fflush(stdout);
  if (IndexWith(index) != 0) return 1;

  int number = 0;
  for (const Step& step : kSteps) {
    std::printf("\n%d. %s\n$ klevir search %s", ++number, step.title, kIndex);
    for (const std::string& a : step.args) std::printf(" %s", Quoted(a).c_str());
    std::printf("\n");
    std::fflush(stdout);
    std::vector<std::string> args = {kIndex};
    args.insert(args.end(), step.args.begin(), step.args.end());
    // A search without matches also returns 0, so this stops the demo for errors only.
    if (SearchWith(args) != 0) return 1;
  }
  std::printf("\nThe temporary folder is removed again.\n");
  return 0;
}

}  // namespace klevir::tool
