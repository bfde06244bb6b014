// klevir sort IN OUT [TABLE] [options]: runs the library's sort engine on
// the files and prints its last status message on standard error (after
// "klevir sort: " when the run failed).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sort/sort_main.h"
#include "tools/klevir/commands.h"

namespace klevir::tool {
namespace {

constexpr char kSortHelp[] =
    "usage: klevir sort IN OUT [TABLE] [/i] [/r] [/u] [/c]\n"
    "\n"
    "Sorts the lines of IN (records ended by CR LF or LF, at most 1000 bytes)\n"
    "into OUT, each line ended by CR LF, with the library's three-pass sort\n"
    "engine. TABLE names an optional sort table file (up to four tables of\n"
    "256 weights each).\n"
    "\n"
    "options (also written with '-', several letters in one entry: /ur):\n"
    "  /i  in place: delete IN once it has been read\n"
    "  /r  reverse: descending order\n"
    "  /u  unique: write each group of equal records once\n"
    "  /c  count: as unique, each line prefixed with the group's size\n"
    "\n"
    "An entry made of '/' or '-' followed only by letters is passed to the\n"
    "engine as options; every other entry is a file name, and all entries\n"
    "after '--' are file names. The engine reads names that begin with '/'\n"
    "or '-' as options, so such names are handed to it in another form: an\n"
    "absolute path as the path relative to the current directory, a name\n"
    "beginning with '-' with './' in front. Write a root-level file whose\n"
    "name is made only of letters as '//name'.\n"
    "\n"
    "The last status message of the engine is printed on standard error, after\n"
    "'klevir sort: ' when the run failed; the exit status is 0 for success and\n"
    "1 for failure.\n";

// The test stops at the first character that is not an ASCII letter: "/ur" is an option entry,
// while "/tmp/in" fails at its second slash and "-2" at its digit. A lone "/" or "-" also counts
// as an option entry, because the loop then finds nothing to reject.
bool IsOptionEntry(const char* s) {
  if (s[0] != '/' && s[0] != '-') return false;
  for (const char* p = s + 1; *p != 0; ++p) {
    bool letter = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
    if (!letter) return false;
  }
  return true;
}

// A spelling of `name` that the engine takes for a file name.
std::string EngineName(const std::string& name) {
  // Only a leading '/' or '-' can be mistaken for an option, so other names, the empty one
  // included, pass unchanged.
  if (name.empty() || (name[0] != '/' && name[0] != '-')) return name;
  if (name[0] == '-') return "./" + name;
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return name;  // the engine will say what it makes of it
  // The path is worked out from the text alone, without looking at the disk: with /home/u as
  // current directory, "/tmp/in" becomes "../../tmp/in".
  std::string s = std::filesystem::path(name).lexically_relative(cwd).generic_string();
  // An empty result means that no relative form exists, so the name goes on as it was given.
  if (s.empty() || s[0] == '/') return name;
  // Making a path relative can bring a '-' to the front: "/d/-x" seen from "/d" is "-x", which
  // needs the same "./" as a name typed that way.
  if (s[0] == '-') return "./" + s;
  return s;
}

}  // namespace

// Entry 0 of `argv` is already the first argument of the command, so both loops start there.
int RunSort(int argc, char** argv) {
  // Asked for help before "--"; after it every entry is a name.
  for (int a = 0; a < argc && std::strcmp(argv[a], "--") != 0; ++a) {
    if (std::strcmp(argv[a], "--help") == 0 || std::strcmp(argv[a], "-h") == 0) {
      std::fputs(kSortHelp, stdout);
      return 0;
    }
  }
  std::vector<std::string> entries;
  // The user's entries follow this fixed first one, so they start at index 1 in what the engine
  // receives.
  entries.push_back("fs");
  bool names_only = false;
  for (int a = 0; a < argc; ++a) {
    const char* s = argv[a];
    if (!names_only && std::strcmp(s, "--") == 0) {
      // Only the first "--" is dropped; a later one is taken as a file name and reaches the engine
      // as "./--".
      names_only = true;
      continue;
    }
    if (!names_only && IsOptionEntry(s)) {
      entries.push_back(s);
    } else {
      entries.push_back(EngineName(s));
    }
  }
  std::vector<const char*> vector;
  // The pointers are taken only once `entries` is complete: a later push_back could move the
  // strings and leave them dangling.
  for (const std::string& s : entries) vector.push_back(s.c_str());
  vector.push_back(nullptr);
  std::string last;
  // The count comes from `entries`, so it leaves out the closing null pointer.
  if (sort::FastSortCommand(static_cast<int>(entries.size()), vector.data(), &last) !=
      Outcome::kOk) {
    std::fprintf(stderr, "klevir sort: %s\n", last.c_str());
    return 1;
  }
  std::fprintf(stderr, "%s\n", last.c_str());
  return 0;
}

}  // namespace klevir::tool
