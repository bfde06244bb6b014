// klevir index: builds a search file and its record store from an entry
// file or from the files of a folder.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/klevir/collection.h"
#include "tools/klevir/collection_writer.h"
#include "tools/klevir/commands.h"
#include "tools/klevir/host.h"
#include "tools/klevir/indexer.h"

namespace klevir::tool {
namespace {

constexpr char kName[] = "index";

constexpr char kUsage[] =
    "usage: klevir index ENTRIES SEARCHFILE|COLLECTION [--tags NAME,NAME...] [--convert]\n"
    "                    [--jobs N] [--force]\n"
    "       klevir index --files DIR SEARCHFILE|COLLECTION [--tags NAME,NAME...] [--jobs N]\n"
    "                    [--force]\n"
    "\n"
    "Indexes every entry of ENTRIES (each begins with \"<ENTRY>\"; numbered from 0),\n"
    "or every regular file of DIR, into SEARCHFILE, and keeps the texts in\n"
    "SEARCHFILE.rec for klevir search. Records that one search file cannot hold\n"
    "(more than 524280, or more than 65536 blocks of index) become a collection:\n"
    "a folder of shards and a manifest, searched as one. An existing collection\n"
    "is indexed anew as a collection.\n"
    "\n"
    "  --tags NAMES  index the records as tagged texts with these tag names\n"
    "                (codes 2, 3, ... in this order)\n"
    "  --convert     join the lines of each entry, turn <NL> into line breaks,\n"
    "                drop <W> tags and convert from the OEM character set\n"
    "  --files DIR   one record per file of DIR, by name\n"
    "  --jobs N      cut the records into N ranges indexed side by side by N\n"
    "                processes (default: one per processor; 1 = one process)\n"
    "  --force       replace SEARCHFILE even when it is not a search file with\n"
    "                its record store\n"
    "\n"
    "Records of any length are indexed whole. SEARCHFILE and its store are\n"
    "replaced only when the new ones are complete; after an interrupt nothing\n"
    "has changed (exit status 130 for SIGINT, 143 for SIGTERM).\n";

int IndexAsCollection(const IndexOptions& o) {
  CollectionSummary summary;
  std::string error;
  if (!IndexCollection(o, &summary, &error)) {
    Fail(kName, error);
    return summary.signal != 0 ? 128 + summary.signal : 1;
  }
  std::printf("%s\n", CollectionSummaryLine(summary).c_str());
  return 0;
}

}  // namespace

int IndexWith(const std::vector<std::string>& args) {
  IndexOptions o;
  std::vector<std::string> positional;
  std::string tags;
  bool have_tags = false;
  for (size_t i = 0; i < args.size(); ++i) {
    OptionArg option = SplitOption(args[i]);
    const std::string& a = option.name;
    auto take = [&](std::string* out) { return TakeOptionValue(option, args, &i, out); };
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--jobs") {
      std::string n;
      if (!take(&n)) return Fail(kName, "--jobs needs a number");
      char* end = nullptr;
      long v = std::strtol(n.c_str(), &end, 10);
      if (n.empty() || *end != 0 || v < 1 || v > 64) {
        return Fail(kName, "--jobs " + n + ": give a number from 1 to 64");
      }
      o.jobs = static_cast<int>(v);
    } else if (a == "--convert") {
      o.convert = true;
    } else if (a == "--tags") {
      if (!take(&tags)) return Fail(kName, "--tags needs a list of names");
      have_tags = true;
    } else if (a == "--files") {
      if (!take(&o.source)) return Fail(kName, "--files needs a folder");
      o.files = true;
    } else if (a.compare(0, 2, "--") == 0) {
      return Fail(kName, "unknown option " + a + " (try 'klevir index --help')");
    } else {
      positional.push_back(a);
    }
  }
  size_t want = o.files ? 1 : 2;
  if (positional.size() != want) {
    return Fail(kName, o.files ? "give one SEARCHFILE after --files DIR (try 'klevir index --help')"
                               : "give ENTRIES and SEARCHFILE (try 'klevir index --help')");
  }
  if (o.files && o.convert) return Fail(kName, "--convert applies to entry files only");
  if (!o.files) o.source = positional[0];
  o.search_file = positional.back();
  std::string error;
  if (have_tags && !MakeTagList(tags, &o.tag_list, &error)) return Fail(kName, error);

  if (IsCollection(o.search_file)) return IndexAsCollection(o);
  IndexSummary summary;
  if (!BuildIndex(o, &summary, &error)) {
    if (summary.signal == 0 && TooBigForOneFile(error)) return IndexAsCollection(o);
    Fail(kName, error);
    return summary.signal != 0 ? 128 + summary.signal : 1;
  }
  if (summary.preamble_bytes > 0) {
    std::fprintf(stderr,
                 "klevir index: %llu bytes before the first \"<ENTRY>\" belong to no entry and "
                 "were not indexed\n",
                 static_cast<unsigned long long>(summary.preamble_bytes));
  }
  if (summary.blanked_records > 0) {
    std::fprintf(stderr,
                 "klevir index: %lu records hold zero bytes; they were indexed and kept as "
                 "blanks\n",
                 static_cast<unsigned long>(summary.blanked_records));
  }
  std::printf("%s\n", SummaryLine(summary).c_str());
  return 0;
}

int RunIndex(int argc, char** argv) {
  return IndexWith(std::vector<std::string>(argv, argv + argc));
}

}  // namespace klevir::tool
