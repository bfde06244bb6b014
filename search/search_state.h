// The state of one opened search file, and the table that hands the host
// nonzero 32-bit ids for the SearchFiles alive.
//
// A SearchFile is three parts, each with its own users:
//   index   the open file, the bit reader with its block cache, the
//           tables and widths stored in the file, the lookup's keys;
//           read and moved by the lookup
//   query   the typed term lists, the negation flags and the tag selector
//           of the last query; made by the query exports, read by the
//           evaluation and the markup (which keeps its own hit flags)
//   result  the record bitmaps; filled by the evaluation, walked and
//           edited by the navigation
// It is made by LoadSearchFile and released by DestroySearchFile; the host
// only ever holds its id.
//
// A SearchFile can also be made without a file (handle 0xFFFF): it then has
// the default tables, no block buffer contents, no bitmaps, mapBytes 0 and
// levelCount 0, and serves only query preparation and markup.
//
// Record bitmaps: record r is the bit with mask 1 << (r mod 8) of byte
// r div 8; a bitmap of mapBytes bytes covers records 0 to 8 * mapBytes - 1.
#ifndef KLEVIR_SEARCH_SEARCH_STATE_H_
#define KLEVIR_SEARCH_SEARCH_STATE_H_

#include <cstddef>
#include <cstdint>

#include "index/bitstream.h"
#include "index/search_format.h"
#include "search/query_syntax.h"
#include "search/query_term.h"
#include "words/char_tables.h"
#include "words/word_list.h"
#include "words/words_state.h"

