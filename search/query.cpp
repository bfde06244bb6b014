#include "search/query.h"

#include <cstring>

#include "frame/files.h"
#include "search/lookup.h"

namespace klevir {
namespace {

void FreeList(SearchTerm* t) {
  while (t != nullptr) {
    SearchTerm* next = t->next;
    MemFree(t->text);
    MemFree(t);
    t = next;
  }
}

// One term through the NormTable: bytes the table maps to 0 are dropped;
// the others become the table's byte, or stay as written with keepRaw.
SearchTerm* MakeSearchTerm(const uint8_t* normTable, const char* term, size_t length,
                           int keepRaw) {
  SearchTerm* node = static_cast<SearchTerm*>(MemAlloc(sizeof(SearchTerm)));
  if (node == nullptr) return nullptr;
  node->next = nullptr;
  // The text, then room for a range's two bounds.
  node->text = static_cast<char*>(
      MemAlloc(static_cast<uint16_t>(length + 1 + QueryTermBoundBytes(length))));
  if (node->text == nullptr) {
    MemFree(node);
    return nullptr;
  }
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = static_cast<uint8_t>(term[i]);
    uint8_t mapped = normTable[c];
    if (mapped == 0) continue;
    node->text[n++] = static_cast<char>(keepRaw != 0 ? c : mapped);
  }
  node->text[n] = 0;
  node->term = ParseQueryTerm(node->text, node->text + length + 1);
  return node;
}

void FillAll(uint8_t* map, uint16_t bytes, uint8_t value) { std::memset(map, value, bytes); }

// The bitmaps are combined a 64-bit word at a time, the tail byte-wise.
bool AnySet(const uint8_t* map, uint16_t bytes) {
  size_t i = 0;
  uint64_t any = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, map + i, 8);
    any |= w;
  }
  for (; i < bytes; ++i) any |= map[i];
  return any != 0;
}

void Complement(uint8_t* map, uint16_t bytes) {
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, map + i, 8);
    w = ~w;
    std::memcpy(map + i, &w, 8);
  }
  for (; i < bytes; ++i) map[i] = static_cast<uint8_t>(~map[i]);
}

// to = to AND from; true when a bit of the result is set.
bool AndInto(uint8_t* to, const uint8_t* from, uint16_t bytes) {
  size_t i = 0;
  uint64_t any = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, to + i, 8);
    std::memcpy(&b, from + i, 8);
    a &= b;
    any |= a;
    std::memcpy(to + i, &a, 8);
  }
  for (; i < bytes; ++i) {
    to[i] &= from[i];
    any |= to[i];
  }
  return any != 0;
}

// to = from (to held all ones); true when a bit is set.
bool CopyInto(uint8_t* to, const uint8_t* from, uint16_t bytes) {
  std::memcpy(to, from, bytes);
  return AnySet(to, bytes);
}

// map = NOT map; true when a bit of the result is set.
bool ComplementAny(uint8_t* map, uint16_t bytes) {
  Complement(map, bytes);
  return AnySet(map, bytes);
}

void CopyArea(SearchQuery& query, const uint8_t* area) {
  if (area != nullptr) {
    std::memcpy(query.searchArea, area, kSearchAreaBytes);
  } else {
    std::memset(query.searchArea, 0, kSearchAreaBytes);
  }
}

// EvaluateGroups; with allOnes, resultMap stands for all ones whatever it
// holds (it is written before it is read).
uint16_t Evaluate(SearchFile& sf, bool allOnes) {
  SearchIndex& index = sf.index;
  const SearchQuery& query = sf.query;
  SearchResult& result = sf.result;
  const uint16_t bytes = result.mapBytes;
  bool any = true;
  int g = 0;
  for (; g < kMaxQueryGroups && query.termLists[g] != nullptr; ++g) {
    FillAll(result.groupMap, bytes, 0);
    uint16_t hit = 0;
    for (const SearchTerm* t = query.termLists[g]; t != nullptr; t = t->next) {
      ForEachTermKey(index, t->term, [&] {
        if (CollectReferences(index, query.searchArea, result.groupMap) != 0) hit = 1;
        return true;
      });
      if (index.ioFault != 0) {
        // A block could not be read: the group's bitmap is incomplete (and
        // its complement too wide), so the search finds nothing rather
        // than records that do not match.
        FillAll(result.resultMap, bytes, 0);
        return 0;
      }
    }
    if (query.groupRev[g] != 0 && ComplementAny(result.groupMap, bytes)) hit = 1;
    if (hit == 0) {
      FillAll(result.resultMap, bytes, 0);
      return 0;
    }
    any = g == 0 && allOnes ? CopyInto(result.resultMap, result.groupMap, bytes)
                            : AndInto(result.resultMap, result.groupMap, bytes);
  }
  if (g == 0) any = AnySet(result.resultMap, bytes);
  return any ? 1 : 0;
}

