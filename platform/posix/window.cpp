// POSIX half of the progress window: the window class and windows as plain
// records, painted by the same rules as the Windows half (class brush for
// the erase, then the status text centred on one line).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>

#include "platform/posix/module_strings.h"
#include "platform/posix/window_layer.h"

namespace klevir::plat {
namespace {

constexpr uint32_t kClassStyle = 3;  // CS_VREDRAW | CS_HREDRAW
constexpr uint32_t kBlue = 0x00FF0000;
constexpr uint32_t kWhite = 0x00FFFFFF;

bool g_class_registered = false;
std::deque<WindowRecord> g_windows;  // handle = index + 1; never reused
WindowHandle g_terminal_owner = 0;   // the window drawn on stderr

bool StderrIsTerminal() { return isatty(2) == 1; }

WindowRecord* Find(WindowHandle window) {
  if (window == 0 || window > g_windows.size()) return nullptr;
  WindowRecord* w = &g_windows[window - 1];
  return w->alive ? w : nullptr;
}

void DrawOnTerminal(const WindowRecord& w) {
  // One line, as the window shows it: control bytes would break the line.
  std::string line = w.title + ": " + w.painted;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  if (line.size() > 200) line.resize(200);
  std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
  std::fflush(stderr);
}

void Paint(WindowHandle handle, WindowRecord& w) {
  // WM_PAINT: opaque background, blue behind white text, DT_CENTER |
  // DT_VCENTER | DT_SINGLELINE.
  w.background_mode = 2;
  w.background = kBlue;
  w.text_colour = kWhite;
  w.draw_format = 0x25;
  w.painted = w.text;
  ++w.paints;
  if (handle == g_terminal_owner) DrawOnTerminal(w);
}

}  // namespace

void RegisterIndexWindowClass() { g_class_registered = true; }

WindowHandle CreateIndexWindowPlatform(const char* title, const char* text, bool* painted) {
  *painted = false;
  if (!g_class_registered) return 0;
  WindowRecord w;
  w.alive = true;
  w.class_name = "MyClass";
  w.title = title != nullptr ? title : "";
  w.ex_style = 0x00000001;
  w.style = 0x00CF0000;
  w.left = 100;
  w.top = 100;
  w.width = 250;
  w.height = 100;
  w.text = text != nullptr ? text : "";
  (void)kClassStyle;
  g_windows.push_back(w);
  WindowHandle handle = g_windows.size();
  if (StderrIsTerminal()) g_terminal_owner = handle;
  WindowRecord& created = g_windows.back();
  created.visible = true;  // SW_SHOW
  Paint(handle, created);  // UpdateWindow
  *painted = !ShouldFail(FaultKind::kPaint);
  return handle;
}

void DestroyWindowPlatform(WindowHandle window) {
  WindowRecord* w = Find(window);
  if (w == nullptr) return;
  w->alive = false;
  if (window == g_terminal_owner) {
    std::fprintf(stderr, "\r\x1b[K");
    std::fflush(stderr);
    g_terminal_owner = 0;
  }
}

void RepaintWindow(WindowHandle window, const char* text) {
  WindowRecord* w = Find(window);
  if (w == nullptr) return;
  w->text = text != nullptr ? text : "";
  Paint(window, *w);
}

const WindowRecord* FindWindowRecord(WindowHandle window) {
  if (window == 0 || window > g_windows.size()) return nullptr;
  return &g_windows[window - 1];
}

void CloseWindowByUser(WindowHandle window) {
  WindowRecord* w = Find(window);
  if (w != nullptr) w->alive = false;
  if (window == g_terminal_owner) g_terminal_owner = 0;
}

int LoadStatusString(unsigned id, char* buffer, int capacity) {
  if (capacity <= 0) return 0;
  buffer[0] = 0;
  const char* text = ModuleString(id);
  if (text == nullptr) return 0;
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(capacity - 1)) n = static_cast<size_t>(capacity - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

// Process attach: the shared module registers the class when it is loaded;
// the static core registers it when the program starts.
namespace {
struct AttachRegistration {
  AttachRegistration() { RegisterIndexWindowClass(); }
} g_attach;
}  // namespace

}  // namespace klevir::plat
