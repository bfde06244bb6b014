// Files, host strings and the status line.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/files.h"
#include "frame/status.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace klevir {
namespace {

using test::ReadFile;
using test::WriteFile;

int16_t Open(const char* name, uint16_t style) {
  return static_cast<int16_t>(DskOpenFile(name, static_cast<int16_t>(style)));
}

TEST(Files, HandlesAreSixteenBitWithMinusOneForFailure) {
  EXPECT_EQ(DskOpenFile("missing.txt", KLEVIR_OF_READ), -1);
  int32_t h = DskOpenFile("new.txt", KLEVIR_OF_CREATE);
  ASSERT_GT(h, 0);
  ASSERT_LE(h, 32766);
  EXPECT_EQ(DskCloseFile(static_cast<int16_t>(h)), 0);
  EXPECT_EQ(DskCloseFile(static_cast<int16_t>(h)), -1);  // already closed
  EXPECT_EQ(DskCloseFile(-1), -1);
  char b[4];
  EXPECT_EQ(DskRead(b, 1, 4, 12345), 0);  // unknown handle moves nothing
}

TEST(Files, CreateTruncatesAndOpensForReadAndWrite) {
  WriteFile("f.bin", "old contents");
  int16_t h = Open("f.bin", kStyleCreate);
  ASSERT_NE(h, -1);
  EXPECT_EQ(DskFileSize(h), 0);
  EXPECT_EQ(DskWrite("abcdef", 1, 6, h), 6);
  DskSeek(h, 2, 0);
  char b[8] = {};
  EXPECT_EQ(DskRead(b, 1, 3, h), 3);
  EXPECT_STREQ(b, "cde");
  EXPECT_EQ(DskTell(h), 5);
  DskCloseFile(h);
  EXPECT_EQ(ReadFile("f.bin"), "abcdef");
}

TEST(Files, TransferCountsUseTheLowSixteenBitsOfTheProduct) {
  std::string data(70000, 'x');
  WriteFile("big.bin", data);
  int16_t h = Open("big.bin", KLEVIR_OF_READ);
  std::vector<char> buffer(70000);
  EXPECT_EQ(DskRead(buffer.data(), 256, 256, h), 0);  // 65,536 moves nothing
  EXPECT_EQ(DskTell(h), 0);
  EXPECT_EQ(DskRead(buffer.data(), 65537, 1, h), 1);
  EXPECT_EQ(DskRead(buffer.data(), 1, 65535, h), 65535);
  EXPECT_EQ(DskTell(h), 65536);
  DskCloseFile(h);
}

TEST(Files, FileSizeLeavesThePositionAlone) {
  WriteFile("s.bin", "0123456789");
  int16_t h = Open("s.bin", KLEVIR_OF_READ);
  char b[4];
  DskRead(b, 1, 3, h);
  EXPECT_EQ(DskFileSize(h), 10);
  EXPECT_EQ(DskTell(h), 3);
  EXPECT_EQ(DskRead(b, 1, 1, h), 1);
  EXPECT_EQ(b[0], '3');
  DskCloseFile(h);
}

TEST(Files, ReadLineReturnsLinesWithTheirEndsAndPiecesOfLongLines) {
  WriteFile("l.txt", std::string("ab\r\n") + "0123456789\n" + "tail");
  int16_t h = Open("l.txt", KLEVIR_OF_READ);
  char line[6];
  ASSERT_NE(DskReadLine(line, sizeof line, h), nullptr);
  EXPECT_STREQ(line, "ab\r\n");
  EXPECT_EQ(DskTell(h), 4);
  ASSERT_NE(DskReadLine(line, sizeof line, h), nullptr);
  EXPECT_STREQ(line, "01234");  // a piece of buffer size - 1 bytes, no line feed
  ASSERT_NE(DskReadLine(line, sizeof line, h), nullptr);
  EXPECT_STREQ(line, "56789");
  ASSERT_NE(DskReadLine(line, sizeof line, h), nullptr);
  EXPECT_STREQ(line, "\n");
  ASSERT_NE(DskReadLine(line, sizeof line, h), nullptr);
  EXPECT_STREQ(line, "tail");  // last line without a line feed
  strcpy(line, "same");
  EXPECT_EQ(DskReadLine(line, sizeof line, h), nullptr);
  EXPECT_STREQ(line, "same");  // untouched at the end
  DskCloseFile(h);
}

TEST(Files, ReadsThroughTheBufferSeeWritesOfOtherHandles) {
  int16_t w = Open("shared.bin", kStyleCreate);
  DskWrite("aaaa", 1, 4, w);
  int16_t r = Open("shared.bin", KLEVIR_OF_READ);
  char b[5] = {};
  EXPECT_EQ(DskRead(b, 1, 2, r), 2);
  DskSeek(w, 0, 0);
  DskWrite("bbbb", 1, 4, w);
  EXPECT_EQ(DskRead(b, 1, 2, r), 2);
  EXPECT_EQ(std::string(b, 2), "bb");
  DskWrite("cc", 1, 2, w);
  EXPECT_EQ(DskFileSize(r), 6);
  EXPECT_EQ(DskRead(b, 1, 4, r), 2);
  EXPECT_EQ(std::string(b, 2), "cc");
  // Mixed reading and writing on one handle keeps one position.
  DskSeek(w, 1, 0);
  DskRead(b, 1, 1, w);
  DskWrite("Z", 1, 1, w);
  EXPECT_EQ(DskTell(w), 3);
  DskCloseFile(w);
  DskCloseFile(r);
  EXPECT_EQ(ReadFile("shared.bin"), "bbZbcc");
}

TEST(HostStrings, GetCutsToTheBufferAndCopiesByLength) {
  test::HostText t(std::string("ab\0cd", 5));
  char b[8];
  memset(b, 'x', sizeof b);
  EXPECT_EQ(GetHostString(&t.value, b, sizeof b), 0);
  EXPECT_EQ(std::string(b, 6), std::string("ab\0cd\0", 6));
  test::HostText exact("12345678");
  GetHostString(&exact.value, b, sizeof b);
  EXPECT_STREQ(b, "1234567");
  HostString null_string = nullptr;
  GetHostString(&null_string, b, sizeof b);
  EXPECT_STREQ(b, "");
}

TEST(HostStrings, SetReplacesWithExactlyTheBytes) {
  test::HostText t("old");
  SetHostString(&t.value, "new text", 3);
  EXPECT_EQ(t.Get(), "new");
  SetHostString(&t.value, "", 0);
  ASSERT_NE(t.value, nullptr);  // empty, not null
  EXPECT_EQ(SysStringByteLen(t.value), 0u);
  EXPECT_EQ(reinterpret_cast<const char*>(t.value)[0], 0);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
}

TEST(HostStrings, FailedAllocationKeepsTheHostText) {
  test::HostText t("keep");
  plat::Faults().alloc_fail_at = 1;
  EXPECT_EQ(SetHostString(&t.value, "lost", 4), nullptr);
  plat::ResetFaults();
  EXPECT_EQ(t.Get(), "keep");
}

TEST(Status, ShowStatusFormatsTableStrings) {
  DestroyIndexWindow();
  ShowStatus(4, 2);
  EXPECT_STREQ(StatusText(), "Creating Level 2 in index");
  VBUtl(5, 40);
  EXPECT_STREQ(StatusText(), "Retrieve information  40% finished");
  VBUtl(2, 123456);
  EXPECT_STREQ(StatusText(), "Numbering Record nr 123456");
  ShowStatus(0);
  EXPECT_STREQ(StatusText(), "Numbering Record nr 123456");
  ShowStatus(0x00010000);  // only the low 16 bits count
  EXPECT_STREQ(StatusText(), "Numbering Record nr 123456");
  ShowStatus(99);  // not in the table
  EXPECT_STREQ(StatusText(), "");
}

TEST(Status, FormattingStaysWithinTheStatusText) {
  std::string format(1500, 'a');
  format += "%d";
  char out[kStatusTextBytes];
  FormatValues(out, sizeof out, format.c_str(), {7});
  EXPECT_EQ(strlen(out), kStatusTextBytes - 1);
  FormatValues(out, sizeof out, "%ld|%5d|%-3d|%%|%c", {-5, 42, 1, 'x'});
  EXPECT_STREQ(out, "-5|   42|1  |%|x");
}

TEST(Status, NewWindowStartsBlank) {
  ShowStatus(4, 2);
  ASSERT_NE(CreateIndexWindow("Index"), 0);
  EXPECT_STREQ(StatusText(), "");
  VBUtl(5, 40);
  EXPECT_STREQ(StatusText(), "Retrieve information  40% finished");
  DestroyIndexWindow();
  DestroyIndexWindow();  // nothing left: no effect
}

}  // namespace
}  // namespace klevir
