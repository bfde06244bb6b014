// klevir index: builds a search file and its record store from an entry
// file or from the files of a folder.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "tools/klevir/collection.h"
#include "tools/klevir/collection_writer.h"
#include "tools/klevir/commands.h"
#include "tools/klevir/host.h"
#include "tools/klevir/indexer.h"

namespace klevir::tool {
namespace {

// Turns a command line into IndexOptions and builds either one search file or a collection from
// them. IndexWith parses the arguments, has SpooledInput copy an input that is not a regular file,
// then calls BuildIndex, or IndexAsCollection when the target is a collection already or the
// records prove too many for one file. The copy must outlive both attempts, since the second reads
// the source again from its start. RunIndex and the demo command share IndexWith, whose result is
// the exit status.
constexpr char kName[] = "index";

constexpr char kUsage[] =
    "usage: klevir index ENTRIES SEARCHFILE|COLLECTION [--tags NAME,NAME...] [--convert]\n"
    "                    [--jobs N] [--force] [--encoding E]\n"
    "       klevir index --files DIR SEARCHFILE|COLLECTION [--tags NAME,NAME...] [--jobs N]\n"
    "                    [--force] [--encoding E]\n"
    "\n"
    "Indexes every entry of ENTRIES (each begins with \"<ENTRY>\"; numbered from 0),\n"
    "or every regular file of DIR, into SEARCHFILE, and keeps the texts in\n"
    "SEARCHFILE.rec (and a folder's file names in SEARCHFILE.names) for klevir\n"
    "search. ENTRIES \"-\" is standard input. Records that one search file cannot\n"
    "hold (more than 524280, or more than 65536 blocks of index) become a\n"
    "collection: a folder of shards and a manifest, searched as one. An existing\n"
    "collection is indexed anew as a collection.\n"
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
    "  --encoding E  the texts' encoding: auto (the default: UTF-8 when the input\n"
    "                is valid UTF-8, else Windows-1252), utf-8 or cp1252. UTF-8 is\n"
    "                indexed as Windows-1252: a character that code page lacks\n"
    "                becomes the system's transliteration, or a blank where there\n"
    "                is none\n"
    "\n"
    "Records of any length are indexed whole. SEARCHFILE and its store are\n"
    "replaced only when the new ones are complete; after an interrupt nothing\n"
    "has changed (exit status 130 for SIGINT, 143 for SIGTERM).\n"
    "\n"
    "Exit status: 0 success, 1 an error, 2 a command line that is not understood.\n";

// A copy of an input that is not a regular file, beside the search file;
// removed when the object ends.
class SpooledInput {
 public:
  ~SpooledInput() {
    // The error code overload keeps the destructor from throwing; a copy that cannot be removed is
    // passed over.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
  }
  // Empty as long as no copy was made, which is how IndexWith tells whether to swap the source.
  const std::string& path() const { return path_; }
  // Nothing to do for a regular file or for a name that does not exist.
  bool Take(const std::string& source, const std::string& searchFile, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    bool stdin_ = source == "-";
    // A missing name and a folder return true as well: they are left for the indexing step to deal
    // with, under the name the user gave.
    if (!stdin_ && (!fs::exists(source, ec) || fs::is_regular_file(source, ec) ||
                    fs::is_directory(source, ec))) {
      return true;
    }
    // absolute() comes first because a bare name such as "notes.idx" has an empty parent path. The
    // process number in the copy's name keeps runs at the same time apart.
    fs::path folder = fs::absolute(searchFile, ec).parent_path();
    std::string name = (folder / (".klevir-input-" + std::to_string(ProcessId()))).string();
    std::FILE* in = stdin_ ? stdin : std::fopen(source.c_str(), "rb");
#ifdef _WIN32
    // In text mode Windows would turn CR LF into LF and take a Ctrl-Z byte for the end of the
    // input.
    if (stdin_) _setmode(_fileno(stdin), _O_BINARY);
#endif
    // Opened only after the input, so an unreadable source leaves no empty copy behind.
    std::FILE* out = in != nullptr ? std::fopen(name.c_str(), "wb") : nullptr;
    if (in == nullptr || out == nullptr) {
      if (in != nullptr && !stdin_) std::fclose(in);
      *error = in == nullptr ? source + ": cannot read" : name + ": cannot write";
      return false;
    }
    // Set before the first byte is copied, so that the destructor also removes a copy that broke
    // off halfway. Until here nothing has been created that would need removing.
    path_ = name;
    char buffer[1 << 16];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
      // A failed write is only noted; the loop goes on reading to the end of the input, and the
      // result is reported below.
      if (std::fwrite(buffer, 1, n, out) != n) ok = false;
    }
    // fread returns 0 both at the end and on an error, and only ferror tells them apart.
    if (std::ferror(in)) ok = false;
    if (!stdin_) std::fclose(in);
    // The last buffered bytes are written by fclose, so a full disk may show only here.
    if (std::fclose(out) != 0) ok = false;
    if (!ok) *error = (stdin_ ? std::string("standard input") : source) + ": cannot read it whole";
    return ok;
  }

