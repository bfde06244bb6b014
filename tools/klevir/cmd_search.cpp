// klevir search: runs a query on a search file and prints the matches, best
// first, with their texts from the record store beside the search file.
//
// The flow over one search file (Searcher, ScoreMatches), so that a
// collection of several can run it per file with its own statistics:
//   1. the arguments are cut into groups, alternatives and phrases (in the
//      search file's own tables, after converting them to Windows-1252);
//   2. the library evaluates the query with every phrase widened to one of
//      its words; the records it finds are the candidates;
//   3. groups with phrases are checked record by record with the ordered
//      markup (the words in order, next to each other);
//   4. the matches are scored by BM25 (term frequencies from the search
//      file, record lengths from the record store) and listed best first,
//      each with its title line and a snippet, or marked up whole, or as
//      JSON.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "exports/library.h"
#include "search/lookup.h"
#include "search/search_state.h"
#include "search/term_stats.h"
#include "tools/klevir/commands.h"
#include "tools/klevir/encoding.h"
#include "tools/klevir/host.h"
#include "tools/klevir/query_words.h"
#include "tools/klevir/ranking.h"
#include "tools/klevir/record_names.h"
#include "tools/klevir/record_store.h"
#include "tools/klevir/search_target.h"
#include "tools/klevir/snippet.h"

namespace fs = std::filesystem;

namespace klevir::tool {

extern const char kSearchUsage[];
const char kSearchUsage[] =
    "usage: klevir search SEARCHFILE|COLLECTION GROUP... [--tag N]... [--show | --json]\n"
    "                     [--in-order] [--near N] [--order rank|record]\n"
    "                     [--limit N] [--offset K]\n"
    "\n"
    "Every GROUP is one query group; a record matches when it meets all groups.\n"
    "Within a group \",\" separates alternatives; \"?\" is one character, \"*\" any run;\n"
    "\"#FIRST*LAST#\" is the range of keys from FIRST to LAST. A group that begins\n"
    "with \"-\" is negated: it matches the records that its terms do not hit.\n"
    "Words are cut as the index cuts text: an alternative of several words\n"
    "(\"new york\", don't, e-mail) is a phrase, those words in that order next to\n"
    "each other, unless it is one key of the index (a <W> group). Matches are\n"
    "listed best first (BM25) with their first line and a snippet.\n"
    "\n"
    "  --tag N      count only words of tag code N (0 to 127) or of the tag named N\n"
    "               (any case; repeatable; default: every tag code)\n"
    "  --show       print every match marked up ([ ] around the matched words, bold\n"
    "               colour on a terminal unless NO_COLOR is set or TERM is dumb)\n"
    "  --json       print one JSON document: {\"matches\": N, \"results\": [{\"record\",\n"
    "               \"score\", \"title\", \"snippet\", \"file\"}]}\n"
    "  --in-order   keep only records in which the groups occur in query order\n"
    "  --near N     ... and with at most N words from one group's word to the next\n"
    "  --order O    rank: best first by BM25 (the default); record: by record number\n"
    "  --limit N    print at most N matches (the count covers all)\n"
    "  --offset K   skip the first K matches of the order\n"
    "\n"
    "Exit status: 0 when the search ran (also when nothing matched; a word that\n"
    "no record holds is named on standard error), 1 for an error, 2 for a\n"
    "command line that is not understood.\n";

namespace {

constexpr char kName[] = "search";
constexpr char kNegationPrefix[] = "$REV$";
constexpr char kGroupEnd = '\xFF';
constexpr size_t kMaxPhraseWords = 5;  // the ordered markup's groups

enum class Order { kRank, kRecord };

struct SearchOptions {
  std::string file;
  std::vector<std::string> groups;
  std::vector<std::string> tags;
  bool show = false;
  bool json = false;
  bool in_order = false;
  long near = 0;
  long limit = -1;
  long offset = 0;
  Order order = Order::kRank;
};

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
      } else if (a == "--json") {
        o->json = true;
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
      } else if (a == "--limit" || a == "--offset") {
        if (!take(&v)) return false;
        if (!ParseNumber(v, 0, 0x7FFFFFFF, a == "--limit" ? &o->limit : &o->offset)) {
          *error = a + " " + v + ": not a number";
          return false;
        }
      } else if (a == "--order") {
        if (!take(&v)) return false;
        if (v == "rank") {
          o->order = Order::kRank;
        } else if (v == "record") {
          o->order = Order::kRecord;
        } else {
          *error = "--order " + v + ": not rank or record";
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
  if (o->show && o->json) {
    *error = "--show and --json exclude each other";
    return false;
  }
  return true;
}

bool EqualFolded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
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
    if (EqualFolded(names[i], tag) && i + kFirstTagCode <= 127) {
      *code = static_cast<int>(i) + kFirstTagCode;
      return true;
    }
  }
  return false;
}

