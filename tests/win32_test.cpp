// Windows only: KLEVIR01.dll as a host loads it (its export and import
// tables, the class its entry point registers, its string table), the
// progress window as it appears on the display, the system's code pages.
#include <gtest/gtest.h>

#ifdef _WIN32

#include <windows.h>
#undef OemToAnsi  // the system's alias of OemToCharA, not ours

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exports/KLEVIR01.h"
#include "exports/library.h"
#include "frame/files.h"
#include "frame/status.h"
#include "frame/status_strings.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace klevir {
namespace {

// The boundary of the module, as a host declares it.
const char* const kExports[] = {
    "DskOpenFile",          "DskCloseFile",          "CreateIndexWindow",
    "DestroyIndexWindow",   "VBUtl",                 "IndInitClewTable",
    "IndInitNormTable",     "IndSaveRecord",         "IndInitTagTable",
    "IndSaveTaggedRecord",  "FastSort",              "IndCreateIndex",
    "BasLoadSearchFile",    "BasDestroySearchFile",  "BasInitSearchArea",
    "BasSetSearchTag",      "BasMakeSearch",         "BasAppendSearch",
    "BasPrepareDefinedSearch", "BasFirstOccurMatch", "BasNextOccurMatch",
    "BasPrevOccurMatch",    "BasQMatches",           "BasSetMatchNumber",
    "BasSetSearchPageLow",  "IntQSearchPage",        "IntInsertPageAddress",
    "IntMakeEmptySearch",   "BasMarkUpTextMatch",    "IndTest",
    "BasMarkUpTaggedTextMatch", "BasOrderTextMatch", "ImportOneEntry",
    "ConvertHTMLText",      "GetTagPos",             "SelectFont",
};

std::string ProgramDir() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  return s.substr(0, s.find_last_of("\\/") + 1);
}

// A function of a module, null when it lacks it.
template <typename Function>
Function Proc(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The DLL is copied next to the test program by the build.
std::string DllPath() { return ProgramDir() + "KLEVIR01.dll"; }

// Loaded once and kept, as a host keeps it: its class outlives any unload.
HMODULE Dll() {
  static HMODULE module = LoadLibraryA(DllPath().c_str());
  return module;
}

// ---- The PE image, read from the file ------------------------------------

struct PeFile {
  std::string bytes;
  const IMAGE_NT_HEADERS32* nt = nullptr;
  const IMAGE_SECTION_HEADER* sections = nullptr;
  unsigned section_count = 0;

  bool Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    bytes = s.str();
    if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    size_t at = static_cast<size_t>(dos->e_lfanew);
    if (at + sizeof(IMAGE_NT_HEADERS32) > bytes.size()) return false;
    nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes.data() + at);
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
      return false;
    }
    size_t first = at + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                   nt->FileHeader.SizeOfOptionalHeader;
    section_count = nt->FileHeader.NumberOfSections;
    if (first + section_count * sizeof(IMAGE_SECTION_HEADER) > bytes.size()) return false;
    sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(bytes.data() + first);
    return true;
  }

  // The file bytes at a relative virtual address, or null when `size`
  // bytes from there are not in the file.
  const char* At(DWORD rva, size_t size = 1) const {
    for (unsigned i = 0; i < section_count; ++i) {
      const IMAGE_SECTION_HEADER& s = sections[i];
      DWORD extent = std::max(s.Misc.VirtualSize, s.SizeOfRawData);
      if (rva >= s.VirtualAddress && rva - s.VirtualAddress < extent) {
        size_t offset = size_t{s.PointerToRawData} + (rva - s.VirtualAddress);
        if (offset + size > bytes.size()) return nullptr;
        return bytes.data() + offset;
      }
    }
    return nullptr;
  }

  std::string StringAt(DWORD rva) const {
    const char* p = At(rva);
    if (p == nullptr) return "<outside the file>";
    size_t limit = bytes.size() - static_cast<size_t>(p - bytes.data());
    return std::string(p, strnlen(p, limit));
  }

  const IMAGE_DATA_DIRECTORY& Directory(int index) const {
    return nt->OptionalHeader.DataDirectory[index];
  }

  std::vector<std::string> ExportNames(DWORD* functions) const {
    std::vector<std::string> names;
    *functions = 0;
    const IMAGE_DATA_DIRECTORY& d = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (d.VirtualAddress == 0) return names;
    const auto* e = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
        At(d.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY)));
    if (e == nullptr) return names;
    *functions = e->NumberOfFunctions;
    const char* table = At(e->AddressOfNames, size_t{e->NumberOfNames} * 4);
    if (table == nullptr) return names;
    for (DWORD i = 0; i < e->NumberOfNames; ++i) {
      DWORD rva;
      std::memcpy(&rva, table + 4 * i, 4);
      names.push_back(StringAt(rva));
    }
    return names;
  }

  std::vector<std::string> ImportedModules() const {
    std::vector<std::string> names;
    const IMAGE_DATA_DIRECTORY& d = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (d.VirtualAddress == 0) return names;
    for (DWORD rva = d.VirtualAddress;; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
      const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(
          At(rva, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
      if (entry == nullptr || entry->Name == 0) break;
      names.push_back(StringAt(entry->Name));
    }
    return names;
  }
};

TEST(Win32Module, ExportsExactlyTheBoundaryUndecorated) {
  PeFile pe;
  ASSERT_TRUE(pe.Load(DllPath())) << DllPath();
  DWORD functions = 0;
  std::vector<std::string> names = pe.ExportNames(&functions);
  std::vector<std::string> expected(std::begin(kExports), std::end(kExports));
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);  // undecorated: no "_", no "@n"
  EXPECT_EQ(functions, expected.size());  // no further exports by ordinal

  ASSERT_NE(Dll(), nullptr);
  for (const char* name : kExports) {
    SCOPED_TRACE(name);
    EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(Dll(), name)), nullptr);
  }
}

