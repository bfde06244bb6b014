// The sort engine's entries for the layers above it: the FastSort export
// and the command-line host. A run's messages go to the status line; the
// last one stays there after the run.
#ifndef KLEVIR_SORT_SORT_MAIN_H_
#define KLEVIR_SORT_SORT_MAIN_H_

#include <cstdint>

#include "sort/sort_state.h"

namespace klevir::sort {

// The result of a run and of each of its steps. A failure has been
// reported on the status line, once.
enum class [[nodiscard]] SortStatus : int32_t {
  kOk = 0,
  kFailed = 1,
};

// The engine run from an argument vector: argv[0] is the program's name,
// then file names (input, output, sort table) and option entries
// ("/iu", "-r"). With no argument after the name it shows the usage and
// succeeds.
SortStatus FastSortMain(const SortState& state, int argc, const char* const* argv);

// What the FastSort export runs: `in_file` sorted into `out_file` in place
// (the input deleted once read), both taken as names whatever they begin
// with. A null input shows the usage and succeeds; a null output shows it
// and fails.
SortStatus FastSortFiles(const SortState& state, const char* in_file, const char* out_file);

// The status line as the last message of a run left it.
const char* SortStatusLine();

}  // namespace klevir::sort

#endif  // KLEVIR_SORT_SORT_MAIN_H_
