// Files, host strings and the status line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "exports/library.h"
#include "frame/files.h"
#include "frame/status.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace klevir {
namespace {

using test::ReadFile;
using test::WriteFile;

// Checks the library's file calls, the copying of text to and from host strings, and the status
// line. The fixed cases work on small files and compare counts, positions and contents after each
// call. The last test replays a seeded random mix of operations through the library and through
// plain platform calls on identical copies, and compares both after each step. The status cases
// share one library-wide status object, so its text and window carry over from one step to the
// next. Open narrows the result of DskOpenFile to the 16 bits the other calls take, which keeps -1
// intact.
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
  // The handle stands at 6 after the write. Going back to 2 and reading 3 bytes gives "cde" and
  // leaves it at 5, so reads and writes share one position.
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
  // 256 * 256 is 65,536, whose low 16 bits are 0.
  EXPECT_EQ(DskRead(buffer.data(), 256, 256, h), 0);  // 65,536 moves nothing
  EXPECT_EQ(DskTell(h), 0);
  // 65,537 keeps 1 in its low 16 bits, so one byte moves. The next read adds 65,535, the largest
  // possible count, and ends at 65,536.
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
  // Finding the size must not disturb a handle that has already read ahead: after three bytes the
  // next one is still '3'.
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
  // With room for 5 bytes a read can reach past the line feed, yet the position must end right
  // behind the 4 bytes of the line.
  EXPECT_EQ(DskTell(h), 4);
  ASSERT_NE(DskReadLine(line, sizeof line, h), nullptr);
  EXPECT_STREQ(line, "01234");  // a piece of buffer size - 1 bytes, no line feed
  ASSERT_NE(DskReadLine(line, sizeof line, h), nullptr);
  EXPECT_STREQ(line, "56789");
  ASSERT_NE(DskReadLine(line, sizeof line, h), nullptr);
  // The ten digits filled two pieces of five exactly, so the line feed is left over as a line of
  // its own.
  EXPECT_STREQ(line, "\n");
  ASSERT_NE(DskReadLine(line, sizeof line, h), nullptr);
  EXPECT_STREQ(line, "tail");  // last line without a line feed
  strcpy(line, "same");
  EXPECT_EQ(DskReadLine(line, sizeof line, h), nullptr);
  EXPECT_STREQ(line, "same");  // untouched at the end
  DskCloseFile(h);
  // No room for a byte and its terminator, or no buffer: nothing is read.
  h = Open("l.txt", KLEVIR_OF_READ);
  // The known content shows that a refused call writes nothing, not even a terminator.
  char guarded[8] = "guard..";
  for (int32_t size : {-1, 0, 1}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(DskReadLine(guarded, size, h), nullptr);
    EXPECT_STREQ(guarded, "guard..");
    EXPECT_EQ(DskTell(h), 0);
  }
  EXPECT_EQ(DskReadLine(nullptr, 8, h), nullptr);
  EXPECT_EQ(DskTell(h), 0);
  // The first line still comes back whole, so the refused calls used up no input.
  ASSERT_NE(DskReadLine(line, sizeof line, h), nullptr);
  EXPECT_STREQ(line, "ab\r\n");
  DskCloseFile(h);
}

TEST(Files, ReadsThroughTheBufferSeeWritesOfOtherHandles) {
  int16_t w = Open("shared.bin", kStyleCreate);
  DskWrite("aaaa", 1, 4, w);
  int16_t r = Open("shared.bin", KLEVIR_OF_READ);
  char b[5] = {};
  EXPECT_EQ(DskRead(b, 1, 2, r), 2);
  DskSeek(w, 0, 0);
  // The reader stands at 2 and has seen "aa". The overwrite must reach its next read even if bytes
  // 2 and 3 were already buffered.
  DskWrite("bbbb", 1, 4, w);
  EXPECT_EQ(DskRead(b, 1, 2, r), 2);
  EXPECT_EQ(std::string(b, 2), "bb");
  DskWrite("cc", 1, 2, w);
  EXPECT_EQ(DskFileSize(r), 6);
  // The file now has 6 bytes and the reader stands at 4, so a request for 4 bytes yields the 2
  // that are left.
  EXPECT_EQ(DskRead(b, 1, 4, r), 2);
  EXPECT_EQ(std::string(b, 2), "cc");
  // Mixed reading and writing on one handle keeps one position.
  DskSeek(w, 1, 0);
  // The read moves the handle from 1 to 2, so "Z" replaces the third byte and the position becomes
  // 3.
  DskRead(b, 1, 1, w);
  DskWrite("Z", 1, 1, w);
  EXPECT_EQ(DskTell(w), 3);
  DskCloseFile(w);
  DskCloseFile(r);
  EXPECT_EQ(ReadFile("shared.bin"), "bbZbcc");
}

