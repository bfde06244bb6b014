// klevir: the command-line host of the library.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "tools/klevir/commands.h"
#include "tools/klevir/host.h"

#ifndef KLEVIR_VERSION_TEXT
#define KLEVIR_VERSION_TEXT "unknown"
#endif

namespace klevir::tool {

// The null name ends the table for the loops in Usage and Run, so it must stay last. Usage prints
// the commands in this order.
const Command kCommands[] = {
    {"index", "build a search file or collection from an entry file or a folder", RunIndex},
    {"search", "search a search file or collection and show the matching records", RunSearch},
    {"add", "add the entries of a file to a collection as a new shard", RunAdd},
    {"delete", "delete records of a collection by number or by query", RunDelete},
    {"compact", "merge a collection's small shards and drop deleted records", RunCompact},
    {"sort", "sort a text file of CR LF lines with the library's sort engine", RunSort},
    {"demo", "index the sample collection and run a few searches", RunDemo},
    {nullptr, nullptr, nullptr},
};

namespace {

// The stream decides the exit status: help that was asked for goes to stdout and returns 0, while
// a missing command prints to stderr and returns kExitUsage.
int Usage(FILE* out) {
  std::fprintf(out, "usage: klevir COMMAND [ARGS...]\n       klevir --version\n\ncommands:\n");
  for (const Command* c = kCommands; c->name != nullptr; ++c) {
    std::fprintf(out, "  %-8s %s\n", c->name, c->summary);
  }
  std::fprintf(out, "  %-8s %s\n", "help", "this text, or 'klevir help COMMAND' for a command's");
  std::fprintf(out,
               "\n'klevir COMMAND --help' describes a command.\n"
               "\nExit status: 0 success, 1 an error (a file, the data, the system), 2 a\n"
               "command line that is not understood.\n");
  return out == stdout ? 0 : kExitUsage;
}

// Expects the arguments without the program's name. It owns its copy, so the char pointers handed
// to a command stay valid while that command runs.
int Run(std::vector<std::string> args) {
  if (args.empty()) return Usage(stderr);
  const std::string& first = args[0];
  if (first == "--help" || first == "-h") return Usage(stdout);
  if (first == "--worker") {  // klevir index starting itself (Windows)
    std::vector<char*> rest;
    // Unlike argv below, this list has no closing null, so the worker must go by the count.
    for (size_t i = 1; i < args.size(); ++i) rest.push_back(args[i].data());
    return RunIndexWorker(static_cast<int>(rest.size()), rest.data());
  }
  if (first == "--version" || first == "-V") {
    std::printf("klevir %s\n", KLEVIR_VERSION_TEXT);
    return 0;
  }
  if (first == "help") {
    if (args.size() == 1) return Usage(stdout);
    // "help sort" becomes "sort --help" and further words are dropped. The assignment replaces the
    // strings, so `first` must not be used after it.
    args = {args[1], "--help"};
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (const Command* c = kCommands; c->name != nullptr; ++c) {
    // The command sees only what follows its name: for "sort a b", argv holds four pointers with
    // the null, and run gets 2 and a pointer to "a".
    if (args[0] == c->name) return c->run(static_cast<int>(args.size()) - 1, argv.data() + 1);
  }
  std::fprintf(stderr, "klevir: unknown command '%s' (try 'klevir --help')\n", args[0].c_str());
  return kExitUsage;
}

}  // namespace
}  // namespace klevir::tool

int main(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  // The arguments as the user typed them (UTF-16), in UTF-8: the search
  // converts UTF-8 queries to the index's code page itself.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 1; i < count; ++i) {
      // The length -1 makes the count include the closing null, so "sort" gives 5 and an empty
      // argument 1.
      int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
      std::string a(n > 0 ? static_cast<size_t>(n) : 1, '\0');
      if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, a.data(), n, nullptr, nullptr);
      // Drops that null, 5 back to 4. An argument that could not be converted becomes an empty
      // one, so the others keep their positions.
      a.resize(std::strlen(a.c_str()));
      args.push_back(a);
    }
    LocalFree(wide);
  } else {
    // Falls back to the arguments as the C runtime passed them, which are not converted to UTF-8
    // here.
    args.assign(argv + 1, argv + argc);
  }
#else
  args.assign(argv + 1, argv + argc);
#endif
  return klevir::tool::Run(args);
}