TEST(Win32Module, ImportsOnlySystemDlls) {
  PeFile pe;
  ASSERT_TRUE(pe.Load(DllPath())) << DllPath();
  std::vector<std::string> imports = pe.ImportedModules();
  ASSERT_FALSE(imports.empty());
  char system[MAX_PATH];
  UINT n = GetSystemDirectoryA(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  for (const std::string& name : imports) {
    SCOPED_TRACE(name);
    std::string path = std::string(system, n) + "\\" + name;
    EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES)
        << "not a DLL of the system directory";
  }
}

// ---- The window class and the string table -------------------------------

struct ModuleCase {
  const char* what;
  HMODULE (*module)();
};
const ModuleCase kModules[] = {
    {"KLEVIR01.dll", Dll},
    {"linked into the program", [] { return GetModuleHandleA(nullptr); }},
};

TEST(Win32Module, AttachRegistersTheWindowClass) {
  for (const ModuleCase& m : kModules) {
    SCOPED_TRACE(m.what);
    HMODULE module = m.module();
    ASSERT_NE(module, nullptr);
    WNDCLASSEXA wc;
    wc.cbSize = sizeof wc;
    ASSERT_TRUE(GetClassInfoExA(module, "MyClass", &wc));
    EXPECT_EQ(wc.style, 3u);
    EXPECT_EQ(wc.cbClsExtra, 0);
    EXPECT_EQ(wc.cbWndExtra, 0);
    EXPECT_EQ(wc.hIcon, nullptr);  // the module holds no icon "MyIcon"
    EXPECT_EQ(wc.hCursor, LoadCursorA(nullptr, IDC_ARROW));
    EXPECT_EQ(wc.lpszMenuName, nullptr);
    LOGBRUSH brush;
    ASSERT_EQ(GetObjectA(wc.hbrBackground, sizeof brush, &brush), static_cast<int>(sizeof brush));
    EXPECT_EQ(brush.lbStyle, static_cast<UINT>(BS_SOLID));
    EXPECT_EQ(brush.lbColor, 0x00FF0000u);
  }
}

