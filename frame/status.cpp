/*
 * Turns a string id and a few 32-bit values into the text of a StatusLine and keeps the progress
 * window in step with it. ShowStatusValues loads the format, has FormatValues expand it in place,
 * then repaints. The text is updated even while no window exists.
 */
#include "frame/status.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace klevir {

void FormatValues(char* out, size_t capacity, const char* format,
                  std::initializer_list<int32_t> values) {
  if (capacity == 0) return;
  const int32_t* next = values.begin();
  size_t used = 0;
  auto put = [&](const char* s, size_t n) {
    // One byte stays reserved for the terminator: with capacity 10 and 7 bytes used, 2 more fit.
    // Once full, later pieces are dropped.
    if (used + 1 >= capacity) return;
    size_t room = capacity - 1 - used;
    if (n > room) n = room;
    std::memcpy(out + used, s, n);
    used += n;
  };
  for (const char* p = format; *p != 0;) {
    if (*p != '%') {
      const char* run = p;
      while (*p != 0 && *p != '%') ++p;
      put(run, static_cast<size_t>(p - run));
      continue;
    }
    // One directive: %[flags][width][.precision][l|h]conversion.
    char directive[32];
    // Flags, width and precision stop at 20 bytes, so the conversion letter and the terminator
    // still fit in the 32.
    size_t k = 0;
    directive[k++] = *p++;
    while (*p != 0 && std::strchr("-+ #0123456789.", *p) != nullptr && k < 20) directive[k++] = *p++;
    while (*p == 'l' || *p == 'h') ++p;  // every value is 32 bits wide
    char conversion = *p;
    if (conversion == 0) break;
    ++p;
    char piece[64];
    int n = 0;
    if (conversion == '%') {
      piece[0] = '%';
      n = 1;
    } else if (std::strchr("diuxXc", conversion) != nullptr) {
      // Directives beyond the last value print 0. An unknown conversion prints nothing and uses up
      // no value.
      int32_t value = next != values.end() ? *next++ : 0;
      directive[k++] = conversion;
      directive[k] = 0;
      if (conversion == 'd' || conversion == 'i' || conversion == 'c') {
        n = std::snprintf(piece, sizeof piece, directive, static_cast<int>(value));
      } else {
        n = std::snprintf(piece, sizeof piece, directive, static_cast<unsigned>(value));
      }
      if (n < 0) n = 0;
      // snprintf returns the length it wanted: "%100d" gives 100 although piece holds 63
      // characters, so the count is cut to what is there.
      if (n >= static_cast<int>(sizeof piece)) n = sizeof piece - 1;
    }
    put(piece, static_cast<size_t>(n));
  }
  out[used] = 0;
}

void ShowStatusValues(StatusLine& line, uint32_t id, std::initializer_list<int32_t> values) {
  unsigned string_id = id & 0xFFFF;
  if (string_id != 0) {
    char loaded[kStatusLoadChars + 1];
    loaded[0] = 0;
    if (plat::LoadStatusString(string_id, loaded, kStatusLoadChars) <= 0) loaded[0] = 0;
    FormatValues(line.text, kStatusTextBytes, loaded, values);
  }
  if (line.window != 0) plat::RepaintWindow(line.window, line.text);
}

int32_t CreateIndexWindowImpl(StatusLine& line, const char* title) {
  line.text[0] = 0;
  bool painted = false;
  plat::WindowHandle window =
      plat::CreateIndexWindowPlatform(title != nullptr ? title : "", line.text, &painted);
  line.window = window;  // an earlier window stays, frozen; a failure leaves none
  // A window that was created but not painted also gives 0, yet its handle stays in the line and
  // later messages still go to it.
  return window != 0 && painted ? 1 : 0;
}

void DestroyIndexWindowImpl(StatusLine& line) {
  if (line.window != 0) plat::DestroyWindowPlatform(line.window);
  // Clearing the handle keeps later status messages from repainting a destroyed window.
  line.window = 0;
}

}  // namespace klevir
