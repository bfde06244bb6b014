// Win32 half of the progress window: the window class "MyClass", the
// window and its paint handler, and the module's string table.
#include <windows.h>

#include <map>
#include <string>

#include "platform/platform.h"
#include "platform/win32/module.h"

namespace klevir::plat {
namespace {

constexpr UINT kClassStyle = CS_VREDRAW | CS_HREDRAW;  // 3
constexpr COLORREF kBlue = 0x00FF0000;
constexpr COLORREF kWhite = 0x00FFFFFF;
constexpr DWORD kExStyle = 0x00000001;  // WS_EX_DLGMODALFRAME
constexpr DWORD kStyle = 0x00CF0000;    // WS_OVERLAPPEDWINDOW, not visible
constexpr UINT kDrawFormat = 0x25;      // DT_CENTER | DT_VCENTER | DT_SINGLELINE
const char kClassName[] = "MyClass";

HINSTANCE g_instance = nullptr;
bool g_class_registered = false;
// What each window of the class shows: its own copy of the status text,
// drawn by every paint until the next repaint gives it another.
std::map<HWND, std::string> g_texts;

HWND WindowOf(WindowHandle window) { return reinterpret_cast<HWND>(window); }

LRESULT CALLBACK IndexWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_PAINT) return DefWindowProcA(window, message, wparam, lparam);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, kBlue);
  SetTextColor(dc, kWhite);
  auto shown = g_texts.find(window);
  DrawTextA(dc, shown != g_texts.end() ? shown->second.c_str() : "", -1, &client, kDrawFormat);
  EndPaint(window, &paint);
  return 0;
}

}  // namespace

void SetModuleInstance(HINSTANCE instance) { g_instance = instance; }

HINSTANCE ModuleInstance() {
  if (g_instance == nullptr) {
    HMODULE self = nullptr;
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&IndexWindowProc), &self)) {
      g_instance = self;
    }
  }
  return g_instance;
}

void RegisterIndexWindowClass() {
  if (g_class_registered) return;
  HINSTANCE instance = ModuleInstance();
  WNDCLASSA wc;
  wc.style = kClassStyle;
  wc.lpfnWndProc = IndexWindowProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(instance, "MyIcon");  // the module has none: no icon
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = CreateSolidBrush(kBlue);  // lives as long as the process
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = kClassName;
  g_class_registered = RegisterClassA(&wc) != 0;
}

WindowHandle CreateIndexWindowPlatform(const char* title, const char* text, bool* painted) {
  *painted = false;
  HWND window = CreateWindowExA(kExStyle, kClassName, title, kStyle, 100, 100, 250, 100, nullptr,
                                nullptr, ModuleInstance(), nullptr);
  if (window == nullptr) return 0;
  g_texts[window] = text != nullptr ? text : "";
  ShowWindow(window, SW_SHOW);
  *painted = UpdateWindow(window) != 0 && !ShouldFail(FaultKind::kPaint);
  return reinterpret_cast<WindowHandle>(window);
}

void DestroyWindowPlatform(WindowHandle window) {
  DestroyWindow(WindowOf(window));
  g_texts.erase(WindowOf(window));
}

void RepaintWindow(WindowHandle window, const char* text) {
  // A window the user closed is gone: the calls then fail without effect.
  auto shown = g_texts.find(WindowOf(window));
  if (shown != g_texts.end()) shown->second = text != nullptr ? text : "";
  RECT client;
  if (!GetClientRect(WindowOf(window), &client)) return;
  InvalidateRect(WindowOf(window), &client, TRUE);
  UpdateWindow(WindowOf(window));
}

int LoadStatusString(unsigned id, char* buffer, int capacity) {
  if (capacity <= 0) return 0;
  buffer[0] = 0;
  int n = LoadStringA(ModuleInstance(), id, buffer, capacity);
  if (n <= 0) {
    buffer[0] = 0;
    return 0;
  }
  return n;
}

namespace {
// Linked into a program rather than loaded as the DLL, there is no process
// attach of the library's own: register when the program starts. The DLL
// registers from its entry point.
struct ProgramStartRegistration {
  ProgramStartRegistration() {
    if (ModuleInstance() == GetModuleHandleA(nullptr)) RegisterIndexWindowClass();
  }
} g_program_start;
}  // namespace

}  // namespace klevir::plat