uint16_t Search(SearchState& state, SearchFile& sf, const char* query, const uint8_t* area,
                bool fresh) {
  SearchResult& result = sf.result;
  FreeTermLists(state, sf.query);
  CopyArea(sf.query, area);
  sf.index.ioFault = 0;
  if (!ParseQuery(state, sf.query, sf.index.normTable, query, 0)) {
    FillAll(result.resultMap, result.mapBytes, 0);
    return 0;
  }
  // A new search starts from all ones; the first group's bitmap is then
  // copied rather than ANDed into them.
  if (fresh && sf.query.termLists[0] == nullptr) FillAll(result.resultMap, result.mapBytes, 0xFF);
  return Evaluate(sf, fresh);
}

}  // namespace

void ReleaseTermLists(SearchQuery& query) {
  for (int g = 0; g < kMaxQueryGroups; ++g) {
    FreeList(query.termLists[g]);
    query.termLists[g] = nullptr;
    query.groupRev[g] = 0;
  }
}

void FreeTermLists(SearchState& state, SearchQuery& query) {
  if (++state.termSerial == 0) state.termSerial = 1;
  query.termSerial = state.termSerial;
  ReleaseTermLists(query);
}

SearchTerm* ParseTermList(const uint8_t* normTable, const char* group, size_t length,
                          int keepRaw, bool* failed) {
  if (length == 0) return nullptr;
  // The group without the spaces that follow a ",", cut to kMaxGroupBytes.
  char buffer[kGroupBufferBytes];
  size_t used = 0;
  bool afterSeparator = false;
  for (size_t i = 0; i < length && used < kMaxGroupBytes; ++i) {
    char c = group[i];
    if (afterSeparator && c == kDroppedAfterSeparator) continue;
    afterSeparator = c == kTermSeparator;
    buffer[used++] = c;
  }
  SearchTerm* head = nullptr;
  size_t start = 0;
  for (size_t i = 0; i <= used; ++i) {
    if (i < used && buffer[i] != kTermSeparator) continue;
    SearchTerm* node = MakeSearchTerm(normTable, buffer + start, i - start, keepRaw);
    if (node == nullptr) {
      FreeList(head);
      *failed = true;
      return nullptr;
    }
    node->next = head;
    head = node;
    start = i + 1;
  }
  return head;
}

bool ParseQuery(SearchState& state, SearchQuery& parsed, const uint8_t* normTable,
                const char* query, int keepRaw) {
  FreeTermLists(state, parsed);
  if (query == nullptr) return true;
  const size_t length = std::strlen(query);
  size_t pos = 0;
  for (int g = 0; g < kMaxQueryGroups; ++g) {
    const void* end = std::memchr(query + pos, kGroupEnd, length - pos);
    if (end == nullptr) break;
    const char* group = query + pos;
    size_t groupLength = static_cast<size_t>(static_cast<const char*>(end) - group);
    bool failed = false;
    if (groupLength >= kNegationPrefixBytes &&
        std::memcmp(group, kNegationPrefix, kNegationPrefixBytes) == 0) {
      parsed.termLists[g] = ParseTermList(normTable, group + kNegationPrefixBytes,
                                          groupLength - kNegationPrefixBytes, keepRaw, &failed);
      parsed.groupRev[g] = 1;
    } else {
      parsed.termLists[g] = ParseTermList(normTable, group, groupLength, keepRaw, &failed);
    }
    if (failed) {
      FreeTermLists(state, parsed);
      return false;
    }
    pos += groupLength + 1;
  }
  return true;
}

uint16_t CollectRange(SearchFile& sf, const QueryTerm& range) {
  if (range.kind != QueryTerm::kRange) return 0;
  uint16_t hit = 0;
  ForEachTermKey(sf.index, range, [&] {
    if (CollectReferences(sf.index, sf.query.searchArea, sf.result.groupMap) != 0) hit = 1;
    return true;
  });
  return hit;
}

uint16_t EvaluateGroups(SearchFile& sf) { return Evaluate(sf, false); }

uint16_t MakeSearch(SearchState& state, SearchFile& sf, const char* query, const uint8_t* area) {
  return Search(state, sf, query, area, true);
}

uint16_t AppendSearch(SearchState& state, SearchFile& sf, const char* query,
                      const uint8_t* area) {
  return Search(state, sf, query, area, false);
}

void PrepareDefinedSearch(SearchState& state, SearchFile& sf, const char* query,
                          const uint8_t* area, int keepRaw) {
  CopyArea(sf.query, area);
  ParseQuery(state, sf.query, sf.index.normTable, query, keepRaw);
}

}  // namespace klevir
