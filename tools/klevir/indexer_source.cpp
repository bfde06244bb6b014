// Records of an entry source, and their hand-over to the library in pieces.
#include <algorithm>
#include <cstring>

#include "host/host_utilities.h"
#include "platform/platform.h"
#include "tools/klevir/indexer_parts.h"
#include "words/indexing.h"

namespace fs = std::filesystem;

namespace klevir::tool {
namespace {

constexpr char kEntryMarker[] = "<ENTRY>";
constexpr size_t kEntryMarkerBytes = 7;
// The library keeps the first 199 bytes (after normalising) of a word.
constexpr size_t kKeyBytes = 199;
constexpr char kRefIdKey[] = "REFID=";
constexpr size_t kRefIdKeyBytes = 6;

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The tag code in force where a cut is made, and the scan of a tagged text
// up to there.
struct TaggedScan {
  size_t at = 0;            // the next byte to look at
  uint8_t code = 1;         // the tag code in force
  size_t blocked = 0;       // no cut before this position
  size_t next_ref = 0;      // where the next "REFID=" begins (npos: none)
  // Whether the library's plain copy of the text so far ends between two
  // words: after a separator or a tag marker. A "<W>" group or reference
  // tag leaves no trace in the copy, so the bytes around it join.
  bool boundary = true;
};

// How the library's tagged indexing reads the tag at text[i] == '<', read
// with its own parser over a table made from the same names: the tag code
// it sets (0: none), and where the scan goes on; a reference tag sets no
// code but is stepped over; an unrecognised one is text.
struct TagRead {
  int code = 0;
  bool stepped = false;
  size_t after = 0;
};

TagRead ReadTag(const std::string& text, size_t i, const TagTable& tags) {
  TagRead r;
  size_t at = i;
  r.code = ParseTag(tags, text.data(), text.size(), &at);
  r.stepped = r.code != 0 || at != i;
  r.after = at;
  return r;
}

// The library's tag table of a list of names, freed with the scan.
struct ScanTags {
  TagTable table;
  bool complete = false;  // false: out of memory for a name
  explicit ScanTags(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += name + '\xFF';
    // Names beyond the table's room go unrecognised, as in the library.
    size_t room = std::min(names.size(), static_cast<size_t>(kMaxTagNames));
    int32_t first_free = InitTagTable(table, list.c_str());
    complete = static_cast<size_t>(first_free - kFirstTagCode) == room;
  }
  ~ScanTags() { ClearTagTable(table); }
  ScanTags(const ScanTags&) = delete;
  ScanTags& operator=(const ScanTags&) = delete;
};

// The opening tag that puts a piece of a tagged text under `code`.
std::string OpeningTag(uint8_t code, const std::vector<std::string>& names) {
  if (code == 127) return "<$RESERVED$>";
  if (code >= 2 && static_cast<size_t>(code - 2) < names.size()) return "<" + names[code - 2] + ">";
  return {};
}

// Moves the scan over text[scan->at] and registers "REFID=" values that
// begin up to there as places not to cut.
void RegisterValues(const std::string& text, size_t upTo, TaggedScan* scan) {
  while (scan->next_ref != std::string::npos && scan->next_ref <= upTo) {
    size_t value = scan->next_ref + kRefIdKeyBytes;
    size_t end = text.find_first_of(">\n", value);
    if (end == std::string::npos) end = text.size();
    scan->blocked = std::max(scan->blocked, end + 1);
    scan->next_ref = end < text.size() ? text.find(kRefIdKey, end + 1) : std::string::npos;
  }
}

// One step of the tagged scan at scan->at.
void StepTagged(const CharTables& tables, const std::string& text, const TagTable& tags,
                TaggedScan* scan) {
  size_t i = scan->at;
  RegisterValues(text, i, scan);
  if (text[i] != '<') {
    scan->boundary = tables.clew[static_cast<unsigned char>(text[i])] == 0;
    scan->at = i + 1;
    return;
  }
  TagRead tag = ReadTag(text, i, tags);
  if (tag.stepped) {
    if (tag.code != 0) {
      scan->code = static_cast<uint8_t>(tag.code);
      scan->boundary = true;  // a marker: the words on either side stay apart
    }
    scan->blocked = std::max(scan->blocked, tag.after);
    scan->at = tag.after;
    return;
  }
  if (text.compare(i, 3, "<W>") == 0) {
    // The group: up to the next "<" (at most 199 bytes kept), then on to
    // the next ">"; without one it runs to the end of the text.
    size_t q = i + 3, taken = 0;
    while (q < text.size() && text[q] != '<' && taken < kKeyBytes) {
      unsigned char b = static_cast<unsigned char>(text[q++]);
      if (b != 0x02 && b != 0x0D && b != 0x1A) ++taken;
    }
    size_t close = text.find('>', q);
    size_t end = close == std::string::npos ? text.size() : close + 1;
    scan->blocked = std::max(scan->blocked, end);
    scan->at = end;
    return;
  }
  // An unrecognised tag is text; but a cut inside its name could make the
  // shorter name one of the table's.
  size_t close = text.find('>', i + 1);
  size_t end = std::min(close == std::string::npos ? text.size() : close, i + kMaxTagNameBytes + 3);
  scan->blocked = std::max(scan->blocked, end + 1);
  scan->boundary = tables.clew[static_cast<unsigned char>('<')] == 0;
  scan->at = i + 1;
}

bool CutTagged(const CharTables& tables, const std::string& text,
               const std::vector<std::string>& names, size_t most,
               std::vector<std::string>* pieces, std::string* error) {
  ScanTags tags(names);
  if (!tags.complete) {
    *error = "out of memory for the tag names";
    return false;
  }
  TaggedScan scan;
  scan.next_ref = text.find(kRefIdKey);
  size_t from = 0;
  std::string prefix;
  while (true) {
    size_t room = most - prefix.size();
    if (text.size() - from <= room) {
      pieces->push_back(prefix + text.substr(from));
      return true;
    }
    size_t limit = from + room;
    TaggedScan best;
    bool found = false;
    while (scan.at <= limit && scan.at < text.size()) {
      size_t c = scan.at;
      if (c > from) {
        RegisterValues(text, c, &scan);
        if (c >= scan.blocked && scan.boundary) {
          best = scan;
          found = true;
        }
      }
      StepTagged(tables, text, tags.table, &scan);
    }
    if (!found) {
      *error = "a tagged text with no place to cut it within " + std::to_string(most) +
               " bytes from byte " + std::to_string(from) +
               " (an unclosed \"<W>\" group, or a tag, \"REFID=\" value or word that long)";
      return false;
    }
    pieces->push_back(prefix + text.substr(from, best.at - from));
    from = best.at;
    scan = best;
    prefix = OpeningTag(scan.code, names);
    if (prefix.find(kRefIdKey) != std::string::npos) {
      *error = "a tagged text too long for one piece whose tag name holds \"REFID=\"";
      return false;
    }
  }
}

void CutPlain(const CharTables& tables, const std::string& text, size_t most,
              std::vector<std::string>* pieces) {
  size_t from = 0, n = text.size();
  while (from < n) {
    if (n - from <= most) {
      pieces->push_back(text.substr(from));
      return;
    }
    size_t p = from + most;
    while (p > from && tables.clew[static_cast<unsigned char>(text[p - 1])] != 0) --p;
    if (p > from) {
      pieces->push_back(text.substr(from, p - from));
      from = p;
      continue;
    }
    // One run of word bytes longer than a piece: its line holds the first
    // 199 bytes that normalise to something, which is all the piece needs.
    std::string key;
    size_t e = from;
    while (e < n && tables.clew[static_cast<unsigned char>(text[e])] != 0) {
      if (tables.norm[static_cast<unsigned char>(text[e])] != 0 && key.size() < kKeyBytes) {
        key += text[e];
      }
      ++e;
    }
    if (!key.empty()) pieces->push_back(key);
    from = e;
  }
}

bool BlankZeros(std::string* text) {
  bool any = false;
  for (char& c : *text) {
    if (c == 0) {
      c = ' ';
      any = true;
    }
  }
  return any;
}

}  // namespace

bool OpenEntrySource(const IndexOptions& o, EntrySource* s, std::string* error) {
  *s = EntrySource{};
  s->name = o.source;
  s->files = o.files;
  s->convert = o.convert;
  s->tagged = !o.tag_list.empty();
  std::error_code ec;
  s->path = fs::absolute(o.source, ec);
  if (o.files ? !fs::is_directory(s->path, ec) : !fs::is_regular_file(s->path, ec)) {
    *error = o.source + (fs::exists(o.source, ec) ? (o.files ? ": not a folder" : ": not a file")
                                                  : ": no such file or folder");
    return false;
  }
  if (o.files) {
    for (fs::directory_iterator it(s->path, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec)) s->file_list.push_back(it->path());
    }
    if (ec) {
      *error = o.source + ": " + ec.message();
      return false;
    }
    std::sort(s->file_list.begin(), s->file_list.end());
    if (s->file_list.empty()) {
      *error = o.source + ": the folder holds no files";
      return false;
    }
    return true;
  }
  std::ifstream in(s->path, std::ios::binary);
  if (!in) {
    *error = o.source + ": cannot read";
    return false;
  }
  std::vector<char> block(1 << 20);
  uint64_t base = 0;  // file offset of block[0]
  size_t kept = 0;    // bytes carried over from the previous block
  const volatile std::sig_atomic_t* stop = InterruptSignal();
  while (*stop == 0) {
    in.read(block.data() + kept, static_cast<std::streamsize>(block.size() - kept));
    size_t have = kept + static_cast<size_t>(in.gcount());
    const char* begin = block.data();
    const char* end = begin + have;
    const char* p = begin;
    // Each '<' found by memchr, then the rest of the marker compared.
    while (static_cast<size_t>(end - p) >= kEntryMarkerBytes) {
      p = static_cast<const char*>(std::memchr(p, kEntryMarker[0], static_cast<size_t>(end - p)));
      if (p == nullptr || static_cast<size_t>(end - p) < kEntryMarkerBytes) break;
      if (std::memcmp(p, kEntryMarker, kEntryMarkerBytes) == 0) {
        s->starts.push_back(base + static_cast<uint64_t>(p - begin));
        p += kEntryMarkerBytes;
      } else {
        ++p;
      }
    }
    if (!in) {
      if (in.bad()) {
        *error = o.source + ": cannot read";
        return false;
      }
      base += have;
      break;
    }
    // Keep the marker's length less one byte: a marker may straddle.
    kept = std::min(have, kEntryMarkerBytes - 1);
    std::memmove(block.data(), end - kept, kept);
    base += have - kept;
  }
  if (*stop != 0) {
    *error = "interrupted";
    return false;
  }
  if (s->starts.empty()) {
    *error = o.source + ": no \"<ENTRY>\" in the file";
    return false;
  }
  // What stands before the first marker is no record: unless it is all
  // blanks, the run says so.
  in.clear();
  in.seekg(0);
  bool blank = true;
  for (uint64_t left = s->starts[0]; left > 0 && blank;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    if (!in.read(block.data(), static_cast<std::streamsize>(want))) break;
    for (size_t i = 0; i < want && blank; ++i) blank = IsBlank(static_cast<unsigned char>(block[i]));
    left -= want;
  }
  s->preamble_bytes = blank ? 0 : s->starts[0];
  s->starts.push_back(base);
  return true;
}

