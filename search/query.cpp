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
SearchTerm* MakeSearchTerm(const SearchFile& sf, const char* term, size_t length, int keepRaw) {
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
    uint8_t mapped = sf.normTable[c];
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

void AndInto(uint8_t* to, const uint8_t* from, uint16_t bytes) {
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, to + i, 8);
    std::memcpy(&b, from + i, 8);
    a &= b;
    std::memcpy(to + i, &a, 8);
  }
  for (; i < bytes; ++i) to[i] &= from[i];
}

void CopyArea(SearchFile& sf, const uint8_t* area) {
  if (area != nullptr) {
    std::memcpy(sf.searchArea, area, kSearchAreaBytes);
  } else {
    std::memset(sf.searchArea, 0, kSearchAreaBytes);
  }
}

// Compares as unsigned bytes, a proper prefix being the smaller.
int CompareKeys(const char* a, const char* b) { return std::strcmp(a, b); }

uint16_t Search(SearchFile& sf, const char* query, const uint8_t* area, bool fresh) {
  FreeTermLists(sf);
  CopyArea(sf, area);
  if (fresh) FillAll(sf.resultMap, sf.mapBytes, 0xFF);
  sf.matchByte = 0;
  sf.matchBit = 0;
  sf.ioFault = 0;
  if (!ParseQuery(sf, query, 0)) {
    FillAll(sf.resultMap, sf.mapBytes, 0);
    return 0;
  }
  return EvaluateGroups(sf);
}

}  // namespace

void FreeTermLists(SearchFile& sf) {
  static uint32_t serial = 0;
  if (++serial == 0) serial = 1;
  sf.termSerial = serial;
  for (int g = 0; g < kMaxQueryGroups; ++g) {
    FreeList(sf.termLists[g]);
    sf.termLists[g] = nullptr;
    sf.groupRev[g] = 0;
  }
}

SearchTerm* ParseTermList(const SearchFile& sf, const char* group, size_t length, int keepRaw,
                          bool* failed) {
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
    SearchTerm* node = MakeSearchTerm(sf, buffer + start, i - start, keepRaw);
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

bool ParseQuery(SearchFile& sf, const char* query, int keepRaw) {
  FreeTermLists(sf);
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
      sf.termLists[g] = ParseTermList(sf, group + kNegationPrefixBytes,
                                      groupLength - kNegationPrefixBytes, keepRaw, &failed);
      sf.groupRev[g] = 1;
    } else {
      sf.termLists[g] = ParseTermList(sf, group, groupLength, keepRaw, &failed);
    }
    if (failed) {
      FreeTermLists(sf);
      return false;
    }
    pos += groupLength + 1;
  }
  return true;
}

uint16_t CollectRange(SearchFile& sf, const QueryTerm& range) {
  if (range.kind != QueryTerm::kRange) return 0;
  SeekKey(sf, range.low);
  if (LookupFailed(sf) || CompareKeys(sf.curKey, range.low) < 0) return 0;
  uint16_t hit = 0;
  while (CompareKeys(sf.curKey, range.high) <= 0) {
    if (CollectReferences(sf) != 0) hit = 1;
    if (ReadNextKey(sf) == 0) break;
  }
  return hit;
}

uint16_t EvaluateGroups(SearchFile& sf) {
  for (int g = 0; g < kMaxQueryGroups && sf.termLists[g] != nullptr; ++g) {
    FillAll(sf.groupMap, sf.mapBytes, 0);
    uint16_t hit = 0;
    for (const SearchTerm* t = sf.termLists[g]; t != nullptr; t = t->next) {
      const QueryTerm& term = t->term;
      if (term.kind == QueryTerm::kRange || term.kind == QueryTerm::kNoRange) {
        if (CollectRange(sf, term) != 0) hit = 1;
      } else if (FindFirstKey(sf, term) != 0) {
        do {
          if (CollectReferences(sf) != 0) hit = 1;
        } while (FindNextKey(sf, term) != 0);
      }
      if (sf.ioFault != 0) {
        // A block could not be read: the group's bitmap is incomplete (and
        // its complement too wide), so the search finds nothing rather
        // than records that do not match.
        FillAll(sf.resultMap, sf.mapBytes, 0);
        return 0;
      }
    }
    if (sf.groupRev[g] != 0) {
      Complement(sf.groupMap, sf.mapBytes);
      if (AnySet(sf.groupMap, sf.mapBytes)) hit = 1;
    }
    if (hit == 0) {
      FillAll(sf.resultMap, sf.mapBytes, 0);
      return 0;
    }
    AndInto(sf.resultMap, sf.groupMap, sf.mapBytes);
  }
  return AnySet(sf.resultMap, sf.mapBytes) ? 1 : 0;
}

uint16_t MakeSearch(SearchFile& sf, const char* query, const uint8_t* area) {
  return Search(sf, query, area, true);
}

uint16_t AppendSearch(SearchFile& sf, const char* query, const uint8_t* area) {
  return Search(sf, query, area, false);
}

void PrepareDefinedSearch(SearchFile& sf, const char* query, const uint8_t* area, int keepRaw) {
  CopyArea(sf, area);
  ParseQuery(sf, query, keepRaw);
}

}  // namespace klevir
