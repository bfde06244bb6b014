#include "search/term_stats.h"

#include <algorithm>

#include "index/bitstream.h"
#include "index/search_format.h"
#include "search/lookup.h"
#include "search/query_syntax.h"
#include "search/query_term.h"

namespace klevir {
namespace {

// Reads the reference list at the cursor (the current key's) and merges
// its counts into `out`, which stays in record order. False when the list
// would run past the index.
bool TakeReferences(SearchIndex& index, const uint8_t* area, std::vector<TermPosting>* out,
                    std::vector<TermPosting>* scratch) {
  BitReader& r = index.reader;
  const uint32_t count = BitRead(r, index.countBits);
  const uint32_t width = ReferenceBits(index.recordBits);
  const uint64_t at = uint64_t{r.block} * kBlockBits + r.cursor;
  if (r.overrun || at + uint64_t{count} * width > uint64_t{index.blockCount} * kBlockBits) {
    return false;
  }
  const uint64_t recordMask = LowBitsMask(index.recordBits);
  const uint64_t limit = uint64_t{index.mapBytes} * 8;
  // A key's references come in record order, so one record's occurrences
  // are neighbours and are counted as one run.
  scratch->clear();
  bool ordered = true;
  for (uint32_t k = 0; k < count; ++k) {
    uint64_t v = BitReadWide(r, width);
    uint64_t record = v & recordMask;
    uint32_t tag = static_cast<uint32_t>(v >> index.recordBits) & 0xFF;
    if (tag >= kSearchAreaBytes || area[tag] == 0 || record >= limit) continue;
    if (!scratch->empty() && scratch->back().record == record) {
      ++scratch->back().occurrences;
      continue;
    }
    if (!scratch->empty() && scratch->back().record > record) ordered = false;
    scratch->push_back({static_cast<uint32_t>(record), 1});
  }
  if (!ordered) {
    // Not as the builder writes it, but counted all the same.
    std::sort(scratch->begin(), scratch->end(),
              [](const TermPosting& a, const TermPosting& b) { return a.record < b.record; });
    size_t kept = 0;
    for (size_t i = 0; i < scratch->size(); ++i) {
      if (kept > 0 && (*scratch)[kept - 1].record == (*scratch)[i].record) {
        (*scratch)[kept - 1].occurrences += (*scratch)[i].occurrences;
      } else {
        (*scratch)[kept++] = (*scratch)[i];
      }
    }
    scratch->resize(kept);
  }
  if (r.overrun) return false;
  if (out->empty()) {
    out->swap(*scratch);
    return true;
  }
  // Two record-ordered lists into one.
  std::vector<TermPosting> merged;
  merged.reserve(out->size() + scratch->size());
  size_t i = 0, j = 0;
  while (i < out->size() || j < scratch->size()) {
    if (j == scratch->size() || (i < out->size() && (*out)[i].record < (*scratch)[j].record)) {
      merged.push_back((*out)[i++]);
    } else if (i == out->size() || (*scratch)[j].record < (*out)[i].record) {
      merged.push_back((*scratch)[j++]);
    } else {
      merged.push_back({(*out)[i].record, (*out)[i].occurrences + (*scratch)[j].occurrences});
      ++i;
      ++j;
    }
  }
  out->swap(merged);
  return true;
}

}  // namespace

bool TermOccurrences(SearchIndex& index, const uint8_t* area, const char* term,
                     std::vector<TermPosting>* out) {
  out->clear();
  if (index.hFile == kNoIndexFile || index.mapBytes == 0) return true;
  index.ioFault = 0;
  std::vector<TermPosting> scratch;
  char bounds[kKeyBufferBytes];
  const QueryTerm parsed = ParseQueryTerm(term, bounds);
  bool taken = true;
  ForEachTermKey(index, parsed, [&] { return taken = TakeReferences(index, area, out, &scratch); });
  return taken && !LookupFailed(index) && index.ioFault == 0;
}

}  // namespace klevir
