/*
 * Turns one query argument into lookup words in two passes over each comma piece. CutGroup first
 * measures the piece against the character tables, then either keeps it whole or collects its runs
 * of word bytes. Both ways end in MakeWord, which gets the lookup form from Normalise and the
 * user's spelling through origin. Positions are offsets into the library bytes throughout, so
 * origin has to describe those same bytes. LibraryGroupBytes stands apart and counts bytes under
 * the same rule for blanks behind a comma.
 */
#include "tools/klevir/query_words.h"

namespace klevir::tool {
namespace {

constexpr char kRangeMark = '#';

// The wildcards count as word bytes whatever clew holds for them, so "her*n" is one run and is not
// cut at the star.
bool WordByte(const CutTables& t, unsigned char b) { return t.clew[b] != 0 || b == '*' || b == '?'; }

QueryWord MakeWord(const std::string& library, size_t begin, size_t end, const std::string& shown,
                   const std::vector<uint32_t>& origin, const uint8_t* norm) {
  QueryWord w;
  w.raw = library.substr(begin, end - begin);
  w.term = Normalise(w.raw, norm);
  w.literal = w.raw.find_first_of("*?") == std::string::npos && (w.raw.empty() || w.raw[0] != kRangeMark);
  if (begin < end && end <= origin.size()) {
    // Library bytes and shown bytes can differ in number. With "né x" in UTF-8, origin is {0, 1,
    // 3, 4}; the word at bytes 0 to 2 takes shown from 0 to origin[2] = 3, which is both bytes of
    // the "é".
    size_t from = origin[begin];
    size_t to = end < origin.size() ? origin[end] : shown.size();
    // Offsets that run backwards give an empty text; without this the unsigned length below would
    // wrap.
    if (to < from) to = from;
    w.shown = shown.substr(from, to - from);
  } else {
    w.shown = w.raw;
  }
  return w;
}

}  // namespace

bool QueryGroup::HasPhrase() const {
  for (const QueryAlternative& a : alternatives) {
    if (a.phrase()) return true;
  }
  return false;
}

std::string Normalise(const std::string& raw, const uint8_t* norm) {
  std::string out;
  for (unsigned char b : raw) {
    // A zero in norm drops the byte, so the result can be shorter than the input or empty.
    if (norm[b] != 0) out += static_cast<char>(norm[b]);
  }
  return out;
}

QueryGroup CutGroup(const std::string& shown, const std::string& library,
                    const std::vector<uint32_t>& origin, bool negated, const CutTables& tables) {
  QueryGroup g;
  g.negated = negated;
  g.written = shown;
  size_t start = 0;
  // The bound is inclusive so that an empty argument still yields one alternative, and "a," yields
  // a second, empty one.
  while (start <= library.size()) {
    // The library drops the blanks behind a ",".
    if (start > 0) {
      while (start < library.size() && library[start] == ' ') ++start;
    }
    size_t comma = library.find(',', start);
    if (comma == std::string::npos) comma = library.size();
    QueryAlternative alt;
    const std::string piece = library.substr(start, comma - start);
    std::string whole = Normalise(piece, tables.norm);
    bool single = true;
    if (piece.empty() || piece[0] == kRangeMark) {
      single = true;
    } else {
      size_t runs = 0;
      for (size_t i = 0; i < piece.size();) {
        while (i < piece.size() && !WordByte(tables, static_cast<unsigned char>(piece[i]))) ++i;
        if (i == piece.size()) break;
        size_t j = i;
        while (j < piece.size() && WordByte(tables, static_cast<unsigned char>(piece[j]))) ++j;
        // A run that normalises to nothing is not counted, in step with the cutting loop below,
        // which leaves such words out.
        if (!Normalise(piece.substr(i, j - i), tables.norm).empty()) ++runs;
        i = j;
      }
      // Separators are bytes outside words that survive normalising. If the tables keep the blank,
      // "long meadow" has two runs and a separator: it stays whole when is_key accepts its
      // normalised form and otherwise becomes a phrase of two words. An unset is_key counts as no
      // key.
      bool separators = false;
      for (unsigned char b : piece) {
        if (!WordByte(tables, b) && tables.norm[b] != 0) separators = true;
      }
      // Kept whole: one word, a key as it stands, or no word at all.
      single = runs <= 1 && !separators;
      // Among separators ("\x93Unix", "(heron)") one word is just that word.
      if (!single && (runs == 0 || (whole.find_first_of("*?") == std::string::npos &&
                                    tables.is_key && tables.is_key(whole)))) {
        single = true;
      }
    }
    if (single) {
      alt.words.push_back(MakeWord(library, start, comma, shown, origin, tables.norm));
    } else {
      for (size_t i = start; i < comma;) {
        while (i < comma && !WordByte(tables, static_cast<unsigned char>(library[i]))) ++i;
        if (i == comma) break;
        size_t j = i;
        while (j < comma && WordByte(tables, static_cast<unsigned char>(library[j]))) ++j;
        QueryWord w = MakeWord(library, i, j, shown, origin, tables.norm);
        if (!w.term.empty()) alt.words.push_back(std::move(w));
        i = j;
      }
    }
    g.alternatives.push_back(std::move(alt));
    if (comma == library.size()) break;
    start = comma + 1;
  }
  return g;
}

size_t LibraryGroupBytes(const std::string& text) {
  size_t bytes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && i > 0) {
      // Looks back over the whole run of blanks, so each blank behind a comma is dropped, not just
      // the first: "a,  b c" has 7 bytes and counts as 5.
      size_t j = i;
      while (j > 0 && text[j - 1] == ' ') --j;
      if (j > 0 && text[j - 1] == ',') continue;
    }
    ++bytes;
  }
  return bytes;
}

}  // namespace klevir::tool