TEST(Files, CreatingAFileAgainCutsItForHandlesThatReadIt) {
  WriteFile("c.bin", "0123456789");
  int16_t r = Open("c.bin", KLEVIR_OF_READ);
  char b[8] = {};
  EXPECT_EQ(DskRead(b, 1, 2, r), 2);  // the rest now sits in a read buffer
  int16_t w = Open("c.bin", kStyleCreate);
  // The position is still 2 but the file is now empty, so the buffered bytes must not be handed
  // out.
  EXPECT_EQ(DskRead(b, 1, 2, r), 0);
  EXPECT_EQ(DskFileSize(r), 0);
  DskWrite("xyz", 1, 3, w);
  DskSeek(r, 0, 0);
  EXPECT_EQ(DskRead(b, 1, 8, r), 3);
  EXPECT_EQ(std::string(b, 3), "xyz");
  DskCloseFile(w);
  DskCloseFile(r);
}

// Position 4 in a 10-byte file makes each refusal easy to follow: -5 from the current position and
// -11 from the end both lead to -1. INT32_MAX added to 4 or to 10 no longer fits a signed 32-bit
// position.
TEST(Files, RefusedSeeksLeaveThePosition) {
  WriteFile("p.bin", "0123456789");
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
    int16_t h = Open("p.bin", KLEVIR_OF_READ);
    char b[4];
    // The one-byte read gives the second pass a handle that has been read from before it seeks.
    // Both passes then start from position 4.
    if (buffered) DskRead(b, 1, 1, h);
    DskSeek(h, 4, 0);
    EXPECT_EQ(DskSeekChecked(h, -5, 1), -1);
    EXPECT_EQ(DskSeekChecked(h, -11, 2), -1);
    EXPECT_EQ(DskSeekChecked(h, INT32_MIN, 0), -1);
    // Positions beyond 32 bits are refused as well.
    EXPECT_EQ(DskSeekChecked(h, INT32_MAX, 1), -1);
    EXPECT_EQ(DskSeekChecked(h, INT32_MAX, 2), -1);
    EXPECT_EQ(DskTell(h), 4);
    // Reading '4' proves that the real read position stayed, not just the value DskTell reports.
    EXPECT_EQ(DskRead(b, 1, 1, h), 1);
    EXPECT_EQ(b[0], '4');
    DskCloseFile(h);
  }
}

TEST(HostStrings, GetCutsToTheBufferAndCopiesByLength) {
  test::HostText t(std::string("ab\0cd", 5));
  char b[8];
  memset(b, 'x', sizeof b);
  EXPECT_EQ(GetHostString(&t.value, b, sizeof b), 0);
  // Six bytes are compared: the five of the string, including its embedded zero, and the
  // terminator behind them. A copy that stopped at the first zero would lose "cd".
  EXPECT_EQ(std::string(b, 6), std::string("ab\0cd\0", 6));
  test::HostText exact("12345678");
  GetHostString(&exact.value, b, sizeof b);
  // Eight characters do not fit with a terminator in eight bytes, so the last one is dropped.
  EXPECT_STREQ(b, "1234567");
  HostString null_string = nullptr;
  GetHostString(&null_string, b, sizeof b);
  EXPECT_STREQ(b, "");
}

TEST(HostStrings, SetReplacesWithExactlyTheBytes) {
  test::HostText t("old");
  // The length argument decides, not the terminator: 3 takes "new" out of "new text".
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
  // Makes the first allocation fail. The old string must be released only once the new one exists,
  // or "keep" would be lost.
  plat::Faults().alloc_fail_at = 1;
  EXPECT_EQ(SetHostString(&t.value, "lost", 4), nullptr);
  plat::ResetFaults();
  EXPECT_EQ(t.Get(), "keep");
}

