// Host utilities: entry import, HTML conversion, tag positions, font
// selection.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "exports/KLEVIR01.h"
#include "frame/files.h"
#include "frame/work_buffers.h"
#include "host/host_utilities.h"
#include "platform/platform.h"
#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#include <commdlg.h>
#include <dlgs.h>
#else
#include "platform/posix/dialogs.h"
#endif

namespace klevir {
namespace {

using test::HostText;
using test::WriteFile;

// ---- Entry import ------------------------------------------------------------

// An entry file written from `bytes` and opened for reading.
class EntryFile : public ::testing::Test {
 protected:
  void Open(const std::string& bytes) {
    WriteFile("entries.txt", bytes);
    file_ = static_cast<int16_t>(DskOpenFile("entries.txt", KLEVIR_OF_READ));
    ASSERT_NE(file_, -1);
  }
  void TearDown() override {
    plat::ResetFaults();
    if (file_ != -1) DskCloseFile(file_);
  }
  int16_t Import(int16_t convert = 0) { return ImportOneEntry(&text_.value, file_, convert); }

  int16_t file_ = -1;
  HostText text_{"untouched"};
};

TEST_F(EntryFile, DeliversEntriesOneByOneAndSkipsTextBeforeTheFirstMarker) {
  const std::string bytes = "preamble\r\n<ENTRY>one\r\n<ENTRY>two<ENTRY>three";
  Open(bytes);
  const size_t two = bytes.find("<ENTRY>two");
  const size_t three = bytes.find("<ENTRY>three");

  EXPECT_EQ(Import(), static_cast<int16_t>(bytes.size()));
  EXPECT_EQ(text_.Get(), "one\r\n");
  EXPECT_EQ(DskTell(file_), static_cast<int32_t>(two));

  EXPECT_EQ(Import(), static_cast<int16_t>(bytes.size() - two));
  EXPECT_EQ(text_.Get(), "two");
  EXPECT_EQ(DskTell(file_), static_cast<int32_t>(three));

  EXPECT_EQ(Import(), static_cast<int16_t>(bytes.size() - three));
  EXPECT_EQ(text_.Get(), "three");
  EXPECT_EQ(DskTell(file_), static_cast<int32_t>(bytes.size()));

  EXPECT_EQ(Import(), 0);
  EXPECT_EQ(text_.Get(), "three");  // not touched at the end
}

TEST_F(EntryFile, NoMarkerGivesZeroAndLeavesTheFileBehindTheBytesRead) {
  const std::string bytes = "no entries in here\r\n<ENTR";
  Open(bytes);
  EXPECT_EQ(Import(1), 0);
  EXPECT_EQ(text_.Get(), "untouched");
  EXPECT_EQ(DskTell(file_), static_cast<int32_t>(bytes.size()));
}

TEST_F(EntryFile, EmptyFileAndFailedReadGiveZero) {
  Open("");
  EXPECT_EQ(Import(), 0);
  DskCloseFile(file_);
  file_ = -1;
  Open("<ENTRY>kept");
  plat::Faults().read_fail_at = 1;
  EXPECT_EQ(Import(), 0);
  EXPECT_EQ(text_.Get(), "untouched");
  plat::ResetFaults();
  EXPECT_EQ(Import(), 11);
  EXPECT_EQ(text_.Get(), "kept");
}

TEST_F(EntryFile, CleansUpAndConvertsOnlyWhenAsked) {
  struct Case {
    const char* entry;
    const char* converted;
  } cases[] = {
      {"abc\r\ndef<NL>ghi", "abcdef\r\nghi"},
      {"<W>new york</W> city", "new york city"},
      {"a<NL>\r\nb", "a\r\nb"},        // line breaks go before "<NL>" comes back
      {"ends with\r", "ends with"},    // a final carriage return goes alone
      {"a\r\r\nb", "a\nb"},            // the byte after a carriage return goes with it
      {"<<W>W>", "<W>"},               // no rescan where a tag was removed
      {"<nl><w>x</w>", "<nl><w>x</w>"}, // the markers are upper case
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::string bytes = std::string("<ENTRY>") + c.entry;
    for (int16_t convert : {0, 1}) {
      DskCloseFile(file_);
      file_ = -1;
      Open(bytes);
      EXPECT_EQ(Import(convert), static_cast<int16_t>(bytes.size()));
      EXPECT_EQ(text_.Get(), convert != 0 ? c.converted : c.entry);
    }
  }
}

TEST_F(EntryFile, AnEntryLongerThanTheBlockIsCutAndTheNextOneFollows) {
  const std::string bytes = "<ENTRY>" + std::string(40000, 'a') + "<ENTRY>next";
  Open(bytes);
  EXPECT_EQ(Import(), 30000);
  EXPECT_EQ(text_.Get(), std::string(30000 - 7, 'a'));
  EXPECT_EQ(DskTell(file_), 30000);
  EXPECT_EQ(Import(), static_cast<int16_t>(bytes.size() - 30000));
  EXPECT_EQ(text_.Get(), "next");
  EXPECT_EQ(Import(), 0);
}

TEST_F(EntryFile, AMarkerAcrossTheEndOfAFullBlockIsKeptForTheNextCall) {
  struct Case {
    size_t marker_at;       // where the second marker (or a look-alike) starts
    const char* tail;       // from there to the end of the file
    size_t first_length;    // of the first entry text
    const char* next_text;  // what the second call delivers; null: nothing
  } cases[] = {
      {30000 - 6, "<ENTRY>second", 30000 - 6 - 7, "second"},
      {30000 - 1, "<ENTRY>second", 30000 - 1 - 7, "second"},
      {30000, "<ENTRY>second", 30000 - 7, "second"},
      {30000 - 3, "<ENd<ENTRY>third", 30000 - 7, "third"},  // a look-alike is text
      {30000 - 4, "<ENT", 30000 - 7, nullptr},  // the file ends inside a look-alike
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker_at);
    DskCloseFile(file_);
    file_ = -1;
    const std::string bytes = "<ENTRY>" + std::string(c.marker_at - 7, 'x') + c.tail;
    Open(bytes);
    EXPECT_EQ(Import(), 30000);
    const std::string first = text_.Get();
    EXPECT_EQ(first.size(), c.first_length);
    EXPECT_EQ(first, bytes.substr(7, c.first_length));
    if (c.next_text == nullptr) {
      EXPECT_EQ(Import(), 0);
    } else {
      EXPECT_NE(Import(), 0);
      EXPECT_EQ(text_.Get(), c.next_text);
    }
  }
}

TEST_F(EntryFile, AZeroByteEndsTheEntryTextButHidesNoLaterEntry) {
  const std::string bytes = std::string("junk\0<ENTRY>ab\0cd<ENTRY>next", 28);
  Open(bytes);
  EXPECT_EQ(Import(), 28);
  EXPECT_EQ(text_.Get(), "ab");
  EXPECT_EQ(Import(), 11);
  EXPECT_EQ(text_.Get(), "next");
}

TEST_F(EntryFile, AFailedHandOverLosesNoEntry) {
  Open("<ENTRY>first<ENTRY>second");
  plat::Faults().alloc_fail_at = 1;
  EXPECT_EQ(Import(), 0);
  EXPECT_EQ(text_.Get(), "untouched");
  EXPECT_EQ(DskTell(file_), 0);
  plat::ResetFaults();
  EXPECT_EQ(Import(), 25);
  EXPECT_EQ(text_.Get(), "first");
}

TEST_F(EntryFile, AnEntryIsNotDeliveredWhenTheFileCannotBePlacedForTheNext) {
  Open("<ENTRY>first<ENTRY>second");
  // No read buffer can be taken (the second seek fails), so the block is
  // read straight and the system position runs to its end; then the seek
  // to where the next entry starts fails too.
  plat::Faults().seek_fail_at = 2;
  plat::Faults().seek_fail_more = 1;
  EXPECT_EQ(Import(), 0);
  EXPECT_EQ(text_.Get(), "untouched");
  plat::ResetFaults();
  EXPECT_EQ(Import(), 25);
  EXPECT_EQ(text_.Get(), "first");
  EXPECT_EQ(Import(), 13);
  EXPECT_EQ(text_.Get(), "second");
}

// OEM bytes and the ANSI (Windows-1252) bytes the Windows conversion gives
// them, for the two OEM code pages of Western Europe and the US.
struct OemCase {
  unsigned char oem;
  unsigned char ansi_850;
  unsigned char ansi_437;
};
constexpr OemCase kOemCases[] = {
    {0x80, 0xC7, 0xC7}, {0x81, 0xFC, 0xFC}, {0x82, 0xE9, 0xE9}, {0x84, 0xE4, 0xE4},
    {0x94, 0xF6, 0xF6}, {0x9A, 0xDC, 0xDC}, {0x9F, 0x83, 0x83}, {0xA4, 0xF1, 0xF1},
    {0xE1, 0xDF, 0xDF}, {0xB5, 0xC1, 0xA6}, {0xCF, 0xA4, 0x2D}, {0xD5, 0x69, 0x2B},
    {0xFF, 0xA0, 0xA0},
    // Box drawing, shades and blocks: no ANSI equivalent, the best fit.
    {0xB3, 0xA6, 0xA6}, {0xBA, 0xA6, 0xA6}, {0xC4, 0x2D, 0x2D}, {0xCD, 0x2D, 0x2D},
    {0xC9, 0x2B, 0x2B}, {0xDA, 0x2B, 0x2B}, {0xB0, 0xA6, 0xA6}, {0xDB, 0xA6, 0xA6},
    {0xDC, 0x5F, 0x5F}, {0xDF, 0xAF, 0xAF}, {0xFE, 0xA6, 0xA6}, {0xF2, 0x3D, 0x3D},
};

// 850 or 437 when the OEM code page in use is one of them (and the ANSI
// code page Windows-1252), 0 otherwise. The POSIX build always uses 850.
int OemCodePageInUse() {
#ifdef _WIN32
  if (GetACP() != 1252) return 0;
  UINT oem = GetOEMCP();
  return oem == 850 || oem == 437 ? static_cast<int>(oem) : 0;
#else
  return 850;
#endif
}

TEST_F(EntryFile, ConvertsOemBytesToTheAnsiCodePage) {
  const int page = OemCodePageInUse();
  if (page == 0) GTEST_SKIP() << "no expected bytes for this OEM and ANSI code page";
  std::string oem = "plain ASCII <>~\x7F:";
  std::string ansi = oem;
  for (const OemCase& c : kOemCases) {
    oem += static_cast<char>(c.oem);
    ansi += static_cast<char>(page == 850 ? c.ansi_850 : c.ansi_437);
  }
  Open("<ENTRY>" + oem + "<ENTRY>" + oem);
  EXPECT_NE(Import(1), 0);
  const std::string got = text_.Get();
  ASSERT_EQ(got.size(), ansi.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "OEM byte 0x" << std::hex
                                    << static_cast<int>(static_cast<unsigned char>(oem[i])));
    EXPECT_EQ(static_cast<unsigned char>(got[i]), static_cast<unsigned char>(ansi[i]));
  }
  EXPECT_NE(Import(0), 0);
  EXPECT_EQ(text_.Get(), oem);  // unconverted
}

