// WildcardMatch, step by step as the library has always matched:
//   1. while the pattern byte p is not 0 and (p equals the text byte, or p
//      is "?" and the text byte is not 0): advance both;
//   2. at the pattern's end: match exactly when the text ends too;
//   3. p not "*": no match;
//   4. skip the run of "*"; q = the byte after it, n = the rest of the text;
//   5. q "?": try the pattern from q against the text from each i < n;
//   6. else: try it from each i <= n where text byte i equals q.
// A try depends only on (where the star run ends, where the text resumes),
// so failed tries are remembered in a bitmap, one row per star run: every
// pair is tried at most once, which keeps patterns such as "*a*a*a*b"
// against long runs of "a" polynomial.
#include "search/wildcard.h"

#include <cstddef>
#include <cstring>

namespace klevir {
namespace {

constexpr size_t kMaxMemoRuns = 256;          // star runs with a row of their own
constexpr size_t kMemoWords = size_t{1} << 16;  // 512 KiB of failure bits

uint64_t g_memo[kMemoWords];

struct Matcher {
  const unsigned char* p;
  const unsigned char* t;
  size_t textLength;
  // Star runs: the pattern offset just behind each run, ascending.
  uint16_t runEnd[kMaxMemoRuns];
  size_t runs = 0;
  bool memo = false;
  size_t stride = 0;  // 64-bit words per row
  uint64_t rowReady[kMaxMemoRuns / 64] = {};

  int RowOf(size_t q) const {
    size_t lo = 0, hi = runs;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (runEnd[mid] < q) lo = mid + 1; else hi = mid;
    }
    return static_cast<int>(lo);
  }

  uint64_t* Row(int row) {
    uint64_t* base = g_memo + static_cast<size_t>(row) * stride;
    uint64_t& ready = rowReady[row / 64];
    uint64_t bit = uint64_t{1} << (row % 64);
    if ((ready & bit) == 0) {
      std::memset(base, 0, stride * sizeof(uint64_t));
      ready |= bit;
    }
    return base;
  }

  bool Try(size_t q, size_t j) {
    if (!memo) return Match(q, j);
    uint64_t* row = Row(RowOf(q));
    uint64_t mask = uint64_t{1} << (j % 64);
    if (row[j / 64] & mask) return false;
    if (Match(q, j)) return true;
    row = Row(RowOf(q));
    row[j / 64] |= mask;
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
    unsigned char q = p[pi];
    size_t n = textLength - ti;
    if (q == '?') {
      for (size_t i = 0; i < n; ++i) {
        if (Try(pi, ti + i)) return true;
      }
      return false;
    }
    for (size_t i = 0; i <= n; ++i) {
      if (t[ti + i] == q && Try(pi, ti + i)) return true;
    }
    return false;
  }
};

}  // namespace

uint16_t WildcardMatch(const char* pattern, const char* text) {
  if (pattern == nullptr || text == nullptr) return 0;
  Matcher m;
  m.p = reinterpret_cast<const unsigned char*>(pattern);
  m.t = reinterpret_cast<const unsigned char*>(text);
  m.textLength = std::strlen(text);
  // Rows are needed only when a try can lead to another star run.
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
    m.runEnd[m.runs++] = static_cast<uint16_t>(i);
  }
  m.stride = (m.textLength + 1 + 63) / 64;
  m.memo = fits && m.runs >= 2 && m.runs * m.stride <= kMemoWords;
  return m.Match(0, 0) ? 1 : 0;
}

}  // namespace klevir
