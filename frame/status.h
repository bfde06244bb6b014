// The status line: the text of the progress window (IndexWindow) and the
// window that shows it. The library context owns one StatusLine; the
// operations that report progress are handed it.
#ifndef KLEVIR_FRAME_STATUS_H_
#define KLEVIR_FRAME_STATUS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace klevir {

inline constexpr size_t kStatusTextBytes = 1000;  // 999 characters + terminator
inline constexpr int kStatusLoadChars = 399;      // the loader's stated capacity

struct StatusLine {
  char text[kStatusTextBytes] = {};  // zero-terminated; empty at load
  uintptr_t window = 0;              // the platform's window handle, 0 for none
};

// Loads string `id` (low 16 bits) from the string table and formats it with
// `values` into the line's text; id 0 keeps the text. Then repaints the
// window, if there is one. Each value is passed with the width its
// directive reads ("%ld" and "%d" alike take a 32-bit value). A missing id
// gives an empty line.
void ShowStatusValues(StatusLine& line, uint32_t id, std::initializer_list<int32_t> values);

template <typename... Values>
void ShowStatus(StatusLine& line, uint32_t id, Values... values) {
  ShowStatusValues(line, id, {static_cast<int32_t>(values)...});
}

// Formats `format` with 32-bit `values` into `out` of `capacity` bytes,
// never past it. Directives: %d %i %u %x %X %c with an optional l, flags,
// width and precision; %% is a percent sign.
void FormatValues(char* out, size_t capacity, const char* format,
                  std::initializer_list<int32_t> values);

// Creates the progress window (the text emptied first). Nonzero when the
// window was created and painted.
int32_t CreateIndexWindowImpl(StatusLine& line, const char* title);
void DestroyIndexWindowImpl(StatusLine& line);

}  // namespace klevir

#endif  // KLEVIR_FRAME_STATUS_H_