// ---- texts: the library's form and the reader's -----------------------------

// A record's text as stored, and as the library reads it.
struct RecordText {
  std::string original;
  std::string library;          // Windows-1252, no mark bytes
  std::vector<uint32_t> origin;  // UTF-8 stores: library byte -> original offset
};

// How texts reach the reader.
struct Output {
  TextEncoding store = TextEncoding::kCp1252;
  bool utf8 = false;  // the reader takes UTF-8
  std::string open, close, cut;
};

bool IsMarkByte(char c) { return c == kMarkOpen || c == kMarkClose || c == kCut; }

void MakeLibraryText(const Output& out, ToCp1252* convert, RecordText* t) {
  if (out.store == TextEncoding::kUtf8) {
    t->library = convert->Convert(t->original, &t->origin);
  } else {
    t->library = t->original;
    t->origin.clear();
  }
  for (char& c : t->library) {
    if (IsMarkByte(c)) c = ' ';
  }
}

// The marked library text in the store's own UTF-8: every byte of
// `marked` that is not a mark stands for a byte of t.library (the markup
// only adds marks and leaves out the "</W>" of a checked word group), and
// each library byte for a character of the original. A mark that falls
// inside the bytes one character became is moved to that character's edge.
std::string RestoreUtf8(const std::string& marked, const RecordText& t) {
  std::string out;
  size_t j = 0;
  int64_t current = -1;  // original offset of the character last written
  size_t current_at = 0;  // where it starts in `out`
  int pending_close = 0;
  auto inside = [&] {
    return current >= 0 && j < t.library.size() && static_cast<int64_t>(t.origin[j]) == current;
  };
  for (char m : marked) {
    if (m == kMarkOpen) {
      if (inside()) {
        out.insert(current_at, 1, kMarkOpen);
      } else {
        out += kMarkOpen;
      }
      continue;
    }
    if (m == kMarkClose) {
      if (inside()) {
        ++pending_close;
      } else {
        out += kMarkClose;
      }
      continue;
    }
    while (j < t.library.size() && t.library[j] != m && t.library.compare(j, 4, "</W>") == 0) {
      j += 4;
    }
    if (j >= t.library.size() || t.library[j] != m) break;  // not the text's own bytes
    int64_t o = t.origin[j];
    if (o != current) {
      out.append(static_cast<size_t>(pending_close), kMarkClose);
      pending_close = 0;
      current = o;
      current_at = out.size();
      size_t length = static_cast<size_t>(Utf8SequenceLength(t.original, static_cast<size_t>(o)));
      std::string character = CleanUtf8(std::string_view(t.original).substr(static_cast<size_t>(o), length));
      for (char& c : character) {
        if (IsMarkByte(c)) c = ' ';
      }
      out += character;
    }
    ++j;
  }
  out.append(static_cast<size_t>(pending_close), kMarkClose);
  return out;
}

// Marked (or plain) library text in the reader's encoding; marks stay bytes.
std::string ForReader(const std::string& marked, const RecordText& t, const Output& out) {
  if (out.store == TextEncoding::kUtf8) return RestoreUtf8(marked, t);
  return out.utf8 ? Cp1252ToUtf8(marked) : marked;
}

