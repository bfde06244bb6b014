// The run: parsing, set-up, the three passes, the statistics line and the
// clean-up.
#include <cstring>
#include <new>

#include "frame/files.h"
#include "frame/status.h"
#include "platform/platform.h"
#include "sort/sort_engine.h"

namespace klevir::sort {
namespace {

void CloseFd(int& fd) {
  if (fd >= 0) plat::LowClose(fd);
  fd = -1;
}

void DeleteTemp(TempFile& t) {
  CloseFd(t.fd);
  if (t.exists) plat::LowRemove(t.name);
  t.exists = false;
}

// Which temporary file holds every record once the input is gone (in-place
// mode), so that a later failure keeps it: -1 while the input still exists.
struct Keep {
  int temp = -1;
  char failure[kStatusTextBytes] = {};
};

// Remembers the failure message now on the status line, if a temporary file
// is to be kept.
void NoteFailure(const Engine& e, Keep& keep) {
  if (keep.temp >= 0) std::memcpy(keep.failure, e.line->text, kStatusTextBytes);
}

// Whether the batches of pass one leave room for a record per merge way.
bool PassTwoCanRun(const Engine& e) {
  int32_t ways = 0;
  int32_t lookahead = 0;
  LookaheadFigures(e.stats.batches1, e.stats.max_len, &ways, &lookahead);
  return lookahead > 0;
}

Outcome SortRun(Engine& e, Keep& keep) {
  const SortSettings& s = e.settings;
  SortMessage(e, "There will be three passes of approximately the same duration.");
  e.output_fd = plat::LowCreate(s.output);
  if (e.output_fd < 0) {
    SortMessage(e, "Error: Could not create output file.");
    return Outcome::kFailed;
  }
  e.output_made = true;
  e.input_fd = plat::LowOpenRead(s.input);
  if (e.input_fd < 0) {
    SortMessage(e, "Error: Could not open input file.");
    return Outcome::kFailed;
  }
  if (CreateTempFile(e, 0) < 0) {
    SortMessage(e, "Error: Could not create temporary file.");
    CloseFd(e.input_fd);
    return Outcome::kFailed;
  }
  Outcome r = SortPassOne(e);
  CloseFd(e.temp[0].fd);
  CloseFd(e.input_fd);
  if (r != Outcome::kOk) return r;

  // Pass two cannot run when no record per way fits; the input then stays.
  if (s.in_place && (e.stats.batches1 == 0 || PassTwoCanRun(e))) {
    if (plat::LowRemove(s.input) == 0 && e.stats.batches1 > 0) keep.temp = 0;
  }
  if (e.stats.batches1 == 0) return Outcome::kOk;

  e.temp[0].fd = plat::LowOpenRead(e.temp[0].name);
  if (e.temp[0].fd < 0) {
    SortMessage(e, "Error: Could not open temporary file.");
    NoteFailure(e, keep);
    return Outcome::kFailed;
  }
  if (CreateTempFile(e, 1) < 0) {
    SortMessage(e, "Error: Could not create temporary file.");
    CloseFd(e.temp[0].fd);
    NoteFailure(e, keep);
    return Outcome::kFailed;
  }
  r = SortPassTwo(e);
  CloseFd(e.temp[0].fd);
  CloseFd(e.temp[1].fd);
  if (r != Outcome::kOk) {
    NoteFailure(e, keep);
    return r;
  }
  DeleteTemp(e.temp[0]);
  if (keep.temp >= 0) keep.temp = 1;

  e.temp[1].fd = plat::LowOpenRead(e.temp[1].name);
  if (e.temp[1].fd < 0) {
    SortMessage(e, "Error: Could not open temporary file.");
    NoteFailure(e, keep);
    return Outcome::kFailed;
  }
  e.first_record = true;
  e.group_size = 0;
  r = SortPassThree(e);
  if (r != Outcome::kOk) NoteFailure(e, keep);
  CloseFd(e.temp[1].fd);
  CloseFd(e.output_fd);
  const Statistics& st = e.stats;
  SortMessage(e, "Batches1: %i. Batches2: %i. Max-len: %i. Max-depth: %i. Lookahead: %i.",
              static_cast<int>(st.batches1), static_cast<int>(st.batches2),
              static_cast<int>(st.max_len), static_cast<int>(st.max_depth),
              static_cast<int>(st.lookahead));
  return r;
}

}  // namespace

Outcome RunSortEngine(Engine& e) {
  // The engine rewrites and deletes files behind the file layer's back:
  // no handle the host keeps open may go on reading buffered bytes of them.
  DropFileBuffers();
  // Creating the output would empty the input (or the sort table) before
  // it is read.
  if (plat::SameFile(e.settings.input, e.settings.output)) {
    SortMessage(e, "Error: Input and output are the same file.");
    return Outcome::kBadInput;
  }
  if (e.settings.table[0] != 0 && plat::SameFile(e.settings.table, e.settings.output)) {
    SortMessage(e, "Error: Sort table and output are the same file.");
    return Outcome::kBadInput;
  }
  const Outcome setup = SortSetup(e);
  if (setup != Outcome::kOk) return setup;

  Keep keep;
  Outcome r = SortRun(e, keep);

  CloseFd(e.output_fd);
  CloseFd(e.input_fd);
  ReleaseWorkAreas(e);
  const bool failed = r != Outcome::kOk;
  bool kept = false;
  for (int t = 0; t < 2; ++t) {
    if (failed && t == keep.temp && e.temp[t].exists) {
      CloseFd(e.temp[t].fd);
      kept = true;
      continue;
    }
    DeleteTemp(e.temp[t]);
  }
  // A file that the run could not create is not its to delete.
  if (failed && e.output_made) plat::LowRemove(e.settings.output);
  if (kept) {
    SortMessage(e, "%s (the input is deleted; all its records are kept in %s)", keep.failure,
                e.temp[keep.temp].name);
  }
  return r;
}

Outcome RunSort(const SortState& state, StatusLine& line, const SortSettings& settings) {
  // The engine holds the stream buffers: too large for the stack of a
  // host's thread.
  Engine* e = new (std::nothrow) Engine;
  if (e == nullptr) {
    SortMessage(state, line, "Error: Too little memory (RAM) to run the program.");
    return Outcome::kOutOfMemory;
  }
  InitEngine(*e, state, line, settings);
  Outcome r = RunSortEngine(*e);
  delete e;
  return r;
}

Outcome FastSortMain(const SortState& state, StatusLine& line, int argc,
                     const char* const* argv) {
  SortSettings settings;
  Outcome result = Outcome::kOk;
  if (!ParseSortArguments(state, line, argc, argv, &settings, &result)) return result;
  return RunSort(state, line, settings);
}

Outcome FastSortFiles(const SortState& state, StatusLine& line, const char* in_file,
                      const char* out_file) {
  // As the argument vector "fs", in_file, out_file, "/i" would run, the
  // two names taken as names whatever they begin with.
  SortMessage(state, line, "%s ", kSortBanner);
  if (in_file == nullptr) {
    SortUsage(state, line);
    return Outcome::kOk;
  }
  SortSettings settings;
  if (!TakeName(state, line, settings.input, in_file)) return Outcome::kBadInput;
  if (out_file == nullptr) {
    SortUsage(state, line);
    return Outcome::kBadInput;
  }
  if (!TakeName(state, line, settings.output, out_file)) return Outcome::kBadInput;
  settings.in_place = true;
  return RunSort(state, line, settings);
}

Outcome FastSortCommand(int argc, const char* const* argv, std::string* last) {
  const SortState state;
  StatusLine line;
  const Outcome r = FastSortMain(state, line, argc, argv);
  *last = line.text;
  return r;
}

}  // namespace klevir::sort
