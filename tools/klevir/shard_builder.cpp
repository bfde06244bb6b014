/*
 * Turns ranges of stored records into search files, one job folder per shard. BuildShards prepares
 * the folders and the deletion sets, then has BuildHere do each job, in forked workers or, on
 * Windows, one after the other. BuildHere uses relative file names, so the current folder must be
 * the job's before it starts. A forked worker shares no memory with its parent, so its outcome
 * travels back through a small result file that WriteResult writes and ReadResult reads.
 */
#include "tools/klevir/shard_builder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tools/klevir/host.h"
#include "tools/klevir/record_store.h"

namespace fs = std::filesystem;

namespace klevir::tool {
namespace {

constexpr char kWordList[] = "words.lst";
constexpr char kSortedList[] = "words.srt";
constexpr char kResultFile[] = "result.txt";

struct FileHandle {
  int16_t value = -1;
  explicit FileHandle(int32_t h) : value(static_cast<int16_t>(h)) {}
  ~FileHandle() {
    if (value != -1) DskCloseFile(value);
  }
};

// Each line is one occurrence, and the bytes before 0x02 are its key. Only neighbouring keys are
// compared, so the list must already be sorted: cat, cat, dog gives 3 occurrences and 2 distinct
// keys.
bool CountWordList(const char* path, ShardResult* result) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line, previous;
  bool first = true;
  while (std::getline(in, line)) {
    ++result->occurrences;
    size_t sep = line.find('\x02');
    line.resize(sep == std::string::npos ? line.size() : sep);
    if (first || line != previous) {
      ++result->distinct_keys;
      previous.swap(line);
      first = false;
    }
  }
  return true;
}

// The whole road for one job, in the current folder (the job's folder).
void BuildHere(const ShardJob& job, ShardResult* result) {
  const uint32_t records = job.records();
  const int32_t highest = static_cast<int32_t>(records) - 1;
  CharTables tables;
  if (job.tagged) IndInitTagTable(job.tag_list.c_str());
  StoreWriter store;
  if (!store.Open(std::string(kShardFile) + ".rec", job.tagged ? kStoreTagged : 0,
                  job.tag_list)) {
    result->error = "cannot write a record store in " + job.folder.string();
    return;
  }
  {
    // The handle lives in this block so that the word list is closed before FastSort reads it.
    FileHandle words(DskOpenFile(kWordList, KLEVIR_OF_CREATE));
    if (words.value == -1) {
      result->error = "cannot create a word list in " + job.folder.string();
      return;
    }
    int32_t r = 0;
    std::string text;
    for (const TextPiece& piece : job.pieces) {
      StoreReader in;
      if (!in.Open(piece.store.string(), &result->error)) return;
      // i counts in the source store, r in the new shard, running on across pieces. A deleted
      // record is saved as an empty text instead of being skipped, since skipping would shift the
      // number of every record after it.
      for (uint32_t i = piece.first; i < piece.first + piece.count; ++i, ++r) {
        if (IsDeleted(piece.deleted, i)) {
          text.clear();
        } else if (!in.Fetch(i, &text)) {
          result->error = piece.store.string() + ": cannot read record " + std::to_string(i);
          return;
        }
        store.Add(text);
        if (job.tagged) {
          IndSaveTaggedRecord(tables.clew, tables.norm, words.value, text.c_str(), r, highest);
        } else {
          IndSaveRecord(tables.clew, tables.norm, words.value, text.c_str(), 1, r, highest);
        }
      }
    }
  }
  if (FastSort(kWordList, kSortedList) != 0) {
    result->error = "sorting a word list failed (the disk may be full)";
    return;
  }
  if (!CountWordList(kSortedList, result)) {
    result->error = "cannot read a sorted word list";
    return;
  }
  if (result->occurrences == 0) {
    result->error = "the records hold no words to index";
    return;
  }
  int16_t sorted = static_cast<int16_t>(DskOpenFile(kSortedList, KLEVIR_OF_READ));
  if (sorted == -1) {
    result->error = "cannot open a sorted word list";
    return;
  }
  int16_t built = IndCreateIndex(kShardFile, tables.norm, tables.clew, sorted, highest);
  std::error_code ec;
  uint64_t size = fs::file_size(kShardFile, ec);
  if (ec) size = 0;
  const uint64_t most = kMaxSearchBlocks * 512 + kSearchTailBytes;
  if (built != 0 || size > most) {
    // A failed build is put down to the block limit when the file came within one block of the
    // largest size or went past it; a smaller file points to another cause. The flag marks a range
    // that SplitJob can help.
    if (size + 512 >= most - kSearchTailBytes) {
      result->too_many_blocks = true;
      result->error = "the index needs more than 65536 blocks of 512 bytes";
    } else {
      result->error = "building a search file failed (the disk may be full)";
    }
    return;
  }
  fs::remove(kSortedList, ec);
  result->bytes = size;
  if (!store.Finish(size)) {
    result->error = "cannot write a record store (the disk may be full)";
    return;
  }
  result->ok = true;
}

// What the parent knows without the worker: the deleted records by the
// shard's numbers.
void MarkJobDeletions(const ShardJob& job, ShardResult* result) {
  // One bit per shard record, rounded up to whole bytes: 17 records take 3. In the loop, a first
  // piece starting at store record 100 turns a mark on 101 into a mark on shard record 1.
  result->deleted.assign((size_t{job.records()} + 7) / 8, 0);
  uint32_t r = 0;
  for (const TextPiece& piece : job.pieces) {
    for (uint32_t i = piece.first; i < piece.first + piece.count; ++i, ++r) {
      if (IsDeleted(piece.deleted, i)) {
        MarkDeleted(&result->deleted, r);
        ++result->deleted_count;
      }
    }
  }
}

#ifndef _WIN32
// One line, led by the word that ReadResult branches on: "ok" is followed by three numbers,
// "blocks" and "error" by a message that runs to the end of the line.
void WriteResult(const ShardResult& r) {
  std::ofstream out(kResultFile, std::ios::binary | std::ios::trunc);
  if (r.ok) {
    out << "ok " << r.occurrences << ' ' << r.distinct_keys << ' ' << r.bytes << '\n';
  } else {
    out << (r.too_many_blocks ? "blocks " : "error ") << r.error << '\n';
  }
}

void ReadResult(const fs::path& folder, ShardResult* r) {
  std::ifstream in(folder / kResultFile, std::ios::binary);
  std::string word;
  // An old result cannot be mistaken for this worker's, because BuildShards empties the job folder
  // before the worker starts.
  if (!(in >> word)) {
    r->error = "a worker building a shard stopped without a result";
    return;
  }
  if (word == "ok") {
    r->ok = static_cast<bool>(in >> r->occurrences >> r->distinct_keys >> r->bytes);
    if (!r->ok) r->error = "a worker's result is damaged";
    return;
  }
  r->too_many_blocks = word == "blocks";
  in.get();
  std::getline(in, r->error);
}
#endif

}  // namespace