// The mark bytes as the reader sees them.
std::string ShowMarks(const std::string& text, const Output& out) {
  std::string s;
  s.reserve(text.size() + 16);
  for (char c : text) {
    if (c == kMarkOpen) {
      s += out.open;
    } else if (c == kMarkClose) {
      s += out.close;
    } else if (c == kCut) {
      s += out.cut;
    } else {
      s += c;
    }
  }
  return s;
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

// A listed title, in the reader's encoding, of at most kTitleBytes bytes and
// the cut mark: cut at the last blank in their second half (at a
// character's start when there is none), never inside a UTF-8 character.
constexpr size_t kTitleBytes = 100;

std::string ShortTitle(const std::string& title, const Output& out) {
  if (title.size() <= kTitleBytes) return title;
  size_t end = kTitleBytes;
  if (out.utf8) {
    while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
  }
  size_t blank = title.find_last_of(" \t", end);
  if (blank != std::string::npos && blank >= kTitleBytes / 2) end = blank;
  while (end > 0 && (title[end - 1] == ' ' || title[end - 1] == '\t')) --end;
  return title.substr(0, end) + out.cut;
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

// The text a snippet is cut from: a record's rendered, marked text without
// the first line when that line is the title shown above it and the rest
// holds a match.
std::string SnippetSource(const std::string& rendered, bool titled) {
  if (!titled) return rendered;
  size_t start = rendered.find_first_not_of(" \t\n");
  if (start == std::string::npos) return rendered;
  size_t end = rendered.find('\n', start);
  if (end == std::string::npos) return rendered;
  std::string rest = rendered.substr(end + 1);
  return rest.find(kMarkOpen) != std::string::npos ? rest : rendered;
}

// ---- the query ------------------------------------------------------------------

struct CutQuery {
  std::vector<QueryGroup> groups;
  std::string library;  // what the library evaluates: phrases widened to a word
  std::string display;  // every word of every group, for the marks
  bool phrases = false;
};


// `widen(a)` is the word of phrase `a` that the library looks up in its
// place (the one in the fewest records makes the fewest candidates).
bool MakeQueries(CutQuery* q, const std::function<size_t(const QueryAlternative&)>& widen,
                 std::string* error) {
  for (const QueryGroup& g : q->groups) {
    std::string library, display;
    for (const QueryAlternative& a : g.alternatives) {
      if (a.phrase()) {
        q->phrases = true;
        if (a.words.size() > kMaxPhraseWords) {
          *error = "the phrase in '" + g.written + "' has more than 5 words";
          return false;
        }
      }
      if (!library.empty() || &a != &g.alternatives.front()) library += ',';
      library += a.words.empty() ? std::string() : a.words[a.phrase() ? widen(a) : 0].raw;
      for (const QueryWord& w : a.words) {
        if (!display.empty()) display += ',';
        display += w.raw;
      }
    }
    if (library.size() > kMaxGroupBytes || display.size() > kMaxGroupBytes) {
      *error = "group '" + g.written.substr(0, 40) + "...' is longer than 199 bytes";
      return false;
    }
    const char* prefix = g.negated ? kNegationPrefix : "";
    // A negated group with a phrase cannot be widened: it is checked alone.
    if (!(g.negated && g.HasPhrase())) q->library += prefix + library + kGroupEnd;
    q->display += prefix + display + kGroupEnd;
  }
  return true;
}

// The groups of one phrase, each word a group, for the ordered markup.
std::string PhraseQuery(const QueryAlternative& a) {
  std::string q;
  for (const QueryWord& w : a.words) q += w.raw + kGroupEnd;
  return q;
}

bool Contains(const std::vector<TermPosting>& postings, uint32_t record) {
  auto it = std::lower_bound(postings.begin(), postings.end(), record,
                             [](const TermPosting& p, uint32_t r) { return p.record < r; });
  return it != postings.end() && it->record == record;
}

struct Match {
  uint32_t record;
  std::string marked;  // library text with marks, where a check marked it up
};

// The search over one open search file.
class Searcher {
 public:
  Searcher(int32_t id, SearchFile* sf, const uint8_t* area, StoreReader* store, bool have_store,
           const Output& out)
      : id_(id), sf_(sf), area_(area), store_(store), have_store_(have_store), out_(out) {}

  // The postings of a normalised term, read once.
  const std::vector<TermPosting>& Postings(const std::string& term) {
    for (auto& [t, p] : postings_) {
      if (t == term) return p;
    }
    postings_.emplace_back(term, std::vector<TermPosting>{});
    TermOccurrences(sf_->index, area_, term.c_str(), &postings_.back().second);
    return postings_.back().second;
  }

  bool Load(uint32_t record, RecordText* t, std::string* error) {
    if (!store_->Fetch(record, &t->original)) {
      *error = store_->damaged() ? store_->path() + ": damaged record store (the text of record " +
                                       std::to_string(record) + " does not match its checksum)"
                                 : "cannot read record " + std::to_string(record) +
                                       " of the record store";
      return false;
    }
    MakeLibraryText(out_, &convert_, t);
    return true;
  }

  void Prepare(const std::string& query) {
    if (query == prepared_) return;
    BasPrepareDefinedSearch(id_, query.c_str(), area_, 0);
    prepared_ = query;
  }

  // The ordered or plain markup of the prepared query over a library text;
  // `met` is the markup's result.
  std::string MarkUp(const std::string& text, bool ordered, bool in_order, long near, bool* met) {
    std::string cut = text.substr(0, ordered ? kMaxMarkupBytes : kMaxTextBytes);
    HostText h;
    if (!h.Set(cut)) {
      *met = false;
      return cut;
    }
    const char open[2] = {kMarkOpen, 0}, close[2] = {kMarkClose, 0};
    int16_t r = ordered ? BasOrderTextMatch(id_, h.var(), open, close, in_order ? 1 : 0,
                                            static_cast<int16_t>(near), 0)
                        : BasMarkUpTextMatch(id_, h.var(), open, close);
    *met = r != 0;
    return h.Get();
  }

  // The matches of the cut query, in record order: the library's answer to
  // the widened query, then the groups with phrases checked record by
  // record, then, with `in_order` or `near`, the order and proximity of
  // the groups (each match then keeps its marked text). `records` bounds
  // the records a query of negated phrases alone runs over.
  bool FindMatches(const CutQuery& query, bool in_order, long near, uint32_t records,
                   std::vector<Match>* matches, std::string* error) {
    matches->clear();
    if (query.library.empty()) {
      for (uint32_t r = 0; r < records; ++r) matches->push_back({r, {}});
    } else if (BasMakeSearch(id_, query.library.c_str(), area_) != 0) {
      int32_t pos = -1;
      if (BasFirstOccurMatch(id_, &pos) != 0) {
        do {
          // Bits behind the last record stand for no record.
          if (have_store_ && static_cast<uint32_t>(pos) >= store_->count()) break;
          matches->push_back({static_cast<uint32_t>(pos), {}});
        } while (BasNextOccurMatch(id_, &pos) != 0);
      }
    }
    phrase_postings_.assign(query.groups.size(), {});
    for (size_t g = 0; g < query.groups.size(); ++g) {
      phrase_postings_[g].resize(query.groups[g].alternatives.size());
    }
    if (!query.phrases && !in_order && near == 0) return true;
    // Each candidate's text is read once, for both checks.
    RecordText text;
    std::vector<Match> kept;
    for (Match& m : *matches) {
      if (!Load(m.record, &text, error)) return false;
      if (query.phrases && !PhrasesHold(query, m.record, text)) continue;
      if (in_order || near != 0) {
        bool met = false;
        Prepare(query.display);
        m.marked = MarkUp(text.library, true, in_order, near, &met);
        if (!met) continue;
      }
      kept.push_back(std::move(m));
    }
    matches->swap(kept);
    return true;
  }

  // Whether every group with a phrase holds (a negated one: does not hold)
  // in the record's text; the runs of each phrase found are kept for the
  // ranking.
  bool PhrasesHold(const CutQuery& query, uint32_t record, const RecordText& text) {
    for (size_t g = 0; g < query.groups.size(); ++g) {
      const QueryGroup& group = query.groups[g];
      if (!group.HasPhrase()) continue;
      bool hit = false;
      for (size_t a = 0; a < group.alternatives.size(); ++a) {
        const QueryAlternative& alt = group.alternatives[a];
        if (!alt.phrase()) {
          if (!alt.words.empty() && Contains(Postings(alt.words[0].term), record)) hit = true;
          continue;
        }
        uint32_t runs = PhraseRuns(alt, text.library, nullptr);
        if (runs > 0) {
          hit = true;
          phrase_postings_[g][a].push_back({record, runs});
        }
      }
      if (hit == group.negated) return false;
    }
    return true;
  }

  // The occurrences of alternative `a` of group `g` per record: a phrase's
  // runs in the records FindMatches kept, or a term's from the index.
  const std::vector<TermPosting>& AlternativePostings(const CutQuery& query, size_t g, size_t a) {
    const QueryAlternative& alt = query.groups[g].alternatives[a];
    if (alt.phrase()) return phrase_postings_[g][a];
    return Postings(alt.words[0].term);
  }

  // How often the phrase stands in the text (0: not at all); `marked` gets
  // the text with only the phrase's words marked.
  uint32_t PhraseRuns(const QueryAlternative& a, const std::string& text, std::string* marked) {
    Prepare(PhraseQuery(a));
    bool met = false;
    std::string m = MarkUp(text, true, true, 1, &met);
    if (!met) return 0;
    uint32_t marks = static_cast<uint32_t>(std::count(m.begin(), m.end(), kMarkOpen));
    if (marked != nullptr) marked->swap(m);
    return std::max<uint32_t>(1, marks / static_cast<uint32_t>(a.words.size()));
  }

 private:
  int32_t id_;
  SearchFile* sf_;
  const uint8_t* area_;
  StoreReader* store_;
  bool have_store_;
  Output out_;
  ToCp1252 convert_;
  std::string prepared_;
  std::vector<std::pair<std::string, std::vector<TermPosting>>> postings_;
  std::vector<std::vector<std::vector<TermPosting>>> phrase_postings_;  // [group][alternative]
};

// BM25 scores of `matches` (one search file's, record order) over the
// positive groups' alternatives. `stats` and, when given, the document
// frequency of every alternative ([group][alternative]) are the whole
// collection's; without them each alternative's frequency is this search
// file's own.
std::vector<double> ScoreMatches(const CutQuery& query, Searcher& searcher,
                                 const CollectionStats& stats, const RecordLengths& lengths,
                                 const std::vector<Match>& matches,
                                 const std::vector<std::vector<uint64_t>>* frequencies) {
  std::vector<double> scores(matches.size(), 0.0);
  if (matches.empty()) return scores;
  std::vector<uint32_t> records;
  records.reserve(matches.size());
  for (const Match& m : matches) records.push_back(m.record);
  for (size_t g = 0; g < query.groups.size(); ++g) {
    const QueryGroup& group = query.groups[g];
    if (group.negated) continue;
    for (size_t a = 0; a < group.alternatives.size(); ++a) {
      const QueryAlternative& alt = group.alternatives[a];
      if (alt.words.empty() || (!alt.phrase() && alt.words[0].term.empty())) continue;
      const std::vector<TermPosting>& postings = searcher.AlternativePostings(query, g, a);
      uint64_t df = frequencies != nullptr ? (*frequencies)[g][a] : postings.size();
      AddTermScores(stats, lengths, Idf(stats, df), postings, records, &scores);
    }
  }
  return scores;
}

}  // namespace

int SearchWith(const std::vector<std::string>& args) {
  SearchOptions o;
  std::string error;
  bool help = false;
  if (!ParseArgs(args, &o, &error, &help)) return UsageError(kName, error);
  if (help) {
    std::fputs(kSearchUsage, stdout);
    return 0;
  }
  for (const std::string& g : o.groups) {
    bool negated = !g.empty() && g[0] == '-';
    std::string text = negated ? g.substr(1) : g;
    if (text.empty()) return UsageError(kName, "empty group '" + g + "'");
    if (text.find('\xFF') != std::string::npos) {
      return UsageError(kName, "a group cannot hold the byte 0xFF");
    }
  }

  SearchTarget target;
  if (!OpenSearchTarget(o.file, o.show || o.in_order || o.near != 0, &target, &error)) {
    return Fail(kName, error);
  }
  const bool have_store = target.have_store();
  const bool tagged = target.tagged();
  std::error_code ec;
  // The records' lengths (for ranking) from the stores; the file names of a
  // collection of files from beside a single search file.
  std::vector<std::vector<uint32_t>> lengths(target.shards.size());
  bool have_lengths = have_store;
  for (size_t i = 0; i < target.shards.size() && have_store; ++i) {
    target.shards[i]->store.AllWords(&lengths[i]);
    if (lengths[i].empty()) have_lengths = false;
  }
  std::vector<RecordNames> infos(target.shards.size());
  for (size_t i = 0; i < target.shards.size() && have_store; ++i) {
    const std::string& path = target.shards[i]->path;
    if (!fs::exists(NamesPathFor(path), ec)) continue;
    if (!ReadRecordNames(NamesPathFor(path), &infos[i], &error)) return Fail(kName, error);
    if (infos[i].search_file_size != fs::file_size(path, ec) ||
        infos[i].names.size() != target.shards[i]->store.count()) {
      return Fail(kName, NamesPathFor(path) + ": the file names belong to another index");
    }
  }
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

  std::vector<SearchFile*> files;
  for (const auto& shard : target.shards) {
    SearchFile* sf = FindSearchFile(TheLibrary().search, shard->search_file);
    if (sf == nullptr) return Fail(kName, shard->path + ": not a search file");
    files.push_back(sf);
  }

  Output out;
  out.store = have_store && target.shards[0]->store.encoding() == kStoreEncodingUtf8
                  ? TextEncoding::kUtf8
                  : TextEncoding::kCp1252;
  out.utf8 = o.json || out.store == TextEncoding::kUtf8 || OutputIsUtf8();
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  const bool colour = !o.json && IsTerminal(stdout) && (no_color == nullptr || *no_color == 0) &&
                      !(term != nullptr && std::strcmp(term, "dumb") == 0);
  out.open = colour ? "\x1b[1;31m" : "[";
  out.close = colour ? "\x1b[0m" : "]";
  out.cut = out.utf8 ? "\xE2\x80\xA6" : "...";

  std::vector<std::unique_ptr<Searcher>> searchers;
  for (size_t i = 0; i < target.shards.size(); ++i) {
    OpenShard& shard = *target.shards[i];
    searchers.push_back(std::make_unique<Searcher>(shard.search_file, files[i], area,
                                                   &shard.store, have_store, out));
  }
  // Records a posting list counts: those not deleted.
  auto live = [&](size_t i, const std::vector<TermPosting>& postings) {
    uint64_t n = 0;
    for (const TermPosting& p : postings) n += IsDeleted(target.shards[i]->deleted, p.record) ? 0 : 1;
    return n;
  };

  // The arguments in the library's code page, cut in the index's tables
  // (every shard has the same); a word group is a key when any shard has it.
  CutQuery query;
  {
    ToCp1252 convert;
    CutTables tables{files[0]->index.clewTable, files[0]->index.normTable, [&](const std::string& t) {
                       if (t.size() > kMaxGroupBytes) return false;
                       for (SearchFile* sf : files) {
                         if (SeekKey(sf->index, t.c_str()) == 1 && !LookupFailed(sf->index)) return true;
                       }
                       return false;
                     }};
    for (const std::string& g : o.groups) {
      bool negated = g[0] == '-';
      std::string text = negated ? g.substr(1) : g;
      std::vector<uint32_t> origin;
      std::string library;
      if (IsUtf8(text)) {
        library = convert.Convert(text, &origin);
      } else {
        library = text;
        for (uint32_t i = 0; i < text.size(); ++i) origin.push_back(i);
      }
      if (LibraryGroupBytes(library) > kMaxGroupBytes) {
        return UsageError(kName, "group '" + g.substr(0, 40) + "...' is longer than 199 bytes");
      }
      query.groups.push_back(CutGroup(text, library, origin, negated, tables));
    }
    auto rarest = [&](const QueryAlternative& a) {
      size_t best = 0, fewest = SIZE_MAX;
      for (size_t i = 0; i < a.words.size(); ++i) {
        if (!a.words[i].literal) continue;
        size_t n = 0;
        for (size_t k = 0; k < searchers.size(); ++k) {
          n += live(k, searchers[k]->Postings(a.words[i].term));
        }
        if (n < fewest) {
          best = i;
          fewest = n;
        }
      }
      return best;
    };
    if (!MakeQueries(&query, rarest, &error)) return UsageError(kName, error);
  }
  if (query.phrases && !have_store) {
    return Fail(kName, o.file + ": no record store " + StorePathFor(o.file) +
                           " beside it, so phrases cannot be checked");
  }

  // Every shard's matches, its deleted records left out.
  std::vector<std::vector<Match>> found(target.shards.size());
  size_t total = 0;
  for (size_t i = 0; i < target.shards.size(); ++i) {
    OpenShard& shard = *target.shards[i];
    const uint32_t records =
        have_store ? shard.records : static_cast<uint32_t>(files[i]->index.mapBytes) * 8;
    std::vector<Match> all;
    if (!searchers[i]->FindMatches(query, o.in_order, o.near, records, &all, &error)) {
      return Fail(kName, shard.store_path + ": " + error);
    }
    for (Match& m : all) {
      if (!IsDeleted(shard.deleted, m.record)) found[i].push_back(std::move(m));
    }
    total += found[i].size();
  }
  // A query that found nothing names a word that no record holds.
  if (total == 0) {
    std::string absent;
    for (const QueryGroup& g : query.groups) {
      if (g.negated || !absent.empty()) continue;
      for (const QueryAlternative& a : g.alternatives) {
        for (const QueryWord& w : a.words) {
          if (!absent.empty() || !w.literal || w.term.empty()) continue;
          uint64_t holders = 0;
          for (size_t i = 0; i < searchers.size(); ++i) {
            holders += live(i, searchers[i]->Postings(w.term));
          }
          if (holders == 0) absent = w.shown;
        }
      }
    }
    if (!absent.empty()) {
      if (!IsUtf8(absent) && out.utf8) absent = Cp1252ToUtf8(absent);
      std::fflush(stdout);
      std::fprintf(stderr, "klevir search: no record has \"%s\"\n", absent.c_str());
    }
  }

  // Scores: BM25 over the positive groups' alternatives, with the whole
  // collection's statistics (its records, their mean length and every
  // alternative's document frequency, deleted records left out).
  const bool ranked = o.order == Order::kRank && have_lengths;
  struct Found {
    size_t shard;
    Match* match;
  };
  std::vector<Found> matches;
  matches.reserve(total);
  for (size_t i = 0; i < found.size(); ++i) {
    for (Match& m : found[i]) matches.push_back({i, &m});
  }
  std::vector<double> scores;
  if (ranked) {
    CollectionStats stats;
    uint64_t words = 0;
    for (size_t i = 0; i < target.shards.size(); ++i) {
      for (uint32_t r = 0; r < lengths[i].size(); ++r) {
        if (IsDeleted(target.shards[i]->deleted, r)) continue;
        ++stats.records;
        words += lengths[i][r];
      }
    }
    stats.average_words =
        stats.records == 0 ? 0 : static_cast<double>(words) / static_cast<double>(stats.records);
    std::vector<std::vector<uint64_t>> frequencies(query.groups.size());
    for (size_t g = 0; g < query.groups.size(); ++g) {
      const QueryGroup& group = query.groups[g];
      frequencies[g].assign(group.alternatives.size(), 0);
      if (group.negated) continue;
      for (size_t a = 0; a < group.alternatives.size(); ++a) {
        const QueryAlternative& alt = group.alternatives[a];
        if (alt.words.empty() || (!alt.phrase() && alt.words[0].term.empty())) continue;
        for (size_t i = 0; i < searchers.size(); ++i) {
          frequencies[g][a] += live(i, searchers[i]->AlternativePostings(query, g, a));
        }
      }
    }
    for (size_t i = 0; i < searchers.size(); ++i) {
      std::vector<double> s = ScoreMatches(query, *searchers[i], stats, RecordLengths{&lengths[i]},
                                           found[i], &frequencies);
      scores.insert(scores.end(), s.begin(), s.end());
    }
  }
  const bool proximity = o.in_order || o.near != 0;
  const size_t begin = std::min(total, static_cast<size_t>(o.offset));
  const size_t end =
      o.limit < 0 ? total : std::min(total, begin + static_cast<size_t>(o.limit));
  std::vector<size_t> order;
  if (ranked) {
    order = BestFirst(scores, end);
  } else {
    order.resize(total);
    for (size_t i = 0; i < total; ++i) order[i] = i;
  }

  // The marked library text of a match, for its snippet or its display.
  const bool one_phrase = query.groups.size() == 1 && !query.groups[0].negated &&
                          query.groups[0].alternatives.size() == 1 &&
                          query.groups[0].alternatives[0].phrase();
  auto marked_text = [&](Searcher& searcher, Match& m, const RecordText& text) {
    if (proximity) return m.marked;
    if (one_phrase) {
      std::string marked;
      if (searcher.PhraseRuns(query.groups[0].alternatives[0], text.library, &marked) > 0) {
        return marked;
      }
    }
    searcher.Prepare(query.display);
    bool met = false;
    return searcher.MarkUp(text.library, tagged, false, 0, &met);
  };
  auto reader_text = [&](const std::string& original) {
    if (out.store == TextEncoding::kUtf8) return CleanUtf8(original);
    return out.utf8 ? Cp1252ToUtf8(original) : original;
  };
  auto load = [&](const Found& f, RecordText* text) {
    if (searchers[f.shard]->Load(f.match->record, text, &error)) return true;
    if (!target.shards[f.shard]->store.damaged() && target.collection) {
      error = target.shards[f.shard]->store_path + ": " + error;
    }
    return false;
  };
  auto number = [&](const Found& f) {
    return static_cast<long long>(target.shards[f.shard]->first) + f.match->record;
  };

  // Every text listed is read, and so checked against its checksum, before
  // anything is printed: a damaged store gives its one line and no listing.
  if (have_store) {
    RecordText text;
    for (size_t k = begin; k < end; ++k) {
      if (!load(matches[order[k]], &text)) return Fail(kName, error);
    }
  }

  if (o.json) {
    nlohmann::json doc;
    doc["matches"] = total;
    doc["results"] = nlohmann::json::array();
    RecordText text;
    for (size_t k = begin; k < end; ++k) {
      const Found& f = matches[order[k]];
      Match& m = *f.match;
      nlohmann::json r;
      r["record"] = number(f);
      if (ranked) r["score"] = std::round(scores[order[k]] * 1e6) / 1e6;
      if (have_store) {
        if (!load(f, &text)) return Fail(kName, error);
        r["title"] =
            ShowMarks(ShortTitle(reader_text(FirstLine(text.original, tagged, names)), out), out);
        std::string marked = ForReader(marked_text(*searchers[f.shard], m, text), text, out);
        const RecordNames& info = infos[f.shard];
        r["snippet"] = ShowMarks(
            MakeSnippet(SnippetSource(Render(marked, tagged, names, false), info.names.empty())),
            out);
        if (!info.names.empty()) r["file"] = CleanUtf8(info.names[m.record]);
      }
      doc["results"].push_back(std::move(r));
    }
    std::string dumped = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", dumped.c_str());
    std::fflush(stdout);
    return 0;
  }

  std::printf("%zu %s\n", total, total == 1 ? "match" : "matches");
  RecordText text;
  for (size_t k = begin; k < end; ++k) {
    const Found& f = matches[order[k]];
    Match& m = *f.match;
    if (!have_store) {
      std::printf("%7lld\n", number(f));
      continue;
    }
    if (!load(f, &text)) return Fail(kName, error);
    std::string marked = ForReader(marked_text(*searchers[f.shard], m, text), text, out);
    const RecordNames& info = infos[f.shard];
    if (o.show) {
      if (info.names.empty()) {
        std::printf("\nrecord %lld\n", number(f));
      } else {
        std::printf("\nrecord %lld  %s\n", number(f), CleanUtf8(info.names[m.record]).c_str());
      }
      PrintIndented(ShowMarks(Render(marked, tagged, names, true), out));
      size_t most = proximity || tagged ? kMaxMarkupBytes : kMaxTextBytes;
      if (text.library.size() > most) {
        std::printf("  (the first %zu of %zu bytes of the record)\n", most, text.original.size());
      }
      continue;
    }
    std::string title = info.names.empty()
                            ? ShortTitle(reader_text(FirstLine(text.original, tagged, names)), out)
                            : CleanUtf8(info.names[m.record]);
    std::printf("%7lld  %s\n", number(f), title.c_str());
    std::string snippet =
        MakeSnippet(SnippetSource(Render(marked, tagged, names, false), info.names.empty()));
    if (!snippet.empty()) std::printf("         %s\n", ShowMarks(snippet, out).c_str());
  }
  if (end < total) std::printf("(%zu more)\n", total - end);
  std::fflush(stdout);
  return 0;
}

int RunSearch(int argc, char** argv) {
  return SearchWith(std::vector<std::string>(argv, argv + argc));
}

}  // namespace klevir::tool
