// The index builder: a sorted word list file into a search file
// (index/search_format.h).
//
// Two passes over the word list. The first counts the lines of every
// distinct word into the count file "tmp.srt" (one 4-byte little-endian
// count per word) and measures the longest shared prefix of consecutive
// words and the largest count. The second writes the leaf level from the
// word list and the count file; each upper level is then built from the
// level below, read back from the file being written, until one fits into a
// single block: that one is the root and goes into block 0. The two tables
// and the trailer close the file.
//
// Progress: status 5 (first pass, 0, every 1000 lines, 100), 6 (leaf level,
// 0, every 200 words, 100), 4 before each upper level (1, 2, ...), 7 at the
// end of a successful build.
#ifndef KLEVIR_INDEX_INDEX_BUILDER_H_
#define KLEVIR_INDEX_INDEX_BUILDER_H_

#include <cstdint>

#include "frame/outcome.h"
#include "frame/status.h"
#include "index/index_state.h"

namespace klevir {

inline constexpr char kCountFileName[] = "tmp.srt";
inline constexpr uint32_t kCountRecordBytes = 4;
inline constexpr int32_t kCountStatusLines = 1000;  // first pass: status after this many lines
inline constexpr int32_t kLeafStatusWords = 200;    // leaf level: status after this many words

// Builds the search file `name` from the sorted word list `wordList` (open
// for reading; closed in every case). kOk when the search file is
// complete; otherwise it could not be built: kFailed when the search file
// or the count file cannot be created, or a read, write or seek fails or
// comes up short; kOutOfMemory; kBadInput for a missing name or table, a
// highest record number beyond kMaxHighestRecord (or below -7, which leaves
// a bitmap without bytes), or a file that would exceed state.blockLimit (at
// most kMaxBlocks) blocks. "tmp.srt" never remains.
// Progress goes to `status`, and every status shown also to state.probe.
Outcome CreateIndex(const IndexState& state, StatusLine& status, const char* name,
                    const uint8_t* norm, const uint8_t* clew, int16_t wordList, int32_t highest);

// The percent of a status: 100 x position / size in single precision (the
// position and the size taken as floats), truncated toward zero.
int16_t BuildStatusPercent(int32_t position, int32_t size);

}  // namespace klevir

#endif  // KLEVIR_INDEX_INDEX_BUILDER_H_
