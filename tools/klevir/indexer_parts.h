// The pieces of the indexing road (indexer.h): reading records, handing
// them to the library in pieces it takes, merging sorted word lists, and
// worker processes.
#ifndef KLEVIR_TOOLS_KLEVIR_INDEXER_PARTS_H_
#define KLEVIR_TOOLS_KLEVIR_INDEXER_PARTS_H_

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tools/klevir/host.h"
#include "tools/klevir/indexer.h"

namespace klevir::tool {

// ---- records ------------------------------------------------------------------

// Reads the records of an entry source one after the other.
class RecordReader {
 public:
  explicit RecordReader(const EntrySource& source) : source_(source) {}
  // The text of record `r` as it is indexed and stored: an entry's text
  // after its marker (cleaned and converted with `convert`), or a file's
  // bytes; zero bytes become blanks (*blanked set), and in tagged texts
  // 0xFF (the library's tag marker) and 0x1A (the sort's end of data)
  // too. False, with `error` one line, when it cannot be read.
  bool Read(uint32_t r, std::string* text, bool* blanked, std::string* error);

 private:
  // Reads the entry file's bytes [start, start + length) into `text`
  // through a window of at least kWindowBytes, so that records read in
  // order cost one system read per window rather than a seek and a read
  // each.
  bool ReadBytes(uint64_t start, uint64_t length, std::string* text);
  static constexpr size_t kWindowBytes = 1 << 20;

  const EntrySource& source_;
  std::ifstream in_;
  std::string window_;         // the file's bytes from window_start_ on
  uint64_t window_start_ = 0;
};

// The most bytes one IndSaveRecord call is given (its length is 16 bits),
// and one IndSaveTaggedRecord call (the plain-text copy of a tagged text,
// markers included, must fit the library's 30,016-byte work buffer).
inline constexpr size_t kPlainPieceBytes = 65535;
inline constexpr size_t kTaggedPieceBytes = 28000;

// Indexes one record of any length: a text longer than one call takes goes
// to the library in pieces cut where the pieces give exactly the lines the
// whole text would (between words, outside tags, "<W>" groups and "REFID="
// values; every piece of a tagged text after the first opens with the tag
// in force where it begins). `names` are the tag names of the tag list.
// False, with `error`, for a tagged text that has no such place within
// one piece (an unclosed "<W>" group, say).
bool SaveRecordText(const CharTables& tables, int16_t words, const std::string& text,
                    bool tagged, const std::vector<std::string>& names, int32_t record,
                    int32_t highest, std::string* error);

// The pieces SaveRecordText hands over, without handing them (for tests
// and for the checks above): each is the text given to one call.
bool CutRecordText(const CharTables& tables, const std::string& text, bool tagged,
                   const std::vector<std::string>& names, size_t plainMost, size_t taggedMost,
                   std::vector<std::string>* pieces, std::string* error);

// ---- sorted word lists ------------------------------------------------------

// What the merge (or a count) learns of a sorted word list.
struct ListCounts {
  uint64_t lines = 0;
  uint64_t distinct_keys = 0;
  std::vector<uint32_t> words;  // lines per record, for `records` records
};

// Merges sorted word lists (CR LF lines, each list in FastSort's order) into
// `out` in the same order, equal lines kept, and counts the result. With one
// input it only counts (and `out` is not written). `width` is the record
// number's digits, `records` the record count. Stops with false when *stop
// turns nonzero. False, with `error` one line, on a read or write failure.
bool MergeSortedLists(const std::vector<std::filesystem::path>& inputs,
                      const std::filesystem::path& out, int width, uint32_t records,
                      ListCounts* counts, const volatile std::sig_atomic_t* stop,
                      std::string* error);

// Part of a sorted list: the bytes [begin, end) of the file, whole lines.
struct ListRange {
  std::filesystem::path path;
  uint64_t begin = 0;
  uint64_t end = UINT64_MAX;
};

// Merges the ranges into `out` from `outOffset` on (the file exists; empty
// `out`: count only). Counts as MergeSortedLists does.
bool MergeListRanges(const std::vector<ListRange>& inputs, const std::filesystem::path& out,
                     uint64_t outOffset, int width, uint32_t records, ListCounts* counts,
                     const volatile std::sig_atomic_t* stop, std::string* error);

// Where the first line at or above `bound` (in FastSort's order) starts in
// the sorted list `path`: the file's size when every line is below.
bool FirstLineAtOrAbove(const std::filesystem::path& path, const std::string& bound,
                        uint64_t* offset);

// Keys (with their separator 0x02) of lines at `parts` - 1 evenly spaced
// places of a sorted list: bounds that cut it into about equal parts. All
// lines of one key lie on one side of such a bound.
void SampleKeys(const std::filesystem::path& path, int parts, std::vector<std::string>* keys);

// ---- worker processes ---------------------------------------------------------

// The interrupt that arrived (SIGINT, SIGTERM), 0 while none did. Set by
// the handlers of InterruptGuard.
const volatile std::sig_atomic_t* InterruptSignal();

// While it lives, SIGINT, SIGTERM and SIGHUP only set InterruptSignal(); the
// old handlers come back at its end.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// Work done in worker processes: each task runs in a child of its own
// (POSIX: fork), which ends with the task's result; on Windows the tasks
// run here, one after the other. A task reports a failure in one line.
class WorkerPool {
 public:
  using Task = std::function<bool(std::string* error)>;
  ~WorkerPool();
  // Starts the task (POSIX: in a fork). `folder` is the task's own folder,
  // its current folder while it runs. On Windows the task runs in this
  // process, one after the other, unless `command` is given: then this
  // program starts itself as "klevir --worker FILE", FILE holding the lines
  // of `command`, which RunIndexWorker turns back into the task.
  bool Start(const std::filesystem::path& folder, Task task, std::string* error,
             const std::vector<std::string>& command = {});
  // Waits for every task started. False, with `error` the first failure,
  // when a task failed, was killed or an interrupt came; the other tasks
  // are then stopped.
  bool Wait(std::string* error);
  // Stops every task still running and waits for them.
  void Stop();

 private:
  struct Running {
    long pid;      // POSIX: the process id
    void* handle;  // Windows: the process handle
    std::filesystem::path error_file;
  };
  std::vector<Running> running_;
  std::string failure_;  // a task run here that failed (Windows)
  void* job_ = nullptr;  // Windows: the job object that ends the workers with this process
};

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_INDEXER_PARTS_H_
