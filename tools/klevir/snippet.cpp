/*
 * Picks the window of words that shows a marked text's matches best and writes it as one line.
 * MakeSnippet splits the text at blanks into pieces, notes what was marked in each and whether a
 * mark was already open, slides a window over them and copies the best one with its marks
 * balanced. Runs of blanks, line breaks included, become a single space.
 */
#include "tools/klevir/snippet.h"

#include <set>
#include <vector>

namespace klevir::tool {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct Piece {
  std::string text;
  bool open_before = false;  // the piece starts inside a mark
  std::string matched;       // the marked part, lower case ASCII ("" when none)
};

}  // namespace

std::string MakeSnippet(const std::string& marked, size_t words) {
  std::vector<Piece> pieces;
  bool inside = false;
  for (size_t i = 0; i < marked.size();) {
    while (i < marked.size() && Blank(marked[i])) ++i;
    if (i == marked.size()) break;
    Piece p;
    p.open_before = inside;
    while (i < marked.size() && !Blank(marked[i])) {
      char c = marked[i++];
      if (c == kMarkOpen) {
        inside = true;
      } else if (c == kMarkClose) {
        inside = false;
      } else if (inside) {
        p.matched += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      }
      p.text += c;
    }
    // A piece holding nothing but an opening mark still counts as a match. The blank cannot equal
    // a real matched word, since pieces contain no blanks.
    if (inside && p.matched.empty()) p.matched.assign(1, ' ');  // a mark spanning blanks
    pieces.push_back(std::move(p));
  }
  if (pieces.empty()) return {};
  if (words == 0) words = 1;
  size_t n = pieces.size() < words ? pieces.size() : words;

  // The most distinct matched words, then the most matches, then the
  // matches most in the middle, then the earliest.
  size_t best = 0, best_distinct = 0, best_count = 0, best_skew = 0;
  for (size_t start = 0; start + n <= pieces.size(); ++start) {
    std::set<std::string> distinct;
    size_t count = 0, first = n, last = 0;
    for (size_t k = start; k < start + n; ++k) {
      if (!pieces[k].matched.empty()) {
        distinct.insert(pieces[k].matched);
        ++count;
        if (first == n) first = k - start;
        last = k - start;
      }
    }
    size_t left = first == n ? 0 : first, right = first == n ? 0 : n - 1 - last;
    // For n = 12, matches at positions 0 to 3 leave 0 words before and 8 after, a skew of 8;
    // matches at 5 and 6 leave 5 and 5, a skew of 0.
    size_t skew = left > right ? left - right : right - left;
    // The strict comparisons keep the earlier window on a full tie, so a text without matches
    // gives its beginning.
    if (start == 0 || distinct.size() > best_distinct ||
        (distinct.size() == best_distinct &&
         (count > best_count || (count == best_count && skew < best_skew)))) {
      best = start;
      best_distinct = distinct.size();
      best_count = count;
      best_skew = skew;
    }
  }

  std::string out;
  if (best > 0) out += kCut;
  bool open = false;
  for (size_t k = best; k < best + n; ++k) {
    if (k > best || best > 0) out += ' ';
    // The opening mark lies in a piece before the window, so it is written again here.
    if (k == best && pieces[k].open_before) {
      out += kMarkOpen;
      open = true;
    }
    for (char c : pieces[k].text) {
      if (c == kMarkOpen) open = true;
      if (c == kMarkClose) {
        if (!open) continue;
        open = false;
      }
      out += c;
    }
  }
  if (open) out += kMarkClose;
  if (best + n < pieces.size()) {
    out += ' ';
    out += kCut;
  }
  return out;
}

}  // namespace klevir::tool
