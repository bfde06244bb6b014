// klevir search: runs a query on a search file and prints the matches, with
// their texts from the record store beside the search file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/klevir/commands.h"
#include "tools/klevir/host.h"
#include "tools/klevir/record_store.h"
#include "tools/klevir/search_target.h"

namespace fs = std::filesystem;

namespace klevir::tool {
namespace {

constexpr char kName[] = "search";

constexpr char kUsage[] =
    "usage: klevir search SEARCHFILE|COLLECTION GROUP... [--tag N]... [--show] [--in-order] [--near N]\n"
    "                     [--limit N]\n"
    "\n"
    "Every GROUP is one query group; a record matches when it meets all groups.\n"
    "Within a group \",\" separates alternatives; \"?\" is one character, \"*\" any run;\n"
    "\"#FIRST*LAST#\" is the range of keys from FIRST to LAST. A group that begins\n"
    "with \"-\" is negated: it matches the records that its terms do not hit.\n"
    "\n"
    "  --tag N      count only words of tag code N (0 to 127) or of the tag named N\n"
    "               (repeatable; default: every tag code)\n"
    "  --show       print every match marked up ([ ] around the matched words, bold\n"
    "               colour on a terminal)\n"
    "  --in-order   keep only records in which the groups occur in query order\n"
    "  --near N     ... and with at most N words from one group's word to the next\n"
    "  --limit N    print at most N matches (the count covers all)\n";

struct SearchOptions {
  std::string file;
  std::vector<std::string> groups;
  std::vector<std::string> tags;
  bool show = false;
  bool in_order = false;
  long near = 0;
  long limit = -1;
};

bool ParseNumber(const std::string& text, long low, long high, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != 0 || v < low || v > high) return false;
  *value = v;
  return true;
}

// False with `error` set for arguments that make no query.
bool ParseArgs(const std::vector<std::string>& args, SearchOptions* o, std::string* error,
               bool* help) {
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (!options_end && a.compare(0, 2, "--") == 0) {
      if (a == "--") {
        options_end = true;
        continue;
      }
      OptionArg option = SplitOption(a);
      a = option.name;
      auto take = [&](std::string* out) {
        if (TakeOptionValue(option, args, &i, out)) return true;
        *error = a + " needs a value";
        return false;
      };
      std::string v;
      if (a == "--help") {
        *help = true;
        return true;
      } else if (a == "--show") {
        o->show = true;
      } else if (a == "--in-order") {
        o->in_order = true;
      } else if (a == "--tag") {
        if (!take(&v)) return false;
        o->tags.push_back(v);
      } else if (a == "--near") {
        if (!take(&v)) return false;
        if (!ParseNumber(v, 1, 32767, &o->near)) {
          *error = "--near " + v + ": not a number of words from 1 to 32767";
          return false;
        }
      } else if (a == "--limit") {
        if (!take(&v)) return false;
        if (!ParseNumber(v, 0, 0x7FFFFFFF, &o->limit)) {
          *error = "--limit " + v + ": not a number";
          return false;
        }
      } else {
        *error = "unknown option " + a + " (try 'klevir search --help')";
        return false;
      }
    } else if (o->file.empty()) {
      o->file = a;
    } else {
      o->groups.push_back(a);
    }
  }
  if (o->file.empty()) {
    *error = "no search file given (try 'klevir search --help')";
    return false;
  }
  if (o->groups.empty()) {
    *error = "a query needs at least one group";
    return false;
  }
  if (o->groups.size() > static_cast<size_t>(kMaxGroups)) {
    *error = "a query has at most 5 groups";
    return false;
  }
  return true;
}

bool TagCode(const std::string& tag, const std::vector<std::string>& names, int* code) {
  long n;
  if (ParseNumber(tag, 0, 127, &n)) {
    *code = static_cast<int>(n);
    return true;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == tag && i + kFirstTagCode <= 127) {
      *code = static_cast<int>(i) + kFirstTagCode;
      return true;
    }
  }
  return false;
}

// A record as a reader sees it: lines without CR, and for tagged records
// the tags taken out; an opening tag of the tag list shows as "NAME: ", a
// reference tag as "REFID value: ".
std::string Render(const std::string& text, bool tagged, const std::vector<std::string>& names,
                   bool labels) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') continue;
    if (tagged && c == '<') {
      size_t close = text.find('>', i);
      if (close != std::string::npos) {
        std::string name = text.substr(i + 1, close - i - 1);
        if (labels) {
          if (name.compare(0, 10, "REF REFID=") == 0) {
            out += "REFID " + name.substr(10) + ": ";
          } else {
            for (const std::string& n : names) {
              if (n == name) {
                out += name + ": ";
                break;
              }
            }
          }
        }
        i = close;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string FirstLine(const std::string& text, bool tagged, const std::vector<std::string>& names) {
  std::string plain = Render(text, tagged, names, false);
  size_t start = 0;
  while (start < plain.size()) {
    size_t end = plain.find('\n', start);
    if (end == std::string::npos) end = plain.size();
    size_t a = plain.find_first_not_of(" \t", start);
    if (a != std::string::npos && a < end) {
      size_t b = plain.find_last_not_of(" \t", end - 1);
      return plain.substr(a, b + 1 - a);
    }
    start = end + 1;
  }
  return {};
}

void PrintIndented(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::printf("  %.*s\n", static_cast<int>(end - start), text.data() + start);
    start = end + 1;
  }
}

}  // namespace

