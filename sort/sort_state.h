// What the sort keeps from one run to the next: nothing of the runs
// themselves (every run builds its engine afresh from its settings), only
// the hook through which tests watch the status lines of the runs.
#ifndef KLEVIR_SORT_SORT_STATE_H_
#define KLEVIR_SORT_SORT_STATE_H_

namespace klevir::sort {

// Sees each status line as a run's message leaves it.
using MessageObserver = void (*)(const char* text);

struct SortState {
  MessageObserver observer = nullptr;  // set by tests; null in production
};

}  // namespace klevir::sort

#endif  // KLEVIR_SORT_SORT_STATE_H_