TEST(Win32Module, StringTableHoldsTheStatusTexts) {
  struct Entry {
    UINT id;
    const char* text;
  };
  const Entry kTable[] = {
      {KLEVIR_STR_CREATING_INDEX, KLEVIR_TEXT_1},   {KLEVIR_STR_NUMBERING_RECORD, KLEVIR_TEXT_2},
      {KLEVIR_STR_WRITING_RECORD, KLEVIR_TEXT_3},   {KLEVIR_STR_CREATING_LEVEL, KLEVIR_TEXT_4},
      {KLEVIR_STR_RETRIEVE_INFO, KLEVIR_TEXT_5},    {KLEVIR_STR_CREATING_LOW_LEVEL, KLEVIR_TEXT_6},
      {KLEVIR_STR_INDEX_CREATED, KLEVIR_TEXT_7},    {0, ""},
      {8, ""},
  };
  for (const ModuleCase& m : kModules) {
    for (const Entry& e : kTable) {
      SCOPED_TRACE(std::string(m.what) + ", id " + std::to_string(e.id));
      char buffer[400];
      std::memset(buffer, 0x55, sizeof buffer);
      int n = LoadStringA(m.module(), e.id, buffer, 399);
      EXPECT_EQ(n, static_cast<int>(std::strlen(e.text)));
      if (n > 0) {
        EXPECT_STREQ(buffer, e.text);
      }
    }
  }
}

// ---- The window on the display ---------------------------------------------

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // rows top to bottom
  const unsigned char* Pixel(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

bool ParsePpm(const std::string& bytes, int width, int height, Image* image) {
  std::istringstream in(bytes);
  std::string magic;
  int w = 0, h = 0, max = 0;
  if (!(in >> magic >> w >> h >> max) || magic != "P6" || w != width || h != height ||
      max != 255) {
    return false;
  }
  in.get();  // the one blank after the header
  size_t start = static_cast<size_t>(in.tellg());
  size_t size = size_t{3} * w * h;
  if (bytes.size() < start + size) return false;
  image->width = w;
  image->height = h;
  image->rgb.assign(bytes.begin() + start, bytes.begin() + start + size);
  return true;
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Under Wine the X server's own picture of the screen is taken with
// ImageMagick's `import` (a Unix program, which Wine starts but cannot wait
// for: the file is awaited instead). Elsewhere the screen is copied with
// GDI.
using UnixName = char*(CDECL*)(LPCWSTR);
using DosName = WCHAR*(CDECL*)(LPCSTR);

bool ScreenshotWithImport(const RECT& r, Image* image, std::string* how) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto unix_name = Proc<UnixName>(kernel, "wine_get_unix_file_name");
  auto dos_name = Proc<DosName>(kernel, "wine_get_dos_file_name");
  if (unix_name == nullptr || dos_name == nullptr) return false;
  const char* kImport = "/usr/bin/import";
  WCHAR* dos_import = dos_name(kImport);
  if (dos_import == nullptr) return false;
  bool found = GetFileAttributesW(dos_import) != INVALID_FILE_ATTRIBUTES;
  HeapFree(GetProcessHeap(), 0, dos_import);
  if (!found) return false;

  WCHAR full[MAX_PATH];
  if (GetFullPathNameW(L"shot.ppm", MAX_PATH, full, nullptr) == 0) return false;
  char* unix_shot = unix_name(full);
  if (unix_shot == nullptr) return false;
  int width = r.right - r.left, height = r.bottom - r.top;
  std::string command = std::string(kImport) + " -silent -window root -crop " +
                        std::to_string(width) + "x" + std::to_string(height) + "+" +
                        std::to_string(r.left) + "+" + std::to_string(r.top) +
                        " +repage -depth 8 ppm:" + unix_shot;
  HeapFree(GetProcessHeap(), 0, unix_shot);
  std::vector<char> line(command.begin(), command.end());
  line.push_back(0);
  STARTUPINFOA si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  *how = command;
  // Wait for the whole picture (a generous bound for a loaded machine).
  for (int i = 0; i < 600; ++i) {
    PumpMessages();
    std::ifstream in("shot.ppm", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (ParsePpm(s.str(), width, height, image)) return true;
    Sleep(50);
  }
  ADD_FAILURE() << "no screenshot from: " << command;
  return false;
}

bool ScreenshotWithGdi(const RECT& r, Image* image, std::string* how) {
  int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO bi;
  std::memset(&bi, 0, sizeof bi);
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(memory, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, dib);
  bool ok = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY) != 0;
  GdiFlush();
  if (ok) {
    image->width = width;
    image->height = height;
    image->rgb.resize(size_t{3} * static_cast<size_t>(width) * height);
    const unsigned char* p = static_cast<const unsigned char*>(bits);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
      image->rgb[3 * i] = p[4 * i + 2];
      image->rgb[3 * i + 1] = p[4 * i + 1];
      image->rgb[3 * i + 2] = p[4 * i];
    }
  }
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  *how = "GDI copy of the screen";
  return ok;
}