namespace klevir {

inline constexpr uint16_t kNoIndexFile = 0xFFFF;           // SearchFile without a file
inline constexpr size_t kSearchAreaBytes = kSearchTagCodes;  // one selector per tag code 0..127
inline constexpr size_t kCachedBlocks = 16;
inline constexpr uint32_t kSpanBlocks = 64;  // 32 KiB: one transfer for a long reference list

// The last blocks read from the file, so that the root and the upper
// levels, which every lookup passes, are read from the file only once.
struct BlockCache {
  uint32_t block[kCachedBlocks];  // kNoBlock for an empty slot
  uint32_t used[kCachedBlocks];   // clock of the last use
  uint32_t clock;
  uint8_t data[kCachedBlocks][kBlockBytes];
};

// One node of a query group's term list. The head of a list is the last
// term of the group as written; `next` walks back towards the first one.
struct SearchTerm {
  SearchTerm* next;  // the term written before this one; null for the first
  char* text;        // the term after the NormTable, zero-terminated; owned
                     // (a range's bounds follow it in the same block)
  QueryTerm term;    // the text read once: its kind and parts
};

// The open index: the file, the bit reader over it with its block cache,
// the tables and widths stored in it, and the lookup's keys and fault
// flags. Only the lookup moves the reader and changes the keys.
struct SearchIndex {
  uint16_t hFile;  // the open search file; kNoIndexFile without one
  // The bit cursor with its one block (plus zero padding for word loads):
  // blocks are loaded on demand, only when one of their bits is needed.
  BitReader reader;
  // Widths and limits from the trailer (index/search_format.h, ReaderWidths).
  uint16_t shareBits;
  uint16_t countBits;
  uint16_t recordBits;
  uint8_t levelCount;
  uint16_t mapBytes;
  // The blocks in front of the stored tables: a block at or beyond this
  // count is outside the index (reader.blockLimit).
  uint32_t blockCount;
  uint8_t normTable[kTableBytes];
  uint8_t clewTable[kTableBytes];
  char curKey[kKeyBufferBytes];     // last key decoded; base of the next one
  char keyPrefix[kKeyBufferBytes];  // literal head of the term looked up
  // Set by a lookup that meets damage; a flagged lookup ends with no
  // further match.
  uint16_t readFault;
  // Set when a block of the index could not be read (a failed seek or
  // read, not damage); the search that met it finds nothing.
  uint16_t ioFault;
  BlockCache cache;
  // Consecutive blocks of a long reference list, read in one transfer
  // (zero padding behind them for word loads).
  uint8_t span[kSpanBlocks * kBlockBytes + kReadPadding];
};

// Reads blocks [first, first + count) of the index into `out` in one
// transfer, past the block cache. False (and ioFault) when it cannot.
bool ReadIndexBlocks(SearchIndex& index, uint32_t first, uint32_t count, uint8_t* out);

// The parsed query: a typed term list and a negation flag per group, and
// the tag selector it was made with.
struct SearchQuery {
  SearchTerm* termLists[kMaxQueryGroups];  // per group; null when absent
  uint16_t groupRev[kMaxQueryGroups];      // 1 for a "$REV$" group
  uint8_t searchArea[kSearchAreaBytes];    // tag selector of the current query
  // Changes whenever the term lists change, unique across all queries of
  // the library (0: never set), so what a reader derives from the term
  // lists can be kept while it stays the same.
  uint32_t termSerial;
};

// The result of the searches: the record bitmaps. (Navigation keeps no
// cursor: the host passes the position with every call.)
struct SearchResult {
  uint8_t* resultMap;  // bit r set: record r matches the current search
  uint8_t* groupMap;   // the group being evaluated
  uint16_t mapBytes;   // bytes of each bitmap
};

// One opened search file: its index, its query and its result.
struct SearchFile {
  SearchIndex index;
  SearchQuery query;
  SearchResult result;
};

// What the search keeps between calls for the whole library: the ids of
// the live SearchFiles and the last serial given to a query's term lists.
inline constexpr int kSearchIdSlotBits = 10;
inline constexpr uint32_t kSearchIdSlots = 1u << kSearchIdSlotBits;  // SearchFiles alive at once

struct SearchIdSlot {
  SearchFile* sf = nullptr;
  uint32_t generation = 0;  // 1.. once used
};

struct SearchState {
  SearchIdSlot slots[kSearchIdSlots];
  uint32_t nextSlot = 0;    // slots are handed out in turn: a freed one waits longest
  uint32_t termSerial = 0;  // the last serial handed to a query
};

static_assert(sizeof(SearchFile) < 65536, "a SearchFile is one memory block");

// True for a SearchFile that was loaded from a file (index and bitmaps).
inline bool HasIndex(const SearchFile& sf) {
  return sf.index.hFile != kNoIndexFile && sf.result.resultMap != nullptr &&
         sf.result.groupMap != nullptr;
}

// ---- Loading and releasing ---------------------------------------------------
// Builds a SearchFile from an open search file (or kNoIndexFile) and empties
// the TagTable. 0 and *out set on success; 1 when memory runs out or the
// file is not a search file (nothing is then stored, nothing left
// allocated; the handle stays open when nothing was stored yet).
uint16_t LoadSearchFile(TagTable& tags, uint16_t handle, SearchFile** out);
// Closes the file, frees the buffers, the term lists and the SearchFile.
// Null does nothing.
void DestroySearchFile(SearchFile* sf);

// Frees every term list and clears every groupRev flag; gives the query
// a new termSerial.
void FreeTermLists(SearchState& state, SearchQuery& query);
// The same for a query that is going away: no new serial.
void ReleaseTermLists(SearchQuery& query);

// ---- The table of live SearchFiles ------------------------------------------
// Ids are nonzero; an id once released is not handed out again for a long
// while (a generation count is part of it), so a stale id finds nothing.

// The id of a newly registered SearchFile, 0 when the table is full.
int32_t RegisterSearchFile(SearchState& state, SearchFile* sf);
// The SearchFile behind `id`; null for 0, unknown or released ids.
SearchFile* FindSearchFile(const SearchState& state, int32_t id);
// Removes `id` from the table and returns what it named (null if nothing).
SearchFile* ReleaseSearchFileId(SearchState& state, int32_t id);

}  // namespace klevir

#endif  // KLEVIR_SEARCH_SEARCH_STATE_H_
