// The sort engine's entries for the layers above it: the FastSort export
// and the command-line host. A run's messages go to the status line it is
// handed (each replacing the one before); the last one stays there. A
// failure has been reported there, once, whatever its Outcome.
#ifndef KLEVIR_SORT_SORT_MAIN_H_
#define KLEVIR_SORT_SORT_MAIN_H_

#include <cstdint>
#include <string>

#include "frame/outcome.h"
#include "frame/status.h"
#include "sort/sort_state.h"

namespace klevir::sort {

// The engine run from an argument vector: argv[0] is the program's name,
// then file names (input, output, sort table) and option entries
// ("/iu", "-r"). With no argument after the name it shows the usage and
// succeeds.
Outcome FastSortMain(const SortState& state, StatusLine& line, int argc,
                     const char* const* argv);

// What the FastSort export runs: `in_file` sorted into `out_file` in place
// (the input deleted once read), both taken as names whatever they begin
// with. A null input shows the usage and succeeds; a null output shows it
// and fails.
Outcome FastSortFiles(const SortState& state, StatusLine& line, const char* in_file,
                      const char* out_file);

// FastSortMain for a host of its own (the command line): a state and a
// status line of the call's; *last receives the line the run left.
Outcome FastSortCommand(int argc, const char* const* argv, std::string* last);

}  // namespace klevir::sort

#endif  // KLEVIR_SORT_SORT_MAIN_H_
