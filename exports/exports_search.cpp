// Exports of searching: the search state, queries, match navigation and
// bit editing. A SearchFile is known to the host only by its id; an
// unknown or released id, and a SearchFile made without a file where an
// index is needed, make an export do nothing and give 0 (-1 where the
// export's "none" is -1).
#include <cstring>

#include "exports/KLEVIR01.h"
#include "exports/export_guard.h"
#include "exports/library.h"
#include "search/navigation.h"
#include "search/query.h"
#include "search/search_state.h"

using namespace klevir;

namespace {

// Turns host ids into SearchFiles and runs loading, queries and navigation on them. A load
// registers the new SearchFile and hands out its id; a query then leaves its matches in the result
// held by that SearchFile, where navigation and bit editing work on them. The result therefore
// belongs to the latest query on that id, until the id is released.
inline constexpr uint8_t kAreaFillKey = 0x41;  // an area is filled only when it starts so

SearchState& Search() { return TheLibrary().search; }

// Folds an unknown id and a SearchFile without an index into one nullptr, so callers need a single
// test.
SearchFile* Indexed(int32_t id) {
  SearchFile* sf = FindSearchFile(Search(), id);
  return sf != nullptr && HasIndex(*sf) ? sf : nullptr;
}

}  // namespace

extern "C" {

KLEVIR_API int16_t KLEVIR_CALL BasLoadSearchFile(int16_t file, int32_t* searchFile) {
  return Guard<int16_t>(1, [&]() -> int16_t {
    // Tested before loading, because an id that cannot be stored would leave the host unable to
    // release the SearchFile.
    if (searchFile == nullptr) return 1;
    SearchFile* sf = nullptr;
    // The cast turns -1, the request for a SearchFile without a file, into 65535.
    if (LoadSearchFile(TheLibrary().words.tags, static_cast<uint16_t>(file), &sf) != 0) return 1;
    int32_t id = RegisterSearchFile(Search(), sf);
    if (id == 0) {  // as many SearchFiles alive as the table holds
      // Without an id the host could never release this SearchFile, so it is destroyed here.
      DestroySearchFile(sf);
      return 1;
    }
    *searchFile = id;
    return 0;
  });
}

KLEVIR_API void KLEVIR_CALL BasDestroySearchFile(int32_t searchFile) {
  // The id leaves the table before the SearchFile is destroyed, so later calls with it find
  // nothing.
  GuardVoid([&] { DestroySearchFile(ReleaseSearchFileId(Search(), searchFile)); });
}

KLEVIR_API void KLEVIR_CALL BasInitSearchArea(uint8_t area[128], int16_t value) {
  // Filling overwrites the key byte too: after a fill with 0 a second call does nothing until the
  // host sets the first byte to 0x41 again.
  if (area != nullptr && area[0] == kAreaFillKey) {
    std::memset(area, static_cast<uint8_t>(value & 0xFF), kSearchAreaBytes);
  }
}

KLEVIR_API void KLEVIR_CALL BasSetSearchTag(uint8_t area[128], int16_t tag, uint8_t value) {
  // Codes 0 to 127 are stored; 128 or -1 would write outside the area and is ignored.
  if (area != nullptr && tag >= 0 && tag < static_cast<int16_t>(kSearchAreaBytes)) area[tag] = value;
}

KLEVIR_API int16_t KLEVIR_CALL BasMakeSearch(int32_t sf, const char* query,
                                             const uint8_t area[128]) {
  return Guard<int16_t>(0, [&]() -> int16_t {
    SearchFile* s = Indexed(sf);
    return s != nullptr ? static_cast<int16_t>(MakeSearch(Search(), *s, query, area)) : 0;
  });
}

KLEVIR_API int16_t KLEVIR_CALL BasAppendSearch(int32_t sf, const char* query,
                                               const uint8_t area[128]) {
  return Guard<int16_t>(0, [&]() -> int16_t {
    SearchFile* s = Indexed(sf);
    return s != nullptr ? static_cast<int16_t>(AppendSearch(Search(), *s, query, area)) : 0;
  });
}

KLEVIR_API void KLEVIR_CALL BasPrepareDefinedSearch(int32_t sf, const char* query,
                                                    const uint8_t area[128], int32_t keepRaw) {
  GuardVoid([&] {
    if (SearchFile* s = FindSearchFile(Search(), sf)) {
      // Only the low 16 bits of keepRaw count, so -1 becomes 1 but 65536 becomes 0.
      PrepareDefinedSearch(Search(), *s, query, area, (keepRaw & 0xFFFF) != 0 ? 1 : 0);
    }
  });
}

KLEVIR_API int32_t KLEVIR_CALL BasFirstOccurMatch(int32_t sf, int32_t* position) {
  SearchFile* s = Indexed(sf);
  return s != nullptr && position != nullptr ? FirstOccurMatch(s->result, position) : 0;
}

KLEVIR_API int16_t KLEVIR_CALL BasNextOccurMatch(int32_t sf, int32_t* position) {
  SearchFile* s = Indexed(sf);
  return s != nullptr && position != nullptr ? NextOccurMatch(s->result, position) : 0;
}

KLEVIR_API int16_t KLEVIR_CALL BasPrevOccurMatch(int32_t sf, int32_t* position) {
  SearchFile* s = Indexed(sf);
  return s != nullptr && position != nullptr ? PrevOccurMatch(s->result, position) : 0;
}

KLEVIR_API int32_t KLEVIR_CALL BasQMatches(int32_t sf) {
  SearchFile* s = Indexed(sf);
  return s != nullptr ? QMatches(s->result) : 0;
}

KLEVIR_API int32_t KLEVIR_CALL BasSetMatchNumber(int32_t sf, int32_t n) {
  SearchFile* s = Indexed(sf);
  // Record 0 is a valid answer, so none has to be -1: with matches in records 0 and 2, match
  // number 2 gives record 2.
  return s != nullptr ? SetMatchNumber(s->result, n) : -1;
}

KLEVIR_API void KLEVIR_CALL BasSetSearchPageLow(int32_t sf, int32_t record) {
  if (SearchFile* s = Indexed(sf)) SetSearchPageLow(s->result, record);
}

KLEVIR_API int32_t KLEVIR_CALL IntQSearchPage(int32_t sf, int32_t record) {
  SearchFile* s = Indexed(sf);
  return s != nullptr ? QSearchPage(s->result, record) : 0;
}

KLEVIR_API void KLEVIR_CALL IntInsertPageAddress(int32_t sf, int32_t record) {
  if (SearchFile* s = Indexed(sf)) InsertPageAddress(s->result, record);
}

KLEVIR_API void KLEVIR_CALL IntMakeEmptySearch(int32_t sf, int16_t fill) {
  // Unlike the other bit editing calls, this one takes the shared search state and the whole
  // SearchFile, not just its result.
  if (SearchFile* s = Indexed(sf)) MakeEmptySearch(Search(), *s, fill);
}

}  // extern "C"