TEST(Status, ShowStatusFormatsTableStrings) {
  // With no window left from an earlier test, the checks below show that the status text is kept
  // without one.
  DestroyIndexWindow();
  ShowStatus(TheLibrary().frame.status, 4, 2);
  EXPECT_STREQ(TheLibrary().frame.status.text, "Creating Level 2 in index");
  VBUtl(5, 40);
  EXPECT_STREQ(TheLibrary().frame.status.text, "Retrieve information  40% finished");
  VBUtl(2, 123456);
  EXPECT_STREQ(TheLibrary().frame.status.text, "Numbering Record nr 123456");
  ShowStatus(TheLibrary().frame.status, 0);
  EXPECT_STREQ(TheLibrary().frame.status.text, "Numbering Record nr 123456");
  // 0x00010000 has 0 in its low 16 bits, so it acts like message 0 and leaves the text as it was.
  ShowStatus(TheLibrary().frame.status, 0x00010000);  // only the low 16 bits count
  EXPECT_STREQ(TheLibrary().frame.status.text, "Numbering Record nr 123456");
  ShowStatus(TheLibrary().frame.status, 99);  // not in the table
  EXPECT_STREQ(TheLibrary().frame.status.text, "");
}

TEST(Status, FormattingStaysWithinTheStatusText) {
  std::string format(1500, 'a');
  format += "%d";
  char out[kStatusTextBytes];
  // The 1,500 letters overfill the output before the number is reached. The result must be cut to
  // leave room for the terminator.
  FormatValues(out, sizeof out, format.c_str(), {7});
  EXPECT_EQ(strlen(out), kStatusTextBytes - 1);
  // The four values go to the four conversions in order, while %% takes none. 42 is padded on the
  // left to width 5 and 1 on the right to width 3.
  FormatValues(out, sizeof out, "%ld|%5d|%-3d|%%|%c", {-5, 42, 1, 'x'});
  EXPECT_STREQ(out, "-5|   42|1  |%|x");
}

TEST(Status, AWindowThatIsNotPaintedCountsAsNotCreated) {
  // The window exists and is remembered, but the result is the update's.
  plat::Faults().paint_fail_at = 1;
  EXPECT_EQ(CreateIndexWindow("Unpainted"), 0);
  plat::ResetFaults();
  // A result of 0 does not mean there is nothing to destroy, so the window must still be released
  // here.
  EXPECT_NE(TheLibrary().frame.status.window, 0u);
  DestroyIndexWindow();
  EXPECT_EQ(TheLibrary().frame.status.window, 0u);
  EXPECT_EQ(CreateIndexWindow("Painted"), 1);
  DestroyIndexWindow();
}

TEST(Status, NewWindowStartsBlank) {
  // Puts text into the shared status first, so that the blank text below can only come from
  // creating the window.
  ShowStatus(TheLibrary().frame.status, 4, 2);
  ASSERT_NE(CreateIndexWindow("Index"), 0);
  EXPECT_STREQ(TheLibrary().frame.status.text, "");
  VBUtl(5, 40);
  EXPECT_STREQ(TheLibrary().frame.status.text, "Retrieve information  40% finished");
  DestroyIndexWindow();
  DestroyIndexWindow();  // nothing left: no effect
}

// ---- Buffered reads against unbuffered access ------------------------------
// The same random mix of operations runs through the frame on one set of
// files and straight through the kernel-style platform calls on a copy;
// every result, every byte read and every position must agree.
namespace unbuffered {

uint16_t Read(void* buffer, uint32_t size, uint32_t count, int16_t f) {
  // Cuts the product the way the library does, so 256 * 257 asks for 256 bytes. A product whose
  // low 16 bits are 0 makes no platform call.
  uint16_t want = static_cast<uint16_t>((size * count) & 0xFFFF);
  return want == 0 ? 0 : plat::KernelRead(f, buffer, want);
}

uint16_t Write(const void* buffer, uint32_t size, uint32_t count, int16_t f) {
  uint16_t want = static_cast<uint16_t>((size * count) & 0xFFFF);
  return want == 0 ? 0 : plat::KernelWrite(f, buffer, want);
}

int32_t Tell(int16_t f) { return plat::KernelSeek(f, 0, 1); }

int32_t FileSize(int16_t f) {
  int32_t here = plat::KernelSeek(f, 0, 1);
  int32_t size = plat::KernelSeek(f, 0, 2);
  // The size was found by moving to the end, so the old position has to be restored.
  plat::KernelSeek(f, here, 0);
  return size;
}

// The line algorithm step by step: read buffer size - 1 bytes, cut behind
// the first line feed, seek back over the rest.
char* ReadLine(char* buffer, int32_t bufferSize, int16_t f) {
  // One byte is held back for the terminator. The caller passes 2 to 65,536, so the request is 1
  // to 65,535 and never wraps to 0.
  uint16_t n = Read(buffer, static_cast<uint32_t>(bufferSize - 1), 1, f);
  if (n == 0) return nullptr;
  // Without a line feed the whole piece counts as the line, and the seek below moves by 0.
  uint16_t line = n;
  for (uint16_t i = 0; i < n; ++i) {
    if (buffer[i] == '\n') {
      line = static_cast<uint16_t>(i + 1);
      break;
    }
  }
  buffer[line] = 0;
  // If 5 bytes were read and the line feed was the fourth, this steps back 1 so that the next read
  // starts with the next line.
  plat::KernelSeek(f, -static_cast<int32_t>(n - line), 1);
  return buffer;
}

}  // namespace unbuffered

