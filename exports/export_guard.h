// Every export runs its body through Guard: no exception ever crosses the
// boundary; a body that throws (out of memory in the standard library)
// yields the export's documented failure value instead.
#ifndef KLEVIR_EXPORTS_EXPORT_GUARD_H_
#define KLEVIR_EXPORTS_EXPORT_GUARD_H_

#include <utility>

namespace klevir {

template <typename Result, typename Body>
Result Guard(Result failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return failure;
  }
}

template <typename Body>
void GuardVoid(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

}  // namespace klevir

#endif  // KLEVIR_EXPORTS_EXPORT_GUARD_H_