bool RecordReader::ReadBytes(uint64_t start, uint64_t length, std::string* text) {
  if (start < window_start_ || start + length > window_start_ + window_.size()) {
    if (!in_.is_open()) in_.open(source_.path, std::ios::binary);
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(start));
    window_.resize(std::max(static_cast<size_t>(length), kWindowBytes));
    in_.read(window_.data(), static_cast<std::streamsize>(window_.size()));
    if (in_.bad()) return false;
    window_.resize(static_cast<size_t>(in_.gcount()));
    window_start_ = start;
    if (length > window_.size()) return false;
  }
  text->assign(window_, static_cast<size_t>(start - window_start_), static_cast<size_t>(length));
  return true;
}

bool RecordReader::Read(uint32_t r, std::string* text, bool* blanked, std::string* error) {
  *blanked = false;
  if (source_.files) {
    const fs::path& file = source_.file_list[r];
    std::error_code ec;
    uint64_t size = fs::file_size(file, ec);
    if (!ec && size > kMaxRecordBytes) {
      *error = file.string() + ": " + std::to_string(size) + " bytes; a record holds at most " +
               std::to_string(kMaxRecordBytes >> 20) + " MiB";
      return false;
    }
    if (!ReadWholeFile(file, text)) {
      *error = file.string() + ": cannot read";
      return false;
    }
  } else {
    uint64_t start = source_.starts[r] + kEntryMarkerBytes;
    uint64_t length = source_.starts[r + 1] - start;
    if (length > kMaxRecordBytes) {
      *error = source_.name + ": entry " + std::to_string(r) + " holds " +
               std::to_string(length) + " bytes; a record holds at most " +
               std::to_string(kMaxRecordBytes >> 20) + " MiB";
      return false;
    }
    if (!ReadBytes(start, length, text)) {
      *error = source_.name + ": cannot read entry " + std::to_string(r);
      return false;
    }
    if (source_.convert) {
      *blanked = BlankZeros(text);
      DropLineBreaks(text->data());
      ExpandNewlineTags(text->data());
      size_t n = DropWordTags(text->data());
      std::string converted(n, '\0');
      plat::OemToAnsi(text->data(), converted.data(), n);
      text->swap(converted);
    }
  }
  if (BlankZeros(text)) *blanked = true;
  if (source_.tagged) {
    for (char& c : *text) {
      if (c == '\xFF' || c == '\x1A') c = ' ';
    }
  }
  return true;
}

