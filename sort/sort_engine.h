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
// All state is process-wide (one run at a time). Every message goes through
// SortMessage onto the status line; each failure is reported once and makes
// the run's result 1.
#ifndef KLEVIR_SORT_SORT_ENGINE_H_
#define KLEVIR_SORT_SORT_ENGINE_H_

#include <cstddef>
#include <cstdint>

#include "frame/status.h"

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

// Signalled by ReadChar: -1 is the end of the data, kReadFailed a read
// failure that has been reported.
inline constexpr int kEndOfData = -1;
inline constexpr int kReadFailed = -2;

// ---- Settings, tables, work areas, statistics --------------------------------
struct Settings {
  char input[kNameBytes];
  char output[kNameBytes];
  char table[kNameBytes];  // empty = no sort table
  int32_t in_place;
  int32_t reverse;
  int32_t unique;
  int32_t count;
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

struct Engine {
  Settings settings;
  uint8_t tables[kMaxTables * kTableBytes];
  int32_t table_count;
  WorkAreas areas;
  Statistics stats;
  // Lookahead figures, settled at the start of pass two.
  int32_t ways;       // k
  uint32_t cell;      // M
  uint32_t slot;      // S = L * M
  uint32_t group_start[kGroupStartEntries];
  // The status line the run reports on (the caller's).
  StatusLine* status;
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
};

extern Engine g_sort_engine;
inline Engine& TheEngine() { return g_sort_engine; }

// ---- Messages --------------------------------------------------------------
// Formats into the status line (at most 999 characters) and repaints the
// progress window, if one exists. Returns 0.
int SortMessage(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Tests watch the sequence of messages: the observer, when set, sees each
// status line as SortMessage leaves it.
using MessageObserver = void (*)(const char* text);
void SetMessageObserver(MessageObserver observer);

// ---- Settings and set-up (sort_settings.cpp) ---------------------------------
// Shows the banner and sets the run settings. The first `literal_names`
// entries after argv[0] are file names whatever they begin with; the
// others are parsed as options or names. Returns true when the run goes
// on; otherwise *result is the run's result.
bool ParseSortArguments(int argc, const char* const* argv, int literal_names, int* result);
void SortUsage();
// Loads the sort tables and allocates the work areas; 0, or 1 after a
// reported failure (nothing is then left allocated).
int SortSetup();
void ReleaseWorkAreas();
// Creates the next free fsNNNN.tmp exclusively as temp[slot], open for
// reading and writing. Returns the descriptor or -1 (not reported here).
int CreateTempFile(int slot);

// ---- Comparison and the in-memory sort (sort_compare.cpp) --------------------
int32_t CompareRecords(const char* a, const char* b);
int32_t CompareIndexed(int32_t i, int32_t j);
// Sorts record_index[lo..hi] (lo <= hi); counts Max-depth.
void SortIndexRange(int32_t lo, int32_t hi);

// ---- Passes (sort_pass_one.cpp, sort_merge.cpp) -----------------------------
int SortPassOne();
// The lookahead figures for `batches` batches of pass one with cells of
// `cell` bytes: k, and L (0 when no record per way fits).
void LookaheadFigures(int32_t batches, int32_t cell, int32_t* ways, int32_t* lookahead);
// Moves the head in record_index[0] to its place among the a heads.
void InsertHead(int32_t a);
int SortPassTwo();
int SortPassThree();

// ---- The run (sort_run.cpp) --------------------------------------------------
// The engine's entry, argument-vector style; 0 for success, 1 for failure.
// Messages go to `status`.
int FastSortMain(StatusLine& status, int argc, const char* const* argv);
int FastSortMainWith(StatusLine& status, int argc, const char* const* argv, int literal_names);
// What the FastSort export runs: "fs", inFile, outFile, "/i", the two names
// always taken as names.
int32_t FastSortFiles(StatusLine& status, const char* in_file, const char* out_file);

}  // namespace klevir::sort

#endif  // KLEVIR_SORT_SORT_ENGINE_H_
