// Failures of the platform as the frame layer reports them.
#include <gtest/gtest.h>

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
  plat::Faults().open_fail_at = 1;
  EXPECT_EQ(DskOpenFile("any.txt", KLEVIR_OF_CREATE), -1);
  EXPECT_FALSE(test::FileExists("any.txt"));
  EXPECT_NE(DskOpenFile("any.txt", KLEVIR_OF_CREATE), -1);  // only the first fails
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

}  // namespace
}  // namespace klevir
