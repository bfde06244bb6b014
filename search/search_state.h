// The state of one opened search file, and the table that hands the host
// nonzero 32-bit ids for the SearchFiles alive.
//
// A SearchFile carries the open file handle, a bit cursor over the index
// with its one-block buffer, two key buffers, the two record bitmaps, the
// character tables stored in the index, the parsed query (a term list and
// two flags per group), the tag selector of the current query and the
// match cursor. It is made by LoadSearchFile and released by
// DestroySearchFile; the host only ever holds its id.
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

namespace klevir {

inline constexpr uint16_t kNoIndexFile = 0xFFFF;           // SearchFile without a file
inline constexpr size_t kSearchAreaBytes = kSearchTagCodes;  // one selector per tag code 0..127
inline constexpr size_t kCachedBlocks = 16;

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

// Fields in the order and with the widths of the format's readers; the two
// guard fields at the end belong to the lookup's damage checks.
struct SearchFile {
  uint16_t hFile;      // the open search file; kNoIndexFile without one
  // The bit cursor with its one block (plus zero padding for word loads):
  // blocks are loaded on demand, only when one of their bits is needed.
  BitReader reader;
  uint16_t recordBits;
  char curKey[kKeyBufferBytes];     // last key decoded; base of the next one
  char keyPrefix[kKeyBufferBytes];  // literal head of the term looked up
  uint16_t shareBits;
  uint16_t countBits;
  uint8_t levelCount;
  uint8_t* resultMap;  // bit r set: record r matches the current search
  uint8_t* groupMap;   // the group being evaluated
  uint16_t mapBytes;
  uint16_t matchByte;  // match cursor of one navigation call
  int16_t matchBit;    // -1..8
  uint8_t normTable[kTableBytes];
  uint8_t clewTable[kTableBytes];
  SearchTerm* termLists[kMaxQueryGroups];  // per group; null when absent
  uint8_t searchArea[kSearchAreaBytes];    // tag selector of the current query
  uint16_t groupHit[kMaxQueryGroups];      // set and cleared by the markup
  uint16_t groupRev[kMaxQueryGroups];      // 1 for a "$REV$" group

  // Guards of the lookup: the blocks in front of the stored tables (a
  // block at or beyond this count is outside the index, reader.blockLimit),
  // and a flag that a lookup sets when it meets damage; a flagged lookup
  // ends with no further match.
  uint32_t blockCount;
  uint16_t readFault;
  // Set when a block of the index could not be read (a failed seek or
  // read, not damage); the search that met it finds nothing.
  uint16_t ioFault;
  BlockCache cache;
  // Changes whenever the term lists change, unique across all SearchFiles
  // of the process (0: never set), so a layout made from the term lists
  // and tables can be kept while it stays the same.
  uint32_t termSerial;
};

static_assert(sizeof(SearchFile) < 65536, "a SearchFile is one memory block");

// True for a SearchFile that was loaded from a file (index and bitmaps).
inline bool HasIndex(const SearchFile& sf) {
  return sf.hFile != kNoIndexFile && sf.resultMap != nullptr && sf.groupMap != nullptr;
}

// ---- Loading and releasing ---------------------------------------------------
// Builds a SearchFile from an open search file (or kNoIndexFile) and empties
// the TagTable. 0 and *out set on success; 1 when memory runs out or the
// file is not a search file (nothing is then stored, nothing left
// allocated; the handle stays open when nothing was stored yet).
uint16_t LoadSearchFile(uint16_t handle, SearchFile** out);
// Closes the file, frees the buffers, the term lists and the SearchFile.
// Null does nothing.
void DestroySearchFile(SearchFile* sf);

// Frees every term list and clears every groupRev flag; gives the
// SearchFile a new termSerial.
void FreeTermLists(SearchFile& sf);

// ---- The table of live SearchFiles ------------------------------------------
// Ids are nonzero; an id once released is not handed out again for a long
// while (a generation count is part of it), so a stale id finds nothing.

// The id of a newly registered SearchFile, 0 when the table is full.
int32_t RegisterSearchFile(SearchFile* sf);
// The SearchFile behind `id`; null for 0, unknown or released ids.
SearchFile* FindSearchFile(int32_t id);
// Removes `id` from the table and returns what it named (null if nothing).
SearchFile* ReleaseSearchFileId(int32_t id);

}  // namespace klevir

#endif  // KLEVIR_SEARCH_SEARCH_STATE_H_