#ifndef _WIN32
TEST(CodePages, EveryOemByteHasAnAnsiByte) {
  // CP850 holds no character that the conversion leaves without a byte of
  // its own: only a literal "?" becomes "?".
  char in[256];
  char out[256];
  for (int b = 0; b < 256; ++b) in[b] = static_cast<char>(b);
  plat::OemToAnsi(in, out, sizeof in);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    if (b < 0x80) {
      EXPECT_EQ(out[b], in[b]);
    } else {
      EXPECT_NE(out[b], '?');
    }
  }
}
#endif

// ---- HTML conversion -----------------------------------------------------------

TEST(ConvertHtml, TagsUpperCasedLineBreaksAsSpacesParagraphsAsLineBreaks) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"one\r\ntwo", "one two"},
      {"a\rb\nc\n\rd", "a b c  d"},
      {"first<p>second", "first\r\nsecond"},
      {"first<P>second<Br>third<bR>", "first\r\nsecond\r\nthird\r\n"},
      {"<p align=center>Text</p>", "<P ALIGN=CENTER>Text</P>"},
      {"<b>Bold</b> and <i>so</i>", "<B>Bold</B> and <I>so</I>"},
      {"<p>\r\n<br>", "\r\n \r\n"},  // line breaks first: the new ones stay
      {"x <é> y", "x <é> y"},          // only a to z change
      {"a < b", "a < B"},             // an open tag runs to the end
      {"<>", "<>"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    HostText text(c.html);
    ConvertHTMLText(&text.value);
    EXPECT_EQ(text.Get(), c.text);
  }
}

