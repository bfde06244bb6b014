// klevir: the command-line host of the library.
#include <cstdio>
#include <cstring>

#include "tools/klevir/commands.h"

namespace klevir::tool {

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
int Usage(FILE* out) {
  std::fprintf(out, "usage: klevir COMMAND [ARGS...]\n\ncommands:\n");
  for (const Command* c = kCommands; c->name != nullptr; ++c) {
    std::fprintf(out, "  %-8s %s\n", c->name, c->summary);
  }
  std::fprintf(out, "\n'klevir COMMAND --help' describes a command.\n");
  return out == stdout ? 0 : 2;
}
}  // namespace

}  // namespace klevir::tool

int main(int argc, char** argv) {
  using namespace klevir::tool;
  if (argc < 2) return Usage(stderr);
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return Usage(stdout);
  for (const Command* c = kCommands; c->name != nullptr; ++c) {
    if (std::strcmp(argv[1], c->name) == 0) return c->run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "klevir: unknown command '%s'\n", argv[1]);
  return Usage(stderr);
}