bool CutRecordText(const CharTables& tables, const std::string& text, bool tagged,
                   const std::vector<std::string>& names, size_t plainMost, size_t taggedMost,
                   std::vector<std::string>* pieces, std::string* error) {
  pieces->clear();
  if (!tagged) {
    CutPlain(tables, text, plainMost, pieces);
    return true;
  }
  return CutTagged(tables, text, names, taggedMost, pieces, error);
}

bool SaveRecordText(const CharTables& tables, int16_t words, const std::string& text,
                    bool tagged, const std::vector<std::string>& names, int32_t record,
                    int32_t highest, std::string* error) {
  auto save = [&](const char* piece) {
    if (tagged) {
      IndSaveTaggedRecord(tables.clew, tables.norm, words, piece, record, highest);
    } else {
      IndSaveRecord(tables.clew, tables.norm, words, piece, 1, record, highest);
    }
  };
  if (text.size() <= (tagged ? kTaggedPieceBytes : kPlainPieceBytes)) {
    save(text.c_str());
    return true;
  }
  std::vector<std::string> pieces;
  if (!CutRecordText(tables, text, tagged, names, kPlainPieceBytes, kTaggedPieceBytes, &pieces,
                     error)) {
    return false;
  }
  for (const std::string& piece : pieces) save(piece.c_str());
  return true;
}

}  // namespace klevir::tool
