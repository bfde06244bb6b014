// WildcardMatch, step by step as the library has always matched:
//   1. while the pattern byte p is not 0 and (p equals the text byte, or p
//      is "?" and the text byte is not 0): advance both;
//   2. at the pattern's end: match exactly when the text ends too;
//   3. p not "*": no match;
//   4. skip the run of "*"; q = the byte after it, n = the rest of the text;
//   5. q "?": try the pattern from q against the text from each i < n;
//   6. else: try it from each i <= n where text byte i equals q.
// The tries of step 5 or 6 for one star run are "is there an i >= from
// where the rest matches"; once that failed from some `from`, it fails
// from every later one. Each star run therefore remembers the lowest
// `from` known to fail, and a scan stops there: over all failed scans of
// a run every text position is tried at most once, which keeps patterns
// such as "*a*a*a*b" against long runs of "a" polynomial. (A success ends
// the whole match at once, so only failures need remembering.)
#include "search/wildcard.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace klevir {
namespace {

constexpr size_t kMaxMemoRuns = 256;  // star runs that remember their failures

struct Matcher {
  const unsigned char* p;
  const unsigned char* t;
  size_t textLength;
  // Star runs: the pattern offset just behind each run, ascending, and the
  // lowest text position from which the run's scan is known to fail.
  uint16_t runEnd[kMaxMemoRuns];
  size_t failFrom[kMaxMemoRuns];
  size_t runs = 0;
  bool memo = false;

  size_t RowOf(size_t q) const {
    size_t lo = 0, hi = runs;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (runEnd[mid] < q) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  // Steps 5 and 6: the pattern from q (just behind a star run) against the
  // text from each candidate i >= from.
  bool Scan(size_t q, size_t from) {
    const bool one = p[q] == '?';
    size_t stop = one ? textLength : textLength + 1;
    size_t row = memo ? RowOf(q) : 0;
    if (memo && failFrom[row] < stop) stop = failFrom[row];
    for (size_t i = from; i < stop; ++i) {
      if (!one && t[i] != p[q]) continue;
      if (Match(q, i)) return true;
    }
    if (memo && from < failFrom[row]) failFrom[row] = from;
    return false;
  }

  bool Match(size_t pi, size_t ti) {
    while (p[pi] != 0 && (p[pi] == t[ti] || (p[pi] == '?' && t[ti] != 0))) {
      ++pi;
      ++ti;
    }
    if (p[pi] == 0) return t[ti] == 0;
    if (p[pi] != '*') return false;
    while (p[pi] == '*') ++pi;
    return Scan(pi, ti);
  }
};

}  // namespace

uint16_t WildcardMatch(const char* pattern, const char* text) {
  if (pattern == nullptr || text == nullptr) return 0;
  Matcher m;
  m.p = reinterpret_cast<const unsigned char*>(pattern);
  m.t = reinterpret_cast<const unsigned char*>(text);
  m.textLength = std::strlen(text);
  bool fits = true;
  for (size_t i = 0; m.p[i] != 0;) {
    if (m.p[i] != '*') {
      ++i;
      continue;
    }
    while (m.p[i] == '*') ++i;
    if (m.runs == kMaxMemoRuns || i > 0xFFFF) {
      fits = false;
      break;
    }
    m.failFrom[m.runs] = SIZE_MAX;
    m.runEnd[m.runs++] = static_cast<uint16_t>(i);
  }
  m.memo = fits && m.runs >= 2;
  return m.Match(0, 0) ? 1 : 0;
}

}  // namespace klevir