bool Screenshot(const RECT& r, Image* image, std::string* how) {
  return ScreenshotWithImport(r, image, how) || ScreenshotWithGdi(r, image, how);
}

// The progress window exports, taken from the DLL or from the program.
struct WindowExports {
  const char* what;
  int32_t(KLEVIR_CALL* create)(const char*);
  void(KLEVIR_CALL* destroy)();
  void(KLEVIR_CALL* status)(int32_t, int32_t);
  HMODULE module;
};

WindowExports FromDll() {
  WindowExports w{"KLEVIR01.dll", nullptr, nullptr, nullptr, Dll()};
  if (w.module == nullptr) return w;
  w.create = Proc<decltype(w.create)>(w.module, "CreateIndexWindow");
  w.destroy = Proc<decltype(w.destroy)>(w.module, "DestroyIndexWindow");
  w.status = Proc<decltype(w.status)>(w.module, "VBUtl");
  return w;
}

WindowExports FromProgram() {
  return {"linked into the program", CreateIndexWindow, DestroyIndexWindow, VBUtl,
          GetModuleHandleA(nullptr)};
}

bool IsBlue(const unsigned char* p) { return p[0] == 0 && p[1] == 0 && p[2] == 255; }
bool IsWhite(const unsigned char* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

TEST(Win32Window, StatusFiveWithFortyIsWhiteTextCentredOnBlue) {
  for (WindowExports w : {FromDll(), FromProgram()}) {
    SCOPED_TRACE(w.what);
    ASSERT_NE(w.create, nullptr);
    ASSERT_NE(w.destroy, nullptr);
    ASSERT_NE(w.status, nullptr);
    const char* title = "KLEVIR01 progress";
    ASSERT_NE(w.create(title), 0);
    HWND window = FindWindowA("MyClass", title);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(reinterpret_cast<HMODULE>(GetWindowLongPtrA(window, GWLP_HINSTANCE)), w.module);
    EXPECT_EQ(GetWindowLongA(window, GWL_STYLE) & 0x00CF0000, 0x00CF0000);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME, WS_EX_DLGMODALFRAME);
    RECT outer;
    ASSERT_TRUE(GetWindowRect(window, &outer));
    EXPECT_EQ(outer.left, 100);
    EXPECT_EQ(outer.top, 100);
    EXPECT_EQ(outer.right - outer.left, 250);
    EXPECT_EQ(outer.bottom - outer.top, 100);

    w.status(5, 40);
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    RECT on_screen = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    ASSERT_GT(client.right, 0);
    ASSERT_GT(client.bottom, 0);
    PumpMessages();

    Image shot;
    std::string how;
    ASSERT_TRUE(Screenshot(on_screen, &shot, &how));
    SCOPED_TRACE(how);

    // Every pixel is the blue background or text; the text has white and
    // lies centred in the client area.
    int left = shot.width, right = -1, top = shot.height, bottom = -1, white = 0, other = 0;
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) {
        const unsigned char* p = shot.Pixel(x, y);
        if (IsBlue(p)) continue;
        if (IsWhite(p)) {
          ++white;
        } else if (!(p[0] == p[1] && p[2] == 255)) {
          ++other;  // not even a blend of white into blue
        }
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    EXPECT_EQ(other, 0);
    ASSERT_GT(white, 0) << "no white text in the client area";
    // Pure blue all along the edges: the erase covered the whole area.
    EXPECT_GT(left, 0);
    EXPECT_LT(right, shot.width - 1);
    EXPECT_GT(top, 0);
    EXPECT_LT(bottom, shot.height - 1);

    // Centred: ink margins balance horizontally to a glyph's side bearing,
    // vertically to the font's descent and internal leading (the line's
    // cell, not its ink, is centred).
    HDC dc = GetDC(window);
    TEXTMETRICA tm;
    GetTextMetricsA(dc, &tm);
    SIZE extent;
    const char* text = "Retrieve information  40% finished";
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &extent);
    ReleaseDC(window, dc);
    int margin_left = left, margin_right = shot.width - 1 - right;
    int margin_top = top, margin_bottom = shot.height - 1 - bottom;
    EXPECT_LE(std::abs(margin_left - margin_right), 1 + tm.tmMaxCharWidth / 2)
        << "ink " << left << ".." << right << " of " << shot.width;
    EXPECT_LE(std::abs(margin_top - margin_bottom), 1 + tm.tmDescent + tm.tmInternalLeading)
        << "ink " << top << ".." << bottom << " of " << shot.height;
    // The ink is as wide as the whole line: all of it was drawn.
    EXPECT_GE(right - left + 1, extent.cx - tm.tmMaxCharWidth);
    EXPECT_LE(right - left + 1, extent.cx);

    w.destroy();
    EXPECT_FALSE(IsWindow(window));
    DeleteFileA("shot.ppm");
  }
}

