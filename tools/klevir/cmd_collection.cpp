// klevir add, klevir delete and klevir compact: changing a collection
// without indexing all of it again.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/klevir/collection_writer.h"
#include "tools/klevir/commands.h"
#include "tools/klevir/host.h"

namespace klevir::tool {
namespace {

// Turns the argument lists of three commands into calls that do the work: AddToCollection,
// DeleteRecords (after QueryRecords when a query picks the records) and CompactCollection. The
// command line is checked before the collection is changed, so a refused one leaves it as it was.
// Refusals end in UsageError and failed work in Fail, while success prints one line on standard
// output and returns 0. The argv passed in starts behind the command's name, because its first
// element is already read as an argument.
constexpr char kAddUsage[] =
    "usage: klevir add COLLECTION ENTRIES [--convert]\n"
    "       klevir add COLLECTION --files DIR\n"
    "\n"
    "Indexes the entries of ENTRIES (or the files of DIR) into a new shard of\n"
    "COLLECTION; they get the record numbers after its last record. A search\n"
    "file named as COLLECTION becomes a collection whose first shard it is,\n"
    "byte for byte. The tag list is the collection's own.\n";

constexpr char kDeleteUsage[] =
    "usage: klevir delete COLLECTION RECORD...\n"
    "       klevir delete COLLECTION --query GROUP...\n"
    "\n"
    "Marks records deleted: by number, or every record the query matches (the\n"
    "groups as klevir search takes them). Searches, counts and listings leave\n"
    "them out at once; their words stay in the shards until klevir compact.\n";

constexpr char kCompactUsage[] =
    "usage: klevir compact COLLECTION [--max-shards N]\n"
    "\n"
    "Merges neighbouring small shards into larger ones (within a search file's\n"
    "limits) and drops the words of deleted records; record numbers stay. With\n"
    "--max-shards N it stops once at most N shards remain (default 1: as few as\n"
    "fit).\n";

// Accepts whole numbers from 1 to `most` and writes `*value` only on success, so a caller's
// default survives a refusal. The narrowing to int relies on `most` fitting one; the callers here
// pass 64 or 256.
bool NumberFrom(const std::string& text, long most, int* value) {
  long v = 0;
  if (!ParseNumber(text, 1, most, &v)) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

int RunAdd(int argc, char** argv) {
  constexpr char kName[] = "add";
  std::vector<std::string> args(argv, argv + argc);
  IndexOptions o;
  // No option of this command turns progress back on.
  o.progress = false;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    // TakeOptionValue gets the whole list and `&i` as well as the split option, so a value may
    // stand in the next argument and the loop then goes on behind it.
    OptionArg option = SplitOption(args[i]);
    const std::string& a = option.name;
    std::string v;
    if (a == "--help") {
      std::fputs(kAddUsage, stdout);
      return 0;
    } else if (a == "--convert") {
      o.convert = true;
    } else if (a == "--files") {
      if (!TakeOptionValue(option, args, &i, &o.source)) return UsageError(kName, "--files needs a folder");
      o.files = true;
    } else if (a == "--jobs") {
      if (!TakeOptionValue(option, args, &i, &v) || !NumberFrom(v, 64, &o.jobs)) {
        return UsageError(kName, "--jobs needs a number from 1 to 64");
      }
    } else if (a.compare(0, 2, "--") == 0) {
      // Two dashes make an option. A lone "-" or an empty argument therefore falls through and
      // counts as positional.
      return UsageError(kName, "unknown option " + a + " (try 'klevir add --help')");
    } else {
      positional.push_back(a);
    }
  }
  // With --files the folder has already gone into o.source, so COLLECTION alone is left; otherwise
  // COLLECTION and ENTRIES make two.
  if (positional.size() != (o.files ? 1u : 2u)) {
    return UsageError(kName, "give COLLECTION and ENTRIES (try 'klevir add --help')");
  }
  if (o.files && o.convert) return UsageError(kName, "--convert applies to entry files only");
  o.search_file = positional[0];
  if (!o.files) o.source = positional[1];
  CollectionSummary summary;
  std::string error;
  if (!AddToCollection(o, &summary, &error)) {
    Fail(kName, error);
    // Follows the shell's convention for a run ended by a signal: SIGINT, number 2, gives 130. An
    // ordinary failure leaves signal at 0 and gives 1.
    return summary.signal != 0 ? 128 + summary.signal : 1;
  }
  std::printf("%s; the collection has %zu %s\n", CollectionSummaryLine(summary).c_str(),
              summary.total_shards, summary.total_shards == 1 ? "shard" : "shards");
  return 0;
}

int RunDelete(int argc, char** argv) {
  constexpr char kName[] = "delete";
  std::vector<std::string> args(argv, argv + argc);
  std::string path;
  std::vector<std::string> rest;
  bool query = false;
  // Arguments are not split as options here, because a query group may itself begin with a dash.
  // "notes --query heron -mill" gives the path "notes" and the groups "heron" and "-mill". The
  // first argument that is neither --help nor the first --query is the path, wherever --query
  // stands; a second --query is kept as an ordinary argument.
  for (const std::string& a : args) {
    if (a == "--help") {
      std::fputs(kDeleteUsage, stdout);
      return 0;
    } else if (a == "--query" && !query) {
      query = true;
    } else if (path.empty()) {
      path = a;
    } else {
      rest.push_back(a);
    }
  }
  if (path.empty() || rest.empty()) {
    return UsageError(kName, "give COLLECTION and records or --query (try 'klevir delete --help')");
  }
  std::vector<int64_t> records;
  std::string error;
  if (query) {
    if (rest.size() > static_cast<size_t>(kMaxGroups)) return UsageError(kName, "a query has at most 5 groups");
    if (!QueryRecords(path, rest, &records, &error)) return Fail(kName, error);
  } else {
    for (const std::string& r : rest) {
      char* end = nullptr;
      long long v = std::strtoll(r.c_str(), &end, 10);
      // strtoll leaves `end` at the first character it did not use, so "12x" stops at "x" and is
      // refused. An empty string would pass that test with the value 0 and needs its own. One bad
      // number ends the command before DeleteRecords, so the good ones ahead of it are not deleted
      // either.
      if (r.empty() || *end != 0 || v < 0) return UsageError(kName, r + ": not a record number");
      records.push_back(v);
    }
  }
  uint64_t newly = 0;
  // Both forms meet here: a query has been resolved to record numbers by now.
  if (!DeleteRecords(path, records, &newly, &error)) return Fail(kName, error);
  std::printf("%llu %s deleted\n", static_cast<unsigned long long>(newly),
              newly == 1 ? "record" : "records");
  return 0;
}

int RunCompact(int argc, char** argv) {
  constexpr char kName[] = "compact";
  std::vector<std::string> args(argv, argv + argc);
  std::string path;
  size_t max_shards = 1;
  // 0 stands for "no --jobs given"; it cannot come from the command line, since NumberFrom starts
  // at 1.
  int workers = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    OptionArg option = SplitOption(args[i]);
    const std::string& a = option.name;
    std::string v;
    if (a == "--help") {
      std::fputs(kCompactUsage, stdout);
      return 0;
    } else if (a == "--max-shards") {
      int n = 0;
      if (!TakeOptionValue(option, args, &i, &v) || !NumberFrom(v, 256, &n)) {
        return UsageError(kName, "--max-shards needs a number from 1 to 256");
      }
      // The cast cannot meet a negative number, as NumberFrom let through 1 to 256 only.
      max_shards = static_cast<size_t>(n);
    } else if (a == "--jobs") {
      if (!TakeOptionValue(option, args, &i, &v) || !NumberFrom(v, 64, &workers)) {
        return UsageError(kName, "--jobs needs a number from 1 to 64");
      }
    } else if (a.compare(0, 2, "--") == 0) {
      return UsageError(kName, "unknown option " + a + " (try 'klevir compact --help')");
    } else if (path.empty()) {
      path = a;
    } else {
      return UsageError(kName, "give one COLLECTION (try 'klevir compact --help')");
    }
  }
  if (path.empty()) return UsageError(kName, "give one COLLECTION (try 'klevir compact --help')");
  CollectionSummary summary;
  bool rebuilt = false;
  std::string error;
  if (!CompactCollection(path, max_shards, workers, &summary, &rebuilt, &error)) {
    Fail(kName, error);
    return summary.signal != 0 ? 128 + summary.signal : 1;
  }
  // Success without a rebuild is not an error: the status stays 0, and the summary is left
  // unprinted.
  if (!rebuilt) {
    std::printf("nothing to compact\n");
  } else {
    std::printf("%s; the collection has %zu %s\n", CollectionSummaryLine(summary).c_str(),
                summary.total_shards, summary.total_shards == 1 ? "shard" : "shards");
  }
  return 0;
}

}  // namespace klevir::tool
