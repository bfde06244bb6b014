// The run: parsing, set-up, the three passes, the statistics line and the
// clean-up.
#include <cstring>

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
void NoteFailure(Keep& keep) {
  if (keep.temp >= 0) std::memcpy(keep.failure, TheEngine().status->text, kStatusTextBytes);
}

int SortRun(Keep& keep) {
  Engine& e = TheEngine();
  Settings& s = e.settings;
  SortMessage("There will be three passes of approximately the same duration.");
  e.output_fd = plat::LowCreate(s.output);
  if (e.output_fd < 0) {
    SortMessage("Error: Could not create output file.");
    return 1;
  }
  e.output_made = true;
  e.input_fd = plat::LowOpenRead(s.input);
  if (e.input_fd < 0) {
    SortMessage("Error: Could not open input file.");
    return 1;
  }
  if (CreateTempFile(0) < 0) {
    SortMessage("Error: Could not create temporary file.");
    CloseFd(e.input_fd);
    return 1;
  }
  int r = SortPassOne();
  CloseFd(e.temp[0].fd);
  CloseFd(e.input_fd);
  if (r != 0) return r;

  if (s.in_place != 0) {
    // Pass two cannot run when no record per way fits; the input then stays.
    int32_t ways = 0;
    int32_t lookahead = 0;
    if (e.stats.batches1 > 0) LookaheadFigures(e.stats.batches1, e.stats.max_len, &ways, &lookahead);
    if (e.stats.batches1 == 0 || lookahead > 0) {
      if (plat::LowRemove(s.input) == 0 && e.stats.batches1 > 0) keep.temp = 0;
    }
  }
  if (e.stats.batches1 == 0) return 0;

  e.temp[0].fd = plat::LowOpenRead(e.temp[0].name);
  if (e.temp[0].fd < 0) {
    SortMessage("Error: Could not open temporary file.");
    NoteFailure(keep);
    return 1;
  }
  if (CreateTempFile(1) < 0) {
    SortMessage("Error: Could not create temporary file.");
    CloseFd(e.temp[0].fd);
    NoteFailure(keep);
    return 1;
  }
  r = SortPassTwo();
  CloseFd(e.temp[0].fd);
  CloseFd(e.temp[1].fd);
  if (r != 0) {
    NoteFailure(keep);
    return r;
  }
  DeleteTemp(e.temp[0]);
  if (keep.temp >= 0) keep.temp = 1;

  e.temp[1].fd = plat::LowOpenRead(e.temp[1].name);
  if (e.temp[1].fd < 0) {
    SortMessage("Error: Could not open temporary file.");
    NoteFailure(keep);
    return 1;
  }
  e.first_record = true;
  e.group_size = 0;
  r = SortPassThree();
  if (r != 0) NoteFailure(keep);
  CloseFd(e.temp[1].fd);
  CloseFd(e.output_fd);
  const Statistics& st = e.stats;
  SortMessage("Batches1: %i. Batches2: %i. Max-len: %i. Max-depth: %i. Lookahead: %i.",
              static_cast<int>(st.batches1), static_cast<int>(st.batches2),
              static_cast<int>(st.max_len), static_cast<int>(st.max_depth),
              static_cast<int>(st.lookahead));
  return r;
}

}  // namespace

int FastSortMainWith(StatusLine& status, int argc, const char* const* argv, int literal_names) {
  Engine& e = TheEngine();
  e.status = &status;
  int result = 0;
  if (!ParseSortArguments(argc, argv, literal_names, &result)) return result;
  // The engine rewrites and deletes files behind the file layer's back:
  // no handle the host keeps open may go on reading buffered bytes of them.
  DropFileBuffers();
  // Creating the output would empty the input before it is read.
  if (plat::SameFile(e.settings.input, e.settings.output)) {
    SortMessage("Error: Input and output are the same file.");
    return 1;
  }
  if (SortSetup() != 0) return 1;

  e.input_fd = e.output_fd = -1;
  e.output_made = false;
  for (TempFile& t : e.temp) t = TempFile{{}, -1, false};
  e.stats = Statistics{};
  Keep keep;
  int r = SortRun(keep);

  CloseFd(e.output_fd);
  CloseFd(e.input_fd);
  ReleaseWorkAreas();
  bool kept = false;
  for (int t = 0; t < 2; ++t) {
    if (r != 0 && t == keep.temp && e.temp[t].exists) {
      CloseFd(e.temp[t].fd);
      kept = true;
      continue;
    }
    DeleteTemp(e.temp[t]);
  }
  // A file that the run could not create is not its to delete.
  if (r != 0 && e.output_made) plat::LowRemove(e.settings.output);
  if (kept) {
    SortMessage("%s (the input is deleted; all its records are kept in %s)", keep.failure,
                e.temp[keep.temp].name);
  }
  return r;
}

int FastSortMain(StatusLine& status, int argc, const char* const* argv) {
  return FastSortMainWith(status, argc, argv, 0);
}

int32_t FastSortFiles(StatusLine& status, const char* in_file, const char* out_file) {
  const char* argv[] = {"fs", in_file, out_file, "/i", nullptr};
  int argc = 0;
  while (argv[argc] != nullptr) ++argc;
  return FastSortMainWith(status, argc, argv, argc - 1 < 2 ? argc - 1 : 2);
}

}  // namespace klevir::sort
