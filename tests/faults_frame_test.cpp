// Failures of the platform as the frame layer reports them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#endif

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

// A word list written record by record through IndSaveRecord; the close
// tells whether every line reached the file.
struct WordListRun {
  int32_t close_result = 0;
  std::string bytes;  // what the file holds afterwards
  std::string expected;  // every line of every record
};

// `faults` is in force while the records are saved.
WordListRun WriteWordList(const std::string& path, int records,
                          const plat::FaultPlan& faults = plat::FaultPlan{}) {
  test::Tables t;
  WordListRun run;
  std::vector<std::string> texts;
  for (int r = 0; r < records; ++r) {
    texts.push_back("record " + std::to_string(r) + " holds words alpha beta gamma delta");
  }
  run.expected = test::WordListOf(texts, false, records, 0);
  int16_t f = static_cast<int16_t>(DskOpenFile(path.c_str(), KLEVIR_OF_CREATE));
  EXPECT_NE(f, -1) << path;
  plat::Faults() = faults;
  for (int r = 0; r < records; ++r) {
    IndSaveRecord(t.clew, t.norm, f, texts[r].c_str(), 0, r, records);
  }
  run.close_result = DskCloseFile(f);
  plat::ResetFaults();
  run.bytes = test::ReadFile(path);
  return run;
}

TEST_F(FrameFaults, ClosingAWordListReportsItsLostWrites) {
  struct Case {
    const char* what;
    int64_t disk_bytes_left;
    int32_t write_fail_at;
    int32_t close_result;
  };
  const Case cases[] = {
      {"every write lands", -1, -1, 0},
      {"the disk fills up", 70000, -1, -1},
      {"the disk is full from the start", 0, -1, -1},
      {"the first write fails", -1, 1, -1},
      {"a later write fails", -1, 3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::FaultPlan faults;
    faults.disk_bytes_left = c.disk_bytes_left;
    faults.write_fail_at = c.write_fail_at;
    WordListRun run = WriteWordList("lost.lst", 8000, faults);
    EXPECT_EQ(run.close_result, c.close_result);
    if (c.close_result == 0) {
      EXPECT_EQ(run.bytes, run.expected);
    } else {
      EXPECT_LT(run.bytes.size(), run.expected.size());
    }
  }
  // The failure belongs to the handle that lost its bytes: the next file
  // on the same handle number closes cleanly.
  WordListRun clean = WriteWordList("clean.lst", 100);
  EXPECT_EQ(clean.close_result, 0);
  EXPECT_EQ(clean.bytes, clean.expected);
}

TEST_F(FrameFaults, WordListLinesAreInTheFileBeforeAnythingLooksAtIt) {
  test::Tables t;
  int16_t f = static_cast<int16_t>(DskOpenFile("seen.lst", KLEVIR_OF_CREATE));
  IndSaveRecord(t.clew, t.norm, f, "one two", 0, 1, 9);
  const std::string two_lines = "one\x02" "1@\r\ntwo\x02" "1@\r\n";
  EXPECT_EQ(DskTell(f), static_cast<int32_t>(two_lines.size()));
  EXPECT_EQ(DskFileSize(f), static_cast<int32_t>(two_lines.size()));
  // Another handle of the file reads what was written.
  IndSaveRecord(t.clew, t.norm, f, "three", 0, 2, 9);
  int16_t r = static_cast<int16_t>(DskOpenFile("seen.lst", KLEVIR_OF_READ));
  char line[64];
  ASSERT_NE(DskReadLine(line, sizeof line, r), nullptr);
  EXPECT_STREQ(line, "one\x02" "1@\r\n");
  char rest[64] = {};
  EXPECT_EQ(DskRead(rest, 1, sizeof rest, r), 8 + 10);
  EXPECT_STREQ(rest, "two\x02" "1@\r\nthree\x02" "2@\r\n");
  // A seek back and a plain write in between keep their order.
  IndSaveRecord(t.clew, t.norm, f, "four", 0, 3, 9);
  DskSeek(f, 0, 0);
  EXPECT_EQ(DskWrite("X", 1, 1, f), 1);
  EXPECT_EQ(DskCloseFile(f), 0);
  EXPECT_EQ(DskCloseFile(r), 0);
  EXPECT_EQ(test::ReadFile("seen.lst"),
            "Xne\x02" "1@\r\ntwo\x02" "1@\r\nthree\x02" "2@\r\nfour\x02" "3@\r\n");
}

#ifndef _WIN32
// A real disk that fills up: a tmpfs of 300 KiB (mounting needs root).
TEST_F(FrameFaults, WordListOnAFullDiskClosesWithMinusOne) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  std::string where = test::ScratchPath() + "/small-disk";
  std::filesystem::create_directories(where);
  if (mount("tmpfs", where.c_str(), "tmpfs", 0, "size=300k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs at " << where;
  }
  WordListRun full = WriteWordList(where + "/words.lst", 20000);  // about 1 MB of lines
  WordListRun fits = WriteWordList(where + "/small.lst", 10);
  umount(where.c_str());
  EXPECT_EQ(full.close_result, -1);
  EXPECT_LT(full.bytes.size(), full.expected.size());
  EXPECT_EQ(fits.close_result, -1) << "the disk is still full";
}
#endif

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
