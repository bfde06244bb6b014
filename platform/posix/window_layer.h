// POSIX window layer: the state of the progress window and a record of
// what each paint draws, so that the window can be checked without a
// display. On a terminal the window is drawn as one line on stderr.
#ifndef KLEVIR_PLATFORM_POSIX_WINDOW_LAYER_H_
#define KLEVIR_PLATFORM_POSIX_WINDOW_LAYER_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace klevir::plat {

struct WindowRecord {
  bool alive = false;
  std::string title;
  std::string class_name;
  uint32_t ex_style = 0;
  uint32_t style = 0;
  int left = 0, top = 0, width = 0, height = 0;
  bool visible = false;
  std::string text;        // what the window shows, its own copy
  int paints = 0;          // paint messages handled
  std::string painted;     // the text of the last paint
  uint32_t background = 0; // COLORREF of the erase and the text background
  uint32_t text_colour = 0;
  int background_mode = 0;
  uint32_t draw_format = 0;
};

// The record of a window handed out by CreateIndexWindowPlatform; null for
// an unknown handle.
const WindowRecord* FindWindowRecord(WindowHandle window);
// Simulates the user closing the window through its frame.
void CloseWindowByUser(WindowHandle window);

}  // namespace klevir::plat

#endif  // KLEVIR_PLATFORM_POSIX_WINDOW_LAYER_H_