uint32_t ShardJob::records() const {
  uint32_t n = 0;
  for (const TextPiece& p : pieces) n += p.count;
  return n;
}

int DefaultWorkers() {
  // hardware_concurrency may return 0 when the number is unknown; the clamp makes that one worker.
  unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 8u));
}

// Pieces of 10 and 7 records give half = 8: low takes the first 8 of the first piece, high takes
// its last 2 and all of the second, and high->first moves on by 8. A job of one record leaves low
// without pieces. += on a path adds no separator, so folder "x" yields "xa" and "xb" beside it.
void SplitJob(const ShardJob& job, ShardJob* low, ShardJob* high) {
  *low = job;
  *high = job;
  low->pieces.clear();
  high->pieces.clear();
  low->folder += "a";
  high->folder += "b";
  uint32_t half = job.records() / 2, taken = 0;
  high->first = job.first + half;
  for (const TextPiece& p : job.pieces) {
    if (taken >= half) {
      high->pieces.push_back(p);
    } else if (taken + p.count <= half) {
      low->pieces.push_back(p);
    } else {
      TextPiece a = p, b = p;
      a.count = half - taken;
      b.first = p.first + a.count;
      b.count = p.count - a.count;
      low->pieces.push_back(a);
      high->pieces.push_back(b);
    }
    taken += p.count;
  }
}

void BuildShards(const std::vector<ShardJob>& jobs, int workers, std::vector<ShardResult>* results) {
  results->assign(jobs.size(), ShardResult{});
  std::error_code ec;
  for (size_t i = 0; i < jobs.size(); ++i) {
    MarkJobDeletions(jobs[i], &(*results)[i]);
    fs::remove_all(jobs[i].folder, ec);
    fs::create_directories(jobs[i].folder, ec);
  }
#ifdef _WIN32
  (void)workers;
  fs::path home = fs::current_path(ec);
  for (size_t i = 0; i < jobs.size(); ++i) {
    fs::current_path(jobs[i].folder, ec);
    if (ec) {
      (*results)[i].error = "cannot enter " + jobs[i].folder.string();
      continue;
    }
    BuildHere(jobs[i], &(*results)[i]);
    fs::current_path(home, ec);
  }
#else
  // Empties the stdio buffers before forking; otherwise a child would inherit pending output and
  // could write it a second time.
  std::fflush(nullptr);
  std::vector<pid_t> running;  // pid per job, 0 when done or not started
  running.assign(jobs.size(), 0);
  size_t next = 0, busy = 0;
  const size_t most = static_cast<size_t>(std::max(1, workers));
  while (next < jobs.size() || busy > 0) {
    while (next < jobs.size() && busy < most) {
      pid_t pid = fork();
      if (pid == 0) {
        ShardResult r;
        if (::chdir(jobs[next].folder.c_str()) != 0) {
          r.error = "cannot enter " + jobs[next].folder.string();
        } else {
          BuildHere(jobs[next], &r);
        }
        WriteResult(r);
        // _exit, unlike exit, skips the exit handlers and stdio buffers inherited from the parent.
        // The result file is already closed by then, as WriteResult's stream ends with that
        // function.
        _exit(r.ok ? 0 : 1);
      }
      if (pid < 0) {
        (*results)[next].error = "cannot start a worker process";
      } else {
        running[next] = pid;
        ++busy;
      }
      ++next;
    }
    if (busy == 0) break;
    int status = 0;
    // wait returns whichever child ends first, so the pid is looked up to find its job; results
    // still land in job order.
    pid_t done = ::wait(&status);
    if (done < 0) break;
    for (size_t i = 0; i < jobs.size(); ++i) {
      if (running[i] != done) continue;
      running[i] = 0;
      --busy;
      ReadResult(jobs[i].folder, &(*results)[i]);
      // A worker killed by a signal after it had reported success still counts as failed.
      if (!WIFEXITED(status) && (*results)[i].error.empty()) {
        (*results)[i].ok = false;
        (*results)[i].error = "a worker building a shard was stopped";
      }
    }
  }
#endif
}

}  // namespace klevir::tool
