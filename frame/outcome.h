// How an operation inside the library ended. Only exports/ turns an
// outcome into the result code of an export (0, 1 or -1, as each export
// defines); inside, every layer reports with this one type. A failure that
// a pass outlives stays where the pass keeps its state (a handle keeps its
// lost writes until it is closed).
#ifndef KLEVIR_FRAME_OUTCOME_H_
#define KLEVIR_FRAME_OUTCOME_H_

#include <cstdint>

namespace klevir {

enum class Outcome : uint8_t {
  kOk = 0,
  kFailed,        // a system call failed (open, read, write, seek, close)
  kLostWrites,    // the bytes of earlier writes did not all reach the file
  kOutOfMemory,
  kBadInput,      // the caller's data or arguments cannot be used
};

// The outcome of a pass that goes on after a failure: the first failure
// stays.
struct StickyOutcome {
  Outcome first = Outcome::kOk;
  void Note(Outcome o) {
    if (first == Outcome::kOk) first = o;
  }
  bool ok() const { return first == Outcome::kOk; }
};

}  // namespace klevir

#endif  // KLEVIR_FRAME_OUTCOME_H_