TEST(ConvertHtml, TakesAtMostTheTextLimitAndANullStringAsEmpty) {
  HostText text(std::string(kHostTextLimit, 'a') + "<p>");
  ConvertHTMLText(&text.value);
  EXPECT_EQ(text.Get(), std::string(kHostTextLimit, 'a'));

  HostText empty;
  ConvertHTMLText(&empty.value);
  ASSERT_NE(empty.value, nullptr);
  EXPECT_EQ(SysStringByteLen(empty.value), 0u);
}

TEST(ReplaceAll, ReplacesLeftToRightWithoutRescanningAndStaysInItsBuffers) {
  struct Case {
    const char* text;
    const char* search;
    const char* replacement;
    size_t capacity;
    const char* result;
  } cases[] = {
      {"aaa", "aa", "a", 16, "aa"},          // replacements are not scanned again
      {"abab", "ab", "abab", 16, "abababab"},
      {"x--y--", "--", "", 16, "xy"},
      {"text", "", "z", 16, "text"},         // an empty search string changes nothing
      {"ab", "b", "0123456789", 8, "a012345"},  // cut at capacity - 1
      {"abcdefgh", "z", "", 5, "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " / " << c.search);
    char text[32] = {};
    char scratch[32];
    std::memset(scratch, '#', sizeof scratch);
    std::strcpy(text, c.text);
    size_t length = ReplaceAll(text, c.search, c.replacement, scratch, c.capacity);
    EXPECT_STREQ(text, c.result);
    EXPECT_EQ(length, std::strlen(c.result));
    EXPECT_EQ(scratch[c.capacity], '#');  // nothing written past the scratch
  }
}

// ---- Tag positions -------------------------------------------------------------

TEST(GetTagPos, FindsTheFirstTagThatIsNotSteppedOver) {
  struct Case {
    const char* text;
    int32_t pos;
    int32_t result;
  } cases[] = {
      {"plain text", 0, 11},  // no "<": the length plus 1
      {"plain text", 1, 11},
      {"ab<X>", 0, 3},
      {"ab<X>", 1, 3},
      {"ab<X>", 3, 3},
      {"ab<X>", 4, 6},
      {"<M>word<X>", 1, 8},
      {"<W><X>", 1, 4},
      {"<W>", 1, 4},  // a stepped tag at the end ends at the terminator
      {"</M></W>x</REF>", 1, 16},
      {"<REF ID=1>x<B>", 1, 12},  // only "<REF " is stepped; the rest is text
      {"</REF><B>", 1, 7},
      {"<REF>", 1, 1},
      {"<M", 1, 1},
      {"<m>", 1, 1},
      {"", 0, 1},
      {"", 1, 1},
      {"abc", 4, 4},   // the length plus 1
      {"abc", 5, 4},   // beyond it: the length plus 1, nothing read past the text
      {"abc", 0x7FFFFFFF, 4},
      {"a<b", -7, 2},  // negative counts as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " from " << c.pos);
    EXPECT_EQ(GetTagPos(c.text, c.pos), c.result);
  }
  EXPECT_EQ(GetTagPos(nullptr, 1), 1);
}

TEST(GetTagPos, StopsAtTheTerminatorOfAShortBuffer) {
  // Exactly three bytes on the heap: a position past the end must not read
  // beyond them (a sanitizer build sees any byte too many).
  std::unique_ptr<char[]> exact(new char[3]{'<', 'M', 0});
  EXPECT_EQ(GetTagPos(exact.get(), 1), 1);
  EXPECT_EQ(GetTagPos(exact.get(), 3), 3);
  EXPECT_EQ(GetTagPos(exact.get(), 9), 3);
}

// ---- Font selection ------------------------------------------------------------

// The host's six arguments, set to values that show whatever is written.
struct FontArguments {
  HostText face{"Old Face"};
  int16_t size = 12;
  int32_t colour = 0x00123456;
  int16_t bold = 7;
  int16_t italic = 7;
  int16_t underline = 7;
  int16_t Select() {
    return SelectFont(&face.value, &size, &colour, &bold, &italic, &underline);
  }
  // All six as the host set them: nothing was written back.
  void ExpectUntouched() const {
    EXPECT_EQ(face.Get(), "Old Face");
    EXPECT_EQ(size, 12);
    EXPECT_EQ(colour, 0x00123456);
    EXPECT_EQ(bold, 7);
    EXPECT_EQ(italic, 7);
    EXPECT_EQ(underline, 7);
  }
};

#ifndef _WIN32
// The POSIX dialog layer answers as a test tells it and keeps the request.
class FontDialog : public ::testing::Test {
 protected:
  void TearDown() override { plat::SetFontDialogAnswer(nullptr); }
  static plat::FontChoice Choice(const char* face, int32_t tenths, uint32_t colour,
                                 uint32_t font_type, uint8_t underline) {
    plat::FontChoice c{};
    std::strncpy(c.face_name, face, sizeof c.face_name);
    c.point_size = tenths;
    c.colour = colour;
    c.font_type = font_type;
    c.underline = underline;
    return c;
  }
};

TEST_F(FontDialog, TheRequestAsksForScreenFontsWithEffectsFromTheHostsColour) {
  FontArguments args;
  plat::SetFontDialogAnswer(nullptr);
  args.Select();
  plat::FontRequest request;
  ASSERT_TRUE(plat::LastFontRequest(&request));
  EXPECT_EQ(request.struct_size, 60u);
  EXPECT_EQ(request.flags, 257u);
  EXPECT_EQ(request.point_size, 120);  // ten times the size in points
  EXPECT_EQ(request.colour, 0x00123456u);
  EXPECT_STREQ(request.face_name, "Arial");
}

TEST_F(FontDialog, ACancelledDialogLeavesAllSixArgumentsAsTheyWere) {
  FontArguments args;
  plat::SetFontDialogAnswer(nullptr);
  EXPECT_EQ(args.Select(), 0);
  args.ExpectUntouched();
}

TEST_F(FontDialog, AChoiceComesBackInTenthsOfAPointWithOnlyItsStylesSet) {
  struct Case {
    const char* name;
    uint32_t font_type;
    uint8_t underline;
    int16_t bold, italic, underlined;  // 7: left as the host set it
  } cases[] = {
      {"regular", 0x0000, 0, 7, 7, 7},
      {"bold", 0x0100, 0, 1, 7, 7},
      {"italic", 0x0200, 0, 7, 1, 7},
      {"underlined", 0x0000, 1, 7, 7, 1},
      {"bold italic underlined", 0x0300, 0xFF, 1, 1, 1},
      {"other type bits", 0x2400, 0, 7, 7, 7},  // screen and regular font types
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::FontChoice choice = Choice("Courier New", 120, 0x000000FF, c.font_type, c.underline);
    plat::SetFontDialogAnswer(&choice);
    FontArguments args;
    args.size = 9;
    EXPECT_EQ(args.Select(), 1);
    EXPECT_EQ(args.face.Get(), "Courier New");
    EXPECT_EQ(args.size, 120);  // 12 points come back as 120
    EXPECT_EQ(args.colour, 0x000000FF);
    EXPECT_EQ(args.bold, c.bold);
    EXPECT_EQ(args.italic, c.italic);
    EXPECT_EQ(args.underline, c.underlined);
  }
}

TEST_F(FontDialog, ArgumentsTheHostLeavesOutAreNeitherReadNorWritten) {
  plat::FontChoice choice = Choice("Courier New", 120, 0x000000FF, 0x0300, 1);
  plat::SetFontDialogAnswer(&choice);
  HostText face{"Old Face"};
  EXPECT_EQ(SelectFont(&face.value, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(face.Get(), "Courier New");
  plat::FontRequest request;
  ASSERT_TRUE(plat::LastFontRequest(&request));
  EXPECT_EQ(request.point_size, 0);
  EXPECT_EQ(request.colour, 0u);
}

TEST_F(FontDialog, FaceNamesAreCutToThirtyOneBytes) {
  plat::FontChoice choice = Choice("", 100, 0, 0, 0);
  std::memset(choice.face_name, 'F', sizeof choice.face_name);  // no terminator at all
  plat::SetFontDialogAnswer(&choice);
  FontArguments args;
  EXPECT_EQ(args.Select(), 1);
  EXPECT_EQ(args.face.Get(), std::string(31, 'F'));
}
#else   // _WIN32

// The real font dialog, watched from a hook on the test's own thread: when
// the dialog has handled its WM_INITDIALOG (whose lParam is the request),
// the hook copies the request and either cancels the dialog or picks a
// choice in its controls and confirms it.
struct FontDialogWatch {
  bool seen = false;
  CHOOSEFONTA request{};
  LOGFONTA font{};
  bool choose = false;  // false: cancel
  bool bold_italic_listed = false;  // the style list names it (in English)
  HHOOK hook = nullptr;
};
FontDialogWatch g_watch;

LRESULT CALLBACK WatchFontDialog(int code, WPARAM wparam, LPARAM lparam) {
  const auto* m = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
  if (code == HC_ACTION && m->message == WM_INITDIALOG && !g_watch.seen && m->lParam != 0) {
    const auto* cf = reinterpret_cast<const CHOOSEFONTA*>(m->lParam);
    if (cf->lStructSize == sizeof(CHOOSEFONTA)) {
      g_watch.seen = true;
      g_watch.request = *cf;
      if (cf->lpLogFont != nullptr) g_watch.font = *cf->lpLogFont;
      if (g_watch.choose) {
        // Bold italic and 12 points from the lists, as a user would pick them.
        HWND styles = GetDlgItem(m->hwnd, cmb2);
        LRESULT bold_italic = SendMessageA(styles, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>("Bold Italic"));
        g_watch.bold_italic_listed = bold_italic != CB_ERR;
        SendMessageA(styles, CB_SETCURSEL, static_cast<WPARAM>(bold_italic), 0);
        PostMessageA(m->hwnd, WM_COMMAND, MAKEWPARAM(cmb2, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(styles));
        HWND sizes = GetDlgItem(m->hwnd, cmb3);
        LRESULT twelve = SendMessageA(sizes, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                      reinterpret_cast<LPARAM>("12"));
        SendMessageA(sizes, CB_SETCURSEL, static_cast<WPARAM>(twelve), 0);
        PostMessageA(m->hwnd, WM_COMMAND, MAKEWPARAM(cmb3, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(sizes));
        CheckDlgButton(m->hwnd, chx2, BST_CHECKED);
        PostMessageA(m->hwnd, WM_COMMAND, MAKEWPARAM(chx2, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(m->hwnd, chx2)));
        PostMessageA(m->hwnd, WM_COMMAND, IDOK, 0);
      } else {
        PostMessageA(m->hwnd, WM_COMMAND, IDCANCEL, 0);
      }
    }
  }
  return CallNextHookEx(g_watch.hook, code, wparam, lparam);
}

class FontDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    g_watch = FontDialogWatch{};
    g_watch.hook = SetWindowsHookExA(WH_CALLWNDPROCRET, WatchFontDialog, nullptr,
                                     GetCurrentThreadId());
    ASSERT_NE(g_watch.hook, nullptr);
  }
  void TearDown() override { UnhookWindowsHookEx(g_watch.hook); }
};

TEST_F(FontDialog, TheRealRequestAsksForScreenFontsWithEffectsFromTheHostsColour) {
  FontArguments args;
  EXPECT_EQ(args.Select(), 0);
  ASSERT_TRUE(g_watch.seen) << "the font dialog did not come up (is there a display?)";
  const CHOOSEFONTA& cf = g_watch.request;
  EXPECT_EQ(cf.lStructSize, 60u);
  EXPECT_EQ(cf.Flags, 257u);
  EXPECT_EQ(cf.iPointSize, 120);  // ten times the size in points
  EXPECT_EQ(cf.rgbColors, 0x00123456u);
  EXPECT_EQ(cf.hwndOwner, nullptr);
  EXPECT_EQ(cf.hDC, nullptr);
  EXPECT_STREQ(g_watch.font.lfFaceName, "Arial");
  EXPECT_EQ(g_watch.font.lfHeight, 0);
  EXPECT_EQ(g_watch.font.lfWeight, 0);
  EXPECT_EQ(g_watch.font.lfItalic, 0);
  EXPECT_EQ(g_watch.font.lfUnderline, 0);

  // Cancelled: all six arguments as they were.
  args.ExpectUntouched();
}

TEST_F(FontDialog, ARealChoiceComesBackInTenthsOfAPoint) {
  g_watch.choose = true;
  FontArguments args;
  args.size = 9;
  ASSERT_EQ(args.Select(), 1);
  ASSERT_TRUE(g_watch.seen);
  EXPECT_EQ(args.size, 120);  // 12 points chosen, 120 written
  if (g_watch.bold_italic_listed) {
    EXPECT_EQ(args.bold, 1);
    EXPECT_EQ(args.italic, 1);
  }
  EXPECT_EQ(args.underline, 1);
  EXPECT_EQ(args.colour, 0x00123456);  // the colour the dialog started from
  const std::string face = args.face.Get();
  EXPECT_FALSE(face.empty());
  EXPECT_LE(face.size(), 31u);
  EXPECT_NE(face, "Old Face");
}
#endif  // _WIN32

}  // namespace
}  // namespace klevir
