// Failures of the platform under the index builder. Every open, read,
// write, seek and allocation of a build of a deep index is made to fail in
// turn: the build gives -1, or, when the failure changed nothing (a read
// that "fails" at the end of a file), the very bytes of a build without
// failures. In both cases the word list handle is closed, no "tmp.srt" is
// left and no file stays open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exports/KLEVIR01.h"
#include "frame/files.h"
#include "index/index_builder.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace klevir {
namespace {

using test::FileExists;
using test::ReadFile;
using test::WriteFile;

// A sorted word list of `words` long words (so that the index has several
// upper levels), each on `refs` lines, for highest record number 99.
std::string DeepWordList(int words, int refs) {
  std::string lines;
  for (int i = 0; i < words; ++i) {
    std::string w = std::to_string(10000 + i);
    w.resize(150, static_cast<char>('a' + i % 26));
    for (int r = 0; r < refs; ++r) {
      char digits[3] = {static_cast<char>('0' + (i + r) % 100 / 10), static_cast<char>('0' + (i + r) % 10), 0};
      lines += w + '\x02' + digits + "A\r\n";
    }
  }
  return lines;
}

class IndexFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ResetFaults();
    open_files_ = plat::OpenFiles();
    lines_ = DeepWordList(400, 3);
    ASSERT_EQ(Build(plat::FaultPlan{}), 0);
    clean_ = ReadFile("index.sch");
    ASSERT_GT(clean_.size(), 40u * 512u);
  }
  void TearDown() override { plat::ResetFaults(); }

  // One build of "index.sch" from a fresh "words.srt" under `plan`; checks
  // what every build leaves behind and returns the result.
  int16_t Build(const plat::FaultPlan& plan) {
    std::filesystem::remove("index.sch");
    WriteFile("words.srt", lines_);
    int16_t h = static_cast<int16_t>(DskOpenFile("words.srt", KLEVIR_OF_READ));
    EXPECT_NE(h, -1);
    plat::Faults() = plan;
    int16_t r = IndCreateIndex("index.sch", tables_.norm, tables_.clew, h, 99);
    last_plan_ = plat::Faults();
    plat::ResetFaults();
    EXPECT_EQ(DskCloseFile(h), -1) << "the build closes the word list";
    EXPECT_FALSE(FileExists(kCountFileName));
    EXPECT_EQ(plat::OpenFiles(), open_files_) << "a file left open";
    EXPECT_TRUE(r == 0 || r == -1) << r;
    return r;
  }

  test::Tables tables_;
  std::string lines_;
  std::string clean_;
  int32_t open_files_ = 0;
  plat::FaultPlan last_plan_;
};

TEST_F(IndexFaults, EveryFailingCallFailsTheBuildOrChangesNothing) {
  const struct {
    const char* name;
    int32_t plat::FaultPlan::*countdown;
  } kinds[] = {
      {"open", &plat::FaultPlan::open_fail_at},   {"read", &plat::FaultPlan::read_fail_at},
      {"write", &plat::FaultPlan::write_fail_at}, {"seek", &plat::FaultPlan::seek_fail_at},
      {"alloc", &plat::FaultPlan::alloc_fail_at},
  };
  for (const auto& kind : kinds) {
    int failures = 0;
    int n = 1;
    for (; n < 2000; ++n) {
      SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(n));
      plat::FaultPlan plan;
      plan.*kind.countdown = n;
      int16_t r = Build(plan);
      bool fired = last_plan_.*kind.countdown == -1;
      if (r == 0) {
        std::string got = ReadFile("index.sch");
        size_t at = 0;
        while (at < got.size() && at < clean_.size() && got[at] == clean_[at]) ++at;
        EXPECT_TRUE(got == clean_) << "a build that succeeds is the clean one; " << got.size()
                                   << " bytes, not " << clean_.size() << ", first difference at "
                                   << at;
      } else {
        EXPECT_TRUE(fired) << "a build failed without a failure";
        ++failures;
      }
      if (!fired) break;
    }
    EXPECT_GT(failures, 1) << kind.name;
    EXPECT_GT(n, 2) << kind.name;
  }
}

TEST_F(IndexFaults, FullDiskAtEveryStageFailsTheBuild) {
  // What a build writes: the search file (block 0 twice: first a
  // placeholder, at the end the root) and one 4-byte count per word.
  const int64_t total = static_cast<int64_t>(clean_.size()) + 512 + 4 * 400;
  for (int64_t left = 0; left < total; left += total / 23 + 1) {
    SCOPED_TRACE(left);
    plat::FaultPlan plan;
    plan.disk_bytes_left = left;
    EXPECT_EQ(Build(plan), -1);
  }
  plat::FaultPlan exact;
  exact.disk_bytes_left = total;
  EXPECT_EQ(Build(exact), 0);
  EXPECT_TRUE(ReadFile("index.sch") == clean_);
}

}  // namespace
}  // namespace klevir
