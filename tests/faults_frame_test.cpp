// Failures of the platform as the frame layer reports them.
#include <gtest/gtest.h>

#include <vector>

#include <string>

#include "frame/files.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace klevir {
namespace {

class FrameFaults : public ::testing::Test {
 protected:
  void TearDown() override { plat::ResetFaults(); }
};

TEST_F(FrameFaults, FailedOpenGivesMinusOne) {
  const int32_t open_before = plat::OpenFiles();
  plat::Faults().open_fail_at = 1;
  EXPECT_EQ(DskOpenFile("any.txt", KLEVIR_OF_CREATE), -1);
  EXPECT_FALSE(test::FileExists("any.txt"));
  int32_t f = DskOpenFile("any.txt", KLEVIR_OF_CREATE);  // only the first fails
  EXPECT_NE(f, -1);
  EXPECT_EQ(plat::OpenFiles(), open_before + 1);
  DskCloseFile(static_cast<int16_t>(f));
  EXPECT_EQ(plat::OpenFiles(), open_before);
}

TEST_F(FrameFaults, FailedReadEndsReadLine) {
  test::WriteFile("l.txt", "one\r\ntwo\r\n");
  int16_t f = static_cast<int16_t>(DskOpenFile("l.txt", KLEVIR_OF_READ));
  plat::Faults().read_fail_at = 1;
  char line[64];
  EXPECT_EQ(DskReadLine(line, sizeof line, f), nullptr);
  EXPECT_EQ(DskTell(f), 0);
  ASSERT_NE(DskReadLine(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "one\r\n");
  DskCloseFile(f);
}

TEST_F(FrameFaults, FullDiskGivesShortWrites) {
  int16_t f = static_cast<int16_t>(DskOpenFile("w.bin", KLEVIR_OF_CREATE));
  plat::Faults().disk_bytes_left = 5;
  EXPECT_EQ(DskWrite("abcdefgh", 1, 8, f), 5);
  EXPECT_EQ(DskWrite("ijk", 1, 3, f), 0);
  plat::ResetFaults();
  plat::Faults().write_fail_at = 1;
  EXPECT_EQ(DskWrite("xyz", 1, 3, f), 0);
  DskCloseFile(f);
  EXPECT_EQ(test::ReadFile("w.bin"), "abcde");
}

TEST_F(FrameFaults, FailedAllocationGivesNull) {
  plat::Faults().alloc_fail_at = 2;
  void* a = MemAlloc(100);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(MemAlloc(100), nullptr);
  MemFree(a);
  MemFree(nullptr);
}

TEST_F(FrameFaults, TaggedIndexingWithoutMemoryWritesNothing) {
  // A text too long for the work buffer needs a heap copy; without one the
  // call writes no partial record.
  std::string text(40000, 'a');
  text[100] = ' ';
  test::Tables t;
  int16_t f = static_cast<int16_t>(DskOpenFile("w.lst", KLEVIR_OF_CREATE));
  plat::Faults().alloc_fail_at = 1;
  IndSaveTaggedRecord(t.clew, t.norm, f, text.c_str(), 0, 1);
  DskCloseFile(f);
  EXPECT_EQ(test::ReadFile("w.lst"), "");
}

// A file of ten known bytes opened for reading and writing, with the first
// `read` bytes read through the buffered layer (so that the system's
// position has run ahead of the file's).
class BufferedFile : public FrameFaults {
 protected:
  void Open(int read) {
    test::WriteFile("f.bin", "0123456789");
    file_ = static_cast<int16_t>(DskOpenFile("f.bin", KLEVIR_OF_READWRITE));
    ASSERT_NE(file_, -1);
    char head[16];
    ASSERT_EQ(DskRead(head, 1, read, file_), read);
  }
  void TearDown() override {
    plat::ResetFaults();
    if (file_ != -1) DskCloseFile(file_);
  }
  int16_t file_ = -1;
};

TEST_F(BufferedFile, FailedReadIsRetriedFromTheSamePlace) {
  Open(0);
  plat::Faults().read_fail_at = 1;
  char bytes[16] = {};
  EXPECT_EQ(DskRead(bytes, 1, 4, file_), 0);
  EXPECT_EQ(DskTell(file_), 0);
  ASSERT_EQ(DskRead(bytes, 1, 4, file_), 4);
  EXPECT_EQ(std::string(bytes, 4), "0123");
}

TEST_F(BufferedFile, FailedSeekBeforeAReadMovesNothing) {
  Open(2);
  DskSeek(file_, 20, 0);  // beyond the buffered bytes
  DskSeek(file_, 7, 0);
  plat::Faults().seek_fail_at = 1;
  char bytes[16] = {};
  uint16_t got = DskRead(bytes, 1, 3, file_);
  if (got != 0) {
    EXPECT_EQ(std::string(bytes, got), std::string("789").substr(0, got));
  }
  EXPECT_EQ(DskTell(file_), 7 + got);
}

TEST_F(BufferedFile, WriteAfterReadLandsAtTheReadPositionOrNowhere) {
  // The write must first bring the system's position back to the file's;
  // when that seek fails the bytes may not go anywhere else.
  for (int read : {2, 10}) {
    SCOPED_TRACE(read);
    Open(read);
    plat::Faults().seek_fail_at = 1;
    uint16_t put = DskWrite("AB", 1, 2, file_);
    plat::ResetFaults();
    std::string expect = "0123456789";
    if (put == 2) expect.replace(read, 2, "AB");
    EXPECT_EQ(put == 0 || put == 2, true) << put;
    EXPECT_EQ(DskTell(file_), read + put);
    DskCloseFile(file_);
    file_ = -1;
    EXPECT_EQ(test::ReadFile("f.bin"), expect);
  }
}

TEST_F(BufferedFile, AnotherHandleKeepsItsPlaceWhenAWriteCannotReturnIt) {
  // A write through a second handle of the same file drops the first
  // handle's buffer; the first handle still reads on from where it was.
  Open(3);
  int16_t other = static_cast<int16_t>(DskOpenFile("f.bin", KLEVIR_OF_READWRITE));
  ASSERT_NE(other, -1);
  DskSeek(other, 8, 0);
  plat::Faults().seek_fail_at = 1;
  EXPECT_EQ(DskWrite("xy", 1, 2, other), 2);
  plat::ResetFaults();
  DskCloseFile(other);
  EXPECT_EQ(DskTell(file_), 3);
  char bytes[16] = {};
  ASSERT_EQ(DskRead(bytes, 1, 7, file_), 7);
  EXPECT_EQ(std::string(bytes, 7), "34567xy");
}

TEST_F(BufferedFile, SeekFromTheEndThatCannotReturnTheHandleMovesNothing) {
  // A seek from the end first gives the system handle the file's position
  // back; when that fails, the seek fails and the position stays.
  Open(1);
  plat::Faults().seek_fail_at = 1;
  int32_t pos = DskSeekChecked(file_, -3, 2);
  plat::ResetFaults();
  EXPECT_TRUE(pos == 7 || pos == -1) << pos;
  EXPECT_EQ(DskTell(file_), pos == -1 ? 1 : 7);
  char bytes[4] = {};
  ASSERT_EQ(DskRead(bytes, 1, 1, file_), 1);
  EXPECT_EQ(bytes[0], pos == -1 ? '1' : '7');
}

TEST_F(FrameFaults, FileSizeWithoutAFreeReadBufferStillComes) {
  // Every read buffer is taken by a handle whose system position has run
  // ahead; when the oldest cannot be put back, the size is asked directly.
  test::WriteFile("r.bin", "0123456789");
  std::vector<int16_t> readers;
  for (int i = 0; i < 8; ++i) {
    readers.push_back(static_cast<int16_t>(DskOpenFile("r.bin", KLEVIR_OF_READ)));
    char b[2];
    ASSERT_EQ(DskRead(b, 1, 2, readers.back()), 2);
  }
  int16_t f = static_cast<int16_t>(DskOpenFile("s.bin", KLEVIR_OF_CREATE));
  ASSERT_EQ(DskWrite("abcdef", 1, 6, f), 6);
  DskSeek(f, 2, 0);
  plat::Faults().seek_fail_at = 1;
  EXPECT_EQ(DskFileSize(f), 6);
  plat::ResetFaults();
  EXPECT_EQ(DskTell(f), 2);
  for (int16_t r : readers) EXPECT_EQ(DskTell(r), 2);
  for (int16_t r : readers) DskCloseFile(r);
  DskCloseFile(f);
}

TEST_F(FrameFaults, ANinthReaderTakesTheOldestReadBuffer) {
  // Eight handles hold the read buffers; a ninth takes the least recently
  // used one, and the handle that gave it up reads on from its own place.
  // (Nine files: an open drops the buffers of the file's other handles.)
  std::vector<int16_t> readers;
  char b[4] = {};
  for (int i = 0; i < 9; ++i) {
    std::string name = "r" + std::to_string(i) + ".bin";
    test::WriteFile(name, "0123456789");
    readers.push_back(static_cast<int16_t>(DskOpenFile(name.c_str(), KLEVIR_OF_READ)));
    ASSERT_EQ(DskRead(b, 1, 2, readers.back()), 2);
  }
  plat::Faults().read_fail_at = 1;  // the ninth's bytes are in its buffer
  ASSERT_EQ(DskRead(b, 1, 3, readers[8]), 3);
  EXPECT_EQ(std::string(b, 3), "234");
  plat::ResetFaults();
  EXPECT_EQ(DskTell(readers[0]), 2);
  ASSERT_EQ(DskRead(b, 1, 3, readers[0]), 3);
  EXPECT_EQ(std::string(b, 3), "234");
  for (int16_t r : readers) DskCloseFile(r);
}

TEST_F(FrameFaults, FileSizeThatCannotBeTakenLeavesThePosition) {
  // A handle only written to has no read buffer: its size is taken with
  // three seeks of the system handle. Whichever fails, the position stays.
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    int16_t f = static_cast<int16_t>(DskOpenFile("s.bin", KLEVIR_OF_CREATE));
    ASSERT_EQ(DskWrite("abcdef", 1, 6, f), 6);
    DskSeek(f, 2, 0);
    plat::Faults().seek_fail_at = failing;
    int32_t size = DskFileSize(f);
    plat::ResetFaults();
    EXPECT_TRUE(size == 6 || size == -1) << size;
    EXPECT_EQ(DskTell(f), 2);
    DskCloseFile(f);
  }
}

}  // namespace
}  // namespace klevir