class BufferedAgainstUnbuffered : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BufferedAgainstUnbuffered, RandomMixOfOperationsOnSeveralHandles) {
  // The seed fixes the whole sequence, so a failing run can be repeated from the seed in its
  // trace.
  std::mt19937 rng(GetParam());
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };

  constexpr int kFiles = 2;
  const char* frame_names[kFiles] = {"frame0.bin", "frame1.bin"};
  const char* kernel_names[kFiles] = {"kernel0.bin", "kernel1.bin"};
  for (int k = 0; k < kFiles; ++k) {
    std::string bytes(pick(150000), 0);
    // About one byte in eight is a line feed, which gives short lines. The rest are lower-case
    // letters, while later writes use capitals.
    for (char& c : bytes) c = pick(8) == 0 ? '\n' : static_cast<char>('a' + pick(26));
    WriteFile(frame_names[k], bytes);
    WriteFile(kernel_names[k], bytes);
  }

  struct Pair {
    int16_t frame, kernel;
    int file;
  };
  std::vector<Pair> open;
  std::vector<char> a(70000), b(70000), data(70000);
  std::string log;
  auto note = [&](const std::string& s) {
    log += s + "\n";
    // Keeps only the last 2,000 characters once the log passes 4,000, so failure traces stay
    // readable.
    if (log.size() > 4000) log.erase(0, log.size() - 2000);
    return s;
  };
  constexpr uint16_t kStyles[] = {KLEVIR_OF_READ, KLEVIR_OF_WRITE, KLEVIR_OF_READWRITE,
                                  KLEVIR_OF_READWRITE, KLEVIR_OF_CREATE};
  // Transfer sizes: small, medium, around the direct-read size, around 64 KiB
  // and products whose low 16 bits are small.
  auto transfer = [&](uint32_t* size, uint32_t* count) {
    switch (pick(6)) {
      case 0: *size = 1 + pick(100); *count = 1; break;
      case 1: *size = 1 + pick(6000); *count = 1; break;
      case 2: *size = 32000 + pick(1500); *count = 1; break;
      // Sizes run from 65,000 to 66,099. Those above 65,535 wrap: 66,000 moves only 464 bytes.
      case 3: *size = 65000 + pick(1100); *count = 1; break;
      // The products 65,536, 65,792 and 66,048 ask for 0, 256 and 512 bytes.
      case 4: *size = 256; *count = 256 + pick(3); break;
      default: *size = 1 + pick(16); *count = 1 + pick(40); break;
    }
  };

  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(::testing::Message() << "seed " << GetParam() << " step " << step << "\n" << log);
    uint32_t op = pick(100);
    if (open.empty() || (op < 6 && open.size() < 12)) {
      int k = static_cast<int>(pick(kFiles));
      // Creating is the fifth style and is drawn only when at least three pairs are open, so a
      // truncation happens while other handles are in use.
      uint16_t style = kStyles[pick(open.size() < 3 ? 4 : 5)];
      Pair p{static_cast<int16_t>(DskOpenFile(frame_names[k], static_cast<int16_t>(style))),
             plat::KernelOpen(kernel_names[k], style), k};
      SCOPED_TRACE(note("open " + std::to_string(k) + " style " + std::to_string(style)));
      ASSERT_EQ(p.frame == -1, p.kernel == -1);
      // A pair that failed on both sides holds nothing to close and is not kept.
      if (p.frame != -1) open.push_back(p);
      continue;
    }
    Pair& h = open[pick(static_cast<uint32_t>(open.size()))];
    std::string which = " on " + std::to_string(&h - open.data());
    if (op < 9) {
      SCOPED_TRACE(note("close" + which));
      ASSERT_EQ(DskCloseFile(h.frame), plat::KernelClose(h.kernel));
      // The erase ends the life of the reference h, so nothing after it in this step may use h.
      open.erase(open.begin() + (&h - open.data()));
    } else if (op < 35) {
      uint32_t size, count;
      transfer(&size, &count);
      SCOPED_TRACE(note("read " + std::to_string(size) + "x" + std::to_string(count) + which));
      uint16_t got = DskRead(a.data(), size, count, h.frame);
      ASSERT_EQ(got, unbuffered::Read(b.data(), size, count, h.kernel));
      // Only the bytes reported as read are compared, because the rest of both buffers is left
      // from earlier steps.
      ASSERT_EQ(std::memcmp(a.data(), b.data(), got), 0);
    } else if (op < 50) {
      // The platform position can stand for both sides, since the check at the end of each step
      // keeps them equal.
      int32_t at = unbuffered::Tell(h.kernel);
      if (at < 0 || at > (1 << 20)) {  // no huge sparse files
        SCOPED_TRACE(note("seek home" + which));
        DskSeek(h.frame, 0, 0);
        plat::KernelSeek(h.kernel, 0, 0);
        continue;
      }
      uint32_t size, count;
      transfer(&size, &count);
      for (uint32_t i = 0; i < size * count && i < data.size(); ++i) {
        data[i] = static_cast<char>('A' + pick(26));
      }
      SCOPED_TRACE(note("write " + std::to_string(size) + "x" + std::to_string(count) + which));
      ASSERT_EQ(DskWrite(data.data(), size, count, h.frame),
                unbuffered::Write(data.data(), size, count, h.kernel));
      ASSERT_EQ(DskFileSize(h.frame), unbuffered::FileSize(h.kernel));
    } else if (op < 72) {
      // One seek in ten uses origin 3, outside the usual 0 to 2. Both sides must give the same
      // result for it.
      int16_t origin = static_cast<int16_t>(pick(10) == 0 ? 3 : pick(3));
      int32_t offset;
      // The first two cases sit within 2 of the 32-bit limits. The others mix offsets that stay in
      // the file with ones that fall before its start or past its end.
      switch (pick(8)) {
        case 0:
          offset = INT32_MAX - static_cast<int32_t>(pick(3));
          break;
        case 1: offset = INT32_MIN + static_cast<int32_t>(pick(3)); break;
        case 2: offset = -static_cast<int32_t>(pick(200000)); break;
        default: offset = static_cast<int32_t>(pick(400000)) - 150000; break;
      }
      SCOPED_TRACE(note("seek " + std::to_string(offset) + " from " + std::to_string(origin) + which));
      ASSERT_EQ(DskSeekChecked(h.frame, offset, origin), plat::KernelSeek(h.kernel, offset, origin));
    } else if (op < 78) {
      SCOPED_TRACE(note("size" + which));
      ASSERT_EQ(DskFileSize(h.frame), unbuffered::FileSize(h.kernel));
    } else {
      int32_t buffer_size = pick(4) == 0 ? 2 + static_cast<int32_t>(pick(65535)) : 2 + static_cast<int32_t>(pick(300));
      SCOPED_TRACE(note("line " + std::to_string(buffer_size) + which));
      char* la = DskReadLine(a.data(), buffer_size, h.frame);
      char* lb = unbuffered::ReadLine(b.data(), buffer_size, h.kernel);
      ASSERT_EQ(la == nullptr, lb == nullptr);
      if (la != nullptr) {
        ASSERT_STREQ(la, lb);
      }
    }
    // Each open pair is checked, not just the one used, so an operation that moves another handle
    // of the same file is caught at once.
    for (const Pair& p : open) {
      ASSERT_EQ(DskTell(p.frame), unbuffered::Tell(p.kernel))
          << "handle " << (&p - open.data()) << " after " << log.substr(log.rfind('\n', log.size() - 2) + 1);
    }
  }
  for (const Pair& p : open) {
    DskCloseFile(p.frame);
    plat::KernelClose(p.kernel);
  }
  // The contents are compared after all handles are closed, so nothing can still be waiting to be
  // written.
  for (int k = 0; k < kFiles; ++k) EXPECT_EQ(ReadFile(frame_names[k]), ReadFile(kernel_names[k]));
}

// The upper bound is exclusive, so the seeds are 1 to 12.
INSTANTIATE_TEST_SUITE_P(Seeds, BufferedAgainstUnbuffered, ::testing::Range(1u, 13u));

}  // namespace
}  // namespace klevir