 private:
  std::string path_;
};

// Reached in two ways, for a target that is a collection already and as the fallback for too many
// records. A signal gives 128 plus its number, as in 128 + 15 = 143 for SIGTERM.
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
  // Kept apart from `tags` so that an empty list given with --tags still goes to MakeTagList
  // instead of passing for no option.
  bool have_tags = false;
  for (size_t i = 0; i < args.size(); ++i) {
    OptionArg option = SplitOption(args[i]);
    const std::string& a = option.name;
    // Captures `i` by reference, so taking a value from the next argument also moves the loop past
    // it.
    auto take = [&](std::string* out) { return TakeOptionValue(option, args, &i, out); };
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--jobs") {
      std::string n;
      if (!take(&n)) return UsageError(kName, "--jobs needs a number");
      long v = 0;
      if (!ParseNumber(n, 1, 64, &v)) {
        return UsageError(kName, "--jobs " + n + ": give a number from 1 to 64");
      }
      o.jobs = static_cast<int>(v);
    } else if (a == "--encoding") {
      std::string v;
      if (!take(&v)) return UsageError(kName, "--encoding needs auto, utf-8 or cp1252");
      if (!ParseEncoding(v, &o.encoding)) {
        return UsageError(kName, "--encoding " + v + ": not auto, utf-8 or cp1252");
      }
    } else if (a == "--convert") {
      o.convert = true;
    } else if (a == "--tags") {
      if (!take(&tags)) return UsageError(kName, "--tags needs a list of names");
      have_tags = true;
    } else if (a == "--files") {
      if (!take(&o.source)) return UsageError(kName, "--files needs a folder");
      o.files = true;
    } else if (a.compare(0, 2, "--") == 0) {
      return UsageError(kName, "unknown option " + a + " (try 'klevir index --help')");
    } else {
      positional.push_back(a);
    }
  }
  size_t want = o.files ? 1 : 2;
  if (positional.size() != want) {
    return UsageError(kName, o.files ? "give one SEARCHFILE after --files DIR (try 'klevir index --help')"
                               : "give ENTRIES and SEARCHFILE (try 'klevir index --help')");
  }
  if (o.files && o.convert) return UsageError(kName, "--convert applies to entry files only");
  if (!o.files) o.source = positional[0];
  // The last positional is the target in both forms: the only one with --files, the second one
  // without.
  o.search_file = positional.back();
  std::string error;
  if (have_tags && !MakeTagList(tags, &o.tag_list, &error)) return UsageError(kName, error);

  // Standard input ("-"), a pipe or a device is read into a file first:
  // the entries are found before they are indexed.
  SpooledInput spooled;
  // Comes after the checks of the command line, so a refused one reads nothing from standard input
  // and creates no copy.
  if (!o.files && !spooled.Take(o.source, o.search_file, &error)) return Fail(kName, error);
  // Remembers the user's own name for the input, since o.source may point to the copy from here
  // on.
  const std::string shown_source = o.source;
  if (!spooled.path().empty()) o.source = spooled.path();

  // Tested before BuildIndex, so that an existing collection is never handled as a single search
  // file.
  if (IsCollection(o.search_file)) return IndexAsCollection(o);
  IndexSummary summary;
  if (!BuildIndex(o, &summary, &error)) {
    // The limits show only while the index is built, hence the second attempt over the same
    // options. A run ended by a signal is excluded and does not start again as a collection.
    if (summary.signal == 0 && TooBigForOneFile(error)) return IndexAsCollection(o);
    if (!spooled.path().empty()) {
      // Puts the user's name back wherever the message holds the copy's path, so a path ending in
      // ".klevir-input-77" reads "-" for standard input. Each search starts again at the front, so
      // the loop ends only because the name put in does not contain the path.
      for (size_t at; (at = error.find(spooled.path())) != std::string::npos;) {
        error.replace(at, spooled.path().size(), shown_source);
      }
    }
    Fail(kName, error);
    return summary.signal != 0 ? 128 + summary.signal : 1;
  }
  // This notice and the next go to standard error and leave the status at 0; standard output
  // carries just the summary line.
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