TEST(Win32Window, ASecondWindowLeavesTheFirstAndDestroyRemovesOnlyTheSecond) {
  ASSERT_NE(CreateIndexWindow("first"), 0);
  HWND first = FindWindowA("MyClass", "first");
  ASSERT_NE(CreateIndexWindow("second"), 0);
  HWND second = FindWindowA("MyClass", "second");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  VBUtl(7, 0);
  DestroyIndexWindow();
  EXPECT_FALSE(IsWindow(second));
  EXPECT_TRUE(IsWindow(first));  // forgotten, still on the screen
  DestroyIndexWindow();          // nothing remembered: no effect
  EXPECT_TRUE(IsWindow(first));
  DestroyWindow(first);
}

TEST(Win32Window, AWindowClosedByTheUserIsAddressedHarmlessly) {
  ASSERT_NE(CreateIndexWindow("closing"), 0);
  HWND window = FindWindowA("MyClass", "closing");
  ASSERT_NE(window, nullptr);
  SendMessageA(window, WM_CLOSE, 0, 0);  // the frame's close box
  ASSERT_FALSE(IsWindow(window));
  VBUtl(6, 50);  // repaints a window that is gone
  EXPECT_STREQ(TheLibrary().frame.status.text, "Creating low level 50% finished");
  DestroyIndexWindow();
  DestroyIndexWindow();
}

// ---- Kernel files ------------------------------------------------------------------
// What the system's own OpenFile family does beyond the shared contract,
// and the places where it would break the contract if passed through.

TEST(Win32Kernel, TransfersTheHandleCannotMakeMoveNothing) {
  test::WriteFile("f.bin", "abcdef");
  int16_t h = static_cast<int16_t>(DskOpenFile("f.bin", KLEVIR_OF_READ));
  ASSERT_NE(h, -1);
  char b[4] = {'x', 'y', 'z', 0};
  EXPECT_EQ(DskWrite(b, 1, 3, h), 0);  // opened for reading only
  DskCloseFile(h);
  h = static_cast<int16_t>(DskOpenFile("f.bin", KLEVIR_OF_WRITE));
  ASSERT_NE(h, -1);
  EXPECT_EQ(DskRead(b, 1, 3, h), 0);  // opened for writing only
  EXPECT_EQ(plat::KernelSeek(h, -1, 0), -1);  // before the start
  DskCloseFile(h);
  EXPECT_EQ(test::ReadFile("f.bin"), "abcdef");
}

TEST(Win32Kernel, AnEmptyWriteLeavesTheFileWhole) {
  // The system's _lwrite cuts the file at the position when given 0 bytes;
  // a transfer of 65,536 bytes (0 after the 16-bit cut) must not.
  test::WriteFile("f.bin", "abcdef");
  int16_t h = static_cast<int16_t>(DskOpenFile("f.bin", KLEVIR_OF_READWRITE));
  ASSERT_NE(h, -1);
  DskSeek(h, 2, 0);
  std::vector<char> block(65536, 'q');
  EXPECT_EQ(DskWrite(block.data(), 256, 256, h), 0);
  EXPECT_EQ(plat::KernelWrite(h, block.data(), 0), 0);
  EXPECT_EQ(DskFileSize(h), 6);
  DskCloseFile(h);
  EXPECT_EQ(test::ReadFile("f.bin"), "abcdef");
}

