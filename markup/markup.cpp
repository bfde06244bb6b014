// Plain, tagged and ordered markup: one walk each, then the verdict and
// the hand-back of the marked-up text.
#include <cstring>

#include "frame/files.h"
#include "frame/work_buffers.h"
#include "markup/markup.h"
#include "search/search_state.h"

namespace klevir {
namespace {

static_assert(kMarkedTextLimit + 1 <= kWorkBufferBytes);
static_assert(kPlainSourceCapacity <= static_cast<int32_t>(kWorkBufferBytes));

const char* OrEmpty(const char* mark) { return mark != nullptr ? mark : ""; }

void HandBack(HostString* text, const char* bytes, size_t length) {
  SetHostString(text, bytes, static_cast<uint32_t>(length));
}

}  // namespace

uint16_t MarkUpTextMatch(MarkupState& state, TextBuffers& work, const SearchFile& sf,
                         HostString* text, const char* openMark, const char* closeMark) {
  char* source = TextWorkBuffer(work, 0);
  char* marked = TextWorkBuffer(work, 1);
  GetHostString(text, source, kPlainSourceCapacity);
  ClearGroupHits(state.hits);
  size_t length = WalkTaggedText(state.layout, sf, state.hits, source, OrEmpty(openMark),
                                 OrEmpty(closeMark), WalkOptions{}, marked);
  HandBack(text, marked, length);
  return AllGroupsHit(sf.query, state.hits);
}

// The marked-up text is handed back as by the two other markup operations:
// the host passes its marks and its string by reference for that.
uint16_t MarkUpTaggedTextMatch(MarkupState& state, TextBuffers& work, const TagTable& tags,
                               const SearchFile& sf, HostString* text, const char* openMark,
                               const char* closeMark) {
  char* source = TextWorkBuffer(work, 0);
  char* marked = TextWorkBuffer(work, 1);
  GetHostString(text, source, kTaggedSourceCapacity);
  ClearGroupHits(state.hits);
  WalkOptions options;
  options.tagged = true;
  options.tags = &tags;
  size_t length = WalkTaggedText(state.layout, sf, state.hits, source, OrEmpty(openMark),
                                 OrEmpty(closeMark), options, marked);
  HandBack(text, marked, length);
  return GroupsSatisfied(sf.query, state.hits);
}

uint16_t OrderTextMatch(MarkupState& state, TextBuffers& work, const TagTable& tags,
                        const SearchFile& sf, HostString* text, const char* openMark,
                        const char* closeMark, int16_t inOrder, int16_t maxGap, int16_t rawWords) {
  openMark = OrEmpty(openMark);
  closeMark = OrEmpty(closeMark);
  char* source = TextWorkBuffer(work, 0);
  char* marked = TextWorkBuffer(work, 1);
  GetHostString(text, source, kTaggedSourceCapacity);
  MatchTable& table = state.matches;
  std::memset(&table, 0, sizeof table);
  ClearGroupHits(state.hits);

  WalkOptions options;
  options.tagged = true;
  options.rawWords = rawWords != 0;
  options.matches = &table;
  options.tags = &tags;
  size_t length = WalkTaggedText(state.layout, sf, state.hits, source, openMark,
                                 closeMark, options, marked);

  const SearchQuery& query = sf.query;
  if (inOrder == 0 && maxGap == 0) {
    HandBack(text, marked, length);
    return GroupsSatisfied(query, state.hits);
  }
  // Ordered and near: every present group must be met; the host string is
  // left as it was when the text does not qualify.
  if (AllGroupsHit(query, state.hits) == 0) return 0;
  uint16_t runs = inOrder != 0 ? CheckOrderedRuns(query, maxGap, table)
                               : CheckNearRuns(query, maxGap, table);
  if (runs == 0) return 0;
  length = RemoveUnkeptMarks(marked, length, table, openMark, closeMark);
  HandBack(text, marked, length);
  return 1;
}

}  // namespace klevir
