// The external sort engine: a three-pass merge sort of text files whose
// records are lines ended by carriage return and line feed, in fixed
// memory.
//
//   pass one    input       -> fsNNNN.tmp  sorted batches of at most 8000
//                                          records / about 63000 bytes
//   pass two    fsNNNN.tmp  -> fsMMMM.tmp  groups of k batches merged,
//                                          k = ceil(sqrt(batches of pass one))
//   pass three  fsMMMM.tmp  -> output      the groups merged, CR LF line ends,
//                                          optional unique / count output
//
// Temporary file format (both): every record followed by one line feed,
// batches one after another; the batch bounds are kept in memory.
//
// A run is one Engine, built from its SortSettings and dropped at the
// run's end; nothing of it outlives the run. Every message goes through
// SortMessage onto the status line; each failure is reported once and makes
// the run's result kFailed.
#ifndef KLEVIR_SORT_SORT_ENGINE_H_
#define KLEVIR_SORT_SORT_ENGINE_H_

#include <cstddef>
#include <cstdint>

#include "sort/sort_main.h"
#include "sort/sort_state.h"

namespace klevir::sort {

// ---- Sizes -----------------------------------------------------------------
inline constexpr size_t kNameBytes = 256;  // a name of at most 255 bytes
inline constexpr int kMaxTables = 4;
inline constexpr size_t kTableBytes = 256;
inline constexpr uint32_t kRecordAreaBytes = 64000;
inline constexpr int32_t kRecordIndexEntries = 8000;
inline constexpr int32_t kBatchEntries = 5000;
inline constexpr int32_t kMaxBatches = kBatchEntries - 1;  // BatchStart also holds the end
inline constexpr uint32_t kBatchFullOffset = 62999;         // a record starting below fits
inline constexpr int32_t kMaxRecordBytes = 1000;
inline constexpr int32_t kMaxRecordLength = kMaxRecordBytes + 1;  // terminator counted
inline constexpr int kTooLongShownBytes = 70;
inline constexpr int32_t kGroupStartEntries = 80;  // at most 72 used (k <= 71)
inline constexpr int32_t kLookaheadForOneByteCells = 32000;
inline constexpr uint32_t kTempFileNames = 10000;
inline constexpr size_t kTempNameBytes = 16;  // "fs0000.tmp"
inline constexpr int32_t kProgressEvery = 1000;
inline constexpr char kSortBanner[] = "FASTSORT  -  version 3.00";

// Signalled by ReadChar: -1 is the end of the data, kReadFailed a read
// failure that has been reported.
inline constexpr int kEndOfData = -1;
inline constexpr int kReadFailed = -2;

// ---- Settings, tables, work areas, statistics --------------------------------
// What a run is asked to do: the files and the four options.
struct SortSettings {
  char input[kNameBytes] = {};
  char output[kNameBytes] = {};
  char table[kNameBytes] = {};  // empty = no sort table
  bool in_place = false;        // delete the input once pass one has read it
  bool reverse = false;         // descending order
  bool unique = false;          // each group of equal records written once
  bool count = false;           // as unique, each line prefixed with the group's size
};

struct WorkAreas {
  char* record_area;          // kRecordAreaBytes
  uint32_t* record_index;     // kRecordIndexEntries offsets into record_area
  uint32_t* batch_start;      // kBatchEntries file offsets
  uint32_t* batch_next_pos;   // kBatchEntries file offsets
  uint32_t* lookahead_count;  // kBatchEntries counts
};

struct Statistics {
  int32_t batches1;
  int32_t batches2;
  int32_t max_len;  // longest record + 1
  int32_t max_depth;
  int32_t lookahead;
};

// The two temporary files of a run: name, descriptor (-1 when closed), and
// whether this run created it and it still exists.
struct TempFile {
  char name[kTempNameBytes];
  int fd;
  bool exists;
};

// The buffered reader and writer of a run. Sizes and rules: sort_streams.h.
inline constexpr uint32_t kReadBufferBytes = 64 * 1024;
inline constexpr uint32_t kWriteBufferBytes = 64 * 1024;

struct Reader {
  uint32_t fill;      // valid bytes in buffer
  uint32_t index;     // next byte to hand out
  uint32_t position;  // file offset of buffer[index]
  uint32_t refill;    // bytes a refill asks for: the whole buffer, or what SeekRead asked
  bool ended;         // a read delivered 0 bytes: the end lasts
  uint8_t buffer[kReadBufferBytes];
};

struct Writer {
  uint32_t fill;
  uint32_t position;
  char buffer[kWriteBufferBytes];
};

// One run. Large (the stream buffers): allocate it, as RunSort does.
struct Engine {
  const SortState* state;  // where the run's messages are watched
  StatusLine* line;        // where they are shown (the caller's)
  SortSettings settings;
  uint8_t tables[kMaxTables * kTableBytes];
  int32_t table_count;
  WorkAreas areas;
  Statistics stats;
  // Lookahead figures, settled at the start of pass two.
  int32_t ways;       // k
  uint32_t cell;      // M
  uint32_t slot;      // S = L * M
  uint32_t way_bytes;  // about what L records of the pass's source take (at most S)
  uint32_t group_start[kGroupStartEntries];
  // Files of the run; -1 when not open.
  int input_fd;
  int output_fd;
  bool output_made;  // this run created or truncated the output
  TempFile temp[2];
  int32_t temps_created;
  // Pass counters for progress messages.
  int32_t records_read;
  int32_t records_merged;
  // Unique output.
  bool first_record;
  int32_t group_size;
  char pending[kMaxRecordLength + 3];
  Reader reader;
  Writer writer;
  // Beside the work areas, what only speeds the same steps up: a key for
  // each RecordIndex entry that the hot loops are working on, the first
  // bytes of its record (sort_order.h), which moves with the entry; and the
  // partition's scratch (sort_compare.cpp).
  uint64_t keys[kRecordIndexEntries];
  uint8_t goes_right[kRecordIndexEntries];
  uint16_t left_movers[kRecordIndexEntries];
  uint16_t right_movers[kRecordIndexEntries];
};

// Makes `e` a fresh run of `settings`: no file open, nothing allocated.
void InitEngine(Engine& e, const SortState& state, StatusLine& line, const SortSettings& settings);

// ---- Messages --------------------------------------------------------------
// Formats into the status line (at most 999 characters), shows it to the
// state's observer and repaints the progress window, if one exists.
// Returns 0.
int SortMessage(const SortState& state, StatusLine& line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
int SortMessage(const Engine& e, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// ---- Settings and set-up (sort_settings.cpp) ---------------------------------
// Shows the banner and fills *settings from the argument vector. Returns
// true when the run goes on; otherwise *result is the run's result.
bool ParseSortArguments(const SortState& state, StatusLine& line, int argc,
                        const char* const* argv, SortSettings* settings, Outcome* result);
void SortUsage(const SortState& state, StatusLine& line);
// Copies a file name into its buffer; false (reported) when it does not fit.
bool TakeName(const SortState& state, StatusLine& line, char* buffer, const char* name);
// Loads the sort tables and allocates the work areas; kFailed after a
// reported failure (nothing is then left allocated).
Outcome SortSetup(Engine& e);
void ReleaseWorkAreas(Engine& e);
// Creates the next free fsNNNN.tmp exclusively as temp[slot], open for
// reading and writing. Returns the descriptor or -1 (not reported here).
int CreateTempFile(Engine& e, int slot);

// ---- Comparison and the in-memory sort (sort_compare.cpp) --------------------
int32_t CompareRecords(const Engine& e, const char* a, const char* b);
int32_t CompareIndexed(const Engine& e, int32_t i, int32_t j);
// Sorts record_index[lo..hi] (lo <= hi); counts Max-depth.
void SortIndexRange(Engine& e, int32_t lo, int32_t hi);

// ---- Passes (sort_pass_one.cpp, sort_merge.cpp) -----------------------------
Outcome SortPassOne(Engine& e);
// The lookahead figures for `batches` batches of pass one with cells of
// `cell` bytes: k, and L (0 when no record per way fits).
void LookaheadFigures(int32_t batches, int32_t cell, int32_t* ways, int32_t* lookahead);
// Moves the head in record_index[0] to its place among the a heads.
void InsertHead(Engine& e, int32_t a);
Outcome SortPassTwo(Engine& e);
Outcome SortPassThree(Engine& e);

// ---- The run (sort_run.cpp) --------------------------------------------------
// The run of an engine made by InitEngine: checks, set-up, the passes, the
// statistics line and the clean-up.
Outcome RunSortEngine(Engine& e);
// A run of `settings` on an engine of its own.
Outcome RunSort(const SortState& state, StatusLine& line, const SortSettings& settings);

}  // namespace klevir::sort

#endif  // KLEVIR_SORT_SORT_ENGINE_H_