TEST(Win32Kernel, NoFileHandlesReachNoSystemObject) {
  // -1 and -2 are the system's names of the process and the thread: a
  // close must not "succeed" on them, nor on 0.
  for (int16_t h : {int16_t{-1}, int16_t{-2}, int16_t{0}}) {
    SCOPED_TRACE(h);
    char b[4];
    EXPECT_EQ(plat::KernelRead(h, b, 4), 0);
    EXPECT_EQ(plat::KernelIdentity(h), 0u);
  }
  EXPECT_EQ(DskCloseFile(-1), -1);
  EXPECT_EQ(DskCloseFile(0), -1);
}

TEST(Win32Kernel, ManyOpenFilesHaveDistinctSixteenBitHandles) {
  std::vector<int16_t> handles;
  for (int i = 0; i < 64; ++i) {
    int32_t h = DskOpenFile(("f" + std::to_string(i)).c_str(), KLEVIR_OF_CREATE);
    ASSERT_NE(h, -1);
    ASSERT_EQ(h, static_cast<int16_t>(h));  // the 32-bit result is the sign-extended handle
    handles.push_back(static_cast<int16_t>(h));
    std::string name = "file " + std::to_string(i);
    DskWrite(name.data(), 1, static_cast<uint16_t>(name.size()), handles.back());
  }
  std::vector<int16_t> sorted = handles;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  for (int16_t h : handles) EXPECT_EQ(DskCloseFile(h), 0);
  EXPECT_EQ(test::ReadFile("f63"), "file 63");
}

TEST(Win32Kernel, ShareFlagsHaveTheSystemsMeaning) {
  // OF_SHARE_EXCLUSIVE (0x10): a second open of the file is refused while
  // the first is held. (The POSIX half accepts and ignores share flags.)
  test::WriteFile("f.bin", "abc");
  int16_t first = static_cast<int16_t>(DskOpenFile("f.bin", KLEVIR_OF_READ | 0x0010));
  ASSERT_NE(first, -1);
  EXPECT_EQ(DskOpenFile("f.bin", KLEVIR_OF_READ), -1);
  DskCloseFile(first);
  int32_t again = DskOpenFile("f.bin", KLEVIR_OF_READ);
  EXPECT_NE(again, -1);
  DskCloseFile(static_cast<int16_t>(again));
}

// ---- Code pages -----------------------------------------------------------------

TEST(Win32CodePages, OemTextBecomesAnsiText) {
  // The test system is set up as a Western European one, OEM code page 850.
  ASSERT_EQ(GetOEMCP(), 850u);
  ASSERT_EQ(GetACP(), 1252u);
  struct Case {
    const char* oem;
    const char* ansi;
  };
  const Case kCases[] = {
      {"plain ASCII", "plain ASCII"},
      {"\x82t\x82", "\xE9t\xE9"},          // \u00e9t\u00e9
      {"\x9B\x9D\x81", "\xF8\xD8\xFC"},     // o and O with stroke, u with diaeresis
      {"\xE1\x87\xA4", "\xDF\xE7\xF1"},     // sharp s, c cedilla, n tilde
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.oem);
    std::string in(c.oem);
    std::string out(in.size(), '?');
    plat::OemToAnsi(in.data(), out.data(), in.size());
    EXPECT_EQ(out, c.ansi);
    plat::OemToAnsi(in.data(), in.data(), in.size());  // in place
    EXPECT_EQ(in, c.ansi);
  }
  // By length: a zero byte inside is converted, not an end.
  const char with_zero[] = {'\x82', 0, '\x82'};
  char out[3];
  plat::OemToAnsi(with_zero, out, 3);
  EXPECT_EQ(std::string(out, 3), std::string("\xE9\0\xE9", 3));
}

}  // namespace
}  // namespace klevir

#endif  // _WIN32