int SearchWith(const std::vector<std::string>& args) {
  SearchOptions o;
  std::string error;
  bool help = false;
  if (!ParseArgs(args, &o, &error, &help)) return Fail(kName, error);
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string query;
  if (!MakeQueryString(o.groups, &query, &error)) return Fail(kName, error);

  SearchTarget target;
  if (!OpenSearchTarget(o.file, o.show || o.in_order || o.near != 0, &target, &error)) {
    return Fail(kName, error);
  }
  const bool have_store = target.have_store();
  const bool tagged = target.tagged();
  std::vector<std::string> names = TagNames(target.tag_list());

  uint8_t area[128];
  area[0] = 'A';  // BasInitSearchArea fills an area that starts with "A"
  BasInitSearchArea(area, o.tags.empty() ? 1 : 0);
  for (const std::string& tag : o.tags) {
    int code;
    if (!TagCode(tag, names, &code)) {
      return Fail(kName, "--tag " + tag + ": not a tag code from 0 to 127 nor a tag of this index");
    }
    BasSetSearchTag(area, static_cast<int16_t>(code), 1);
  }

  std::vector<Hit> hits;
  RunQuery(&target, query, area, &hits);
  struct Match {
    Hit hit;
    std::string marked;  // filled where the markup ran
    size_t whole = 0;    // the record's bytes, of which the markup saw a start
  };
  std::vector<Match> matches;
  matches.reserve(hits.size());
  for (const Hit& h : hits) matches.push_back({h, {}, 0});
  auto fetch = [&](const Match& m, std::string* text) {
    OpenShard& shard = *target.shards[m.hit.shard];
    if (shard.store.Fetch(m.hit.local, text)) return true;
    error = shard.store_path + ": cannot read record " + std::to_string(m.hit.local);
    return false;
  };

  const bool colour = IsTerminal(stdout);
  const char* open_mark = colour ? "\x1b[1;31m" : "[";
  const char* close_mark = colour ? "\x1b[0m" : "]";
  const bool proximity = o.in_order || o.near != 0;
  auto mark_up = [&](Match* m, bool* kept) {
    std::string text;
    if (!fetch(*m, &text)) return false;
    const int32_t sf = target.shards[m->hit.shard]->search_file;
    bool ordered = proximity || tagged;
    size_t most = ordered ? kMaxMarkupBytes : kMaxTextBytes;
    m->whole = text.size();
    if (text.size() > most) text.resize(most);
    HostText h;
    if (!h.Set(text)) {
      error = "out of memory";
      return false;
    }
    int16_t met;
    if (ordered) {
      met = BasOrderTextMatch(sf, h.var(), open_mark, close_mark, o.in_order ? 1 : 0,
                              static_cast<int16_t>(o.near), 0);
    } else {
      met = BasMarkUpTextMatch(sf, h.var(), open_mark, close_mark);
    }
    *kept = met != 0;
    m->marked = h.Get();
    return true;
  };

  if (proximity) {
    std::vector<Match> kept_matches;
    for (Match& m : matches) {
      bool kept = false;
      if (!mark_up(&m, &kept)) return Fail(kName, error);
      if (kept) kept_matches.push_back(std::move(m));
    }
    matches.swap(kept_matches);
  }

  std::printf("%zu %s\n", matches.size(), matches.size() == 1 ? "match" : "matches");
  size_t shown =
      o.limit < 0 ? matches.size() : std::min(matches.size(), static_cast<size_t>(o.limit));
  for (size_t i = 0; i < shown; ++i) {
    Match& m = matches[i];
    if (!have_store) {
      std::printf("%7lld\n", static_cast<long long>(m.hit.record));
      continue;
    }
    if (o.show) {
      bool kept;
      if (!proximity && !mark_up(&m, &kept)) return Fail(kName, error);
      std::printf("\nrecord %lld\n", static_cast<long long>(m.hit.record));
      PrintIndented(Render(m.marked, tagged, names, true));
      size_t most = proximity || tagged ? kMaxMarkupBytes : kMaxTextBytes;
      if (m.whole > most) {
        std::printf("  (the first %zu of %zu bytes of the record)\n", most, m.whole);
      }
    } else {
      std::string text;
      if (!fetch(m, &text)) return Fail(kName, error);
      std::string line = FirstLine(text, tagged, names);
      std::printf("%7lld  %s\n", static_cast<long long>(m.hit.record), line.c_str());
    }
  }
  if (shown < matches.size()) std::printf("(%zu more)\n", matches.size() - shown);
  std::fflush(stdout);
  return 0;
}

int RunSearch(int argc, char** argv) {
  return SearchWith(std::vector<std::string>(argv, argv + argc));
}

}  // namespace klevir::tool
