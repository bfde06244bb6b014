// Failures of the platform under the sort engine. Every open, read, write
// and seek of a run is made to fail in turn, and the disk is made to fill up
// after every so many bytes; each run must end with its documented result:
// one error message, the output deleted, no temporary file left, and no
// record lost (the input kept, or, in place, the one temporary file that
// holds them all).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "exports/library.h"
#include "frame/status.h"
#include "platform/platform.h"
#include "sort/sort_engine.h"
#include "support/test_support.h"

namespace klevir::sort {
namespace {

using test::FileExists;
using test::ListDir;
using test::ReadFile;
using test::WriteFile;

std::vector<std::string> g_messages;
void Record(const char* text) { g_messages.push_back(text); }

bool IsTempName(const std::string& n) {
  return n.size() == 10 && n.compare(0, 2, "fs") == 0 && n.compare(6, 4, ".tmp") == 0;
}

// Records split at `end` (the last one ended too).
std::vector<std::string> Split(const std::string& bytes, const std::string& end) {
  std::vector<std::string> records;
  size_t from = 0;
  for (size_t at; (at = bytes.find(end, from)) != std::string::npos; from = at + end.size())
    records.push_back(bytes.substr(from, at - from));
  EXPECT_EQ(from, bytes.size()) << "a record without its end";
  return records;
}

// Word list lines (word, 0x02, record number, tag letter), with repeats:
// 17,000 of them make three batches, so that pass two merges groups and
// pass three merges what pass two wrote.
std::vector<std::string> WordListRecords(int count) {
  std::vector<std::string> records;
  uint32_t seed = 12345;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    std::string word;
    int length = 2 + static_cast<int>((seed >> 8) % 9);
    for (int k = 0; k < length; ++k) word += static_cast<char>('a' + (seed >> (k + 3)) % 7);
    records.push_back(word + "\x02" + std::to_string(seed % 500) + "A");
  }
  return records;
}

std::string CrLfLines(const std::vector<std::string>& records) {
  std::string s;
  for (const std::string& r : records) s += r + "\r\n";
  return s;
}

class SortFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ResetFaults();
    TheLibrary().sort.observer = Record;
    records_ = WordListRecords(17000);
    input_ = CrLfLines(records_);
    sorted_ = records_;
    std::sort(sorted_.begin(), sorted_.end());
    open_files_ = plat::OpenFiles();
  }
  void TearDown() override {
    TheLibrary().sort.observer = nullptr;
    plat::ResetFaults();
  }

  // One run of "in.txt out.txt" (and "/i" in place) from a fresh directory
  // with `plan`; checks the outcome and returns the run's result.
  int RunWith(const plat::FaultPlan& plan, bool in_place) {
    for (const std::string& n : ListDir()) std::filesystem::remove(n);
    WriteFile("in.txt", input_);
    g_messages.clear();
    const char* argv[] = {"fs", "in.txt", "out.txt", "/i", nullptr};
    plat::Faults() = plan;
    int r = FastSortMain(TheLibrary().sort, TheLibrary().frame.status, in_place ? 4 : 3, argv) ==
                    Outcome::kOk
                ? 0
                : 1;
    last_plan_ = plat::Faults();
    plat::ResetFaults();
    CheckOutcome(r, in_place);
    return r;
  }

  void CheckOutcome(int r, bool in_place) {
    std::vector<std::string> errors;
    std::string kept_note;
    for (const std::string& m : g_messages) {
      if (m.rfind("Error: ", 0) != 0) continue;
      if (m.find(" (the input is deleted; all its records are kept in ") != std::string::npos) {
        kept_note = m;
      } else {
        errors.push_back(m);
      }
    }
    EXPECT_EQ(plat::OpenFiles(), open_files_) << "a file left open";
    std::vector<std::string> temps;
    for (const std::string& n : ListDir()) {
      if (IsTempName(n)) temps.push_back(n);
      else
        EXPECT_TRUE(n == "in.txt" || n == "out.txt") << n;
    }
    if (r == 0) {
      EXPECT_TRUE(errors.empty()) << errors[0];
      EXPECT_EQ(ReadFile("out.txt"), CrLfLines(sorted_));
      EXPECT_EQ(FileExists("in.txt"), !in_place);
      EXPECT_TRUE(temps.empty());
      return;
    }
    ASSERT_EQ(r, 1);
    ASSERT_EQ(errors.size(), 1u) << "a failure is reported once";
    last_error_ = errors[0];
    EXPECT_FALSE(FileExists("out.txt"));
    if (FileExists("in.txt")) {
      EXPECT_EQ(ReadFile("in.txt"), input_);
      EXPECT_TRUE(temps.empty());
      EXPECT_EQ(kept_note, "");
      return;
    }
    // In place and past pass one: one temporary file holds every record.
    EXPECT_TRUE(in_place);
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_EQ(TheLibrary().frame.status.text, kept_note);
    EXPECT_EQ(kept_note, errors[0] + " (the input is deleted; all its records are kept in " +
                             temps[0] + ")");
    std::vector<std::string> kept = Split(ReadFile(temps[0]), "\n");
    std::sort(kept.begin(), kept.end());
    EXPECT_TRUE(kept == sorted_) << "records lost: " << kept.size() << " of " << sorted_.size();
  }

  std::vector<std::string> records_;
  std::vector<std::string> sorted_;
  std::string input_;
  int32_t open_files_ = 0;
  plat::FaultPlan last_plan_;
  std::string last_error_;
};

struct SweepCase {
  const char* name;
  int32_t plat::FaultPlan::*countdown;
  std::vector<std::string> messages;  // what a failure of this kind may say
};

TEST_F(SortFaults, EveryFailingCallEndsTheRunCleanly) {
  const SweepCase cases[] = {
      {"open", &plat::FaultPlan::open_fail_at,
       {"Error: Could not create output file.", "Error: Could not open input file.",
        "Error: Could not open temporary file."}},
      {"read", &plat::FaultPlan::read_fail_at, {"Error: Read error 5"}},
      {"write", &plat::FaultPlan::write_fail_at, {"Error: Write error 5"}},
      {"seek", &plat::FaultPlan::seek_fail_at, {"Error: Read error 22"}},
  };
  for (const SweepCase& c : cases) {
    for (bool in_place : {false, true}) {
      int failures = 0;
      int n = 1;
      for (;; ++n) {
        SCOPED_TRACE(std::string(c.name) + (in_place ? " in place, call " : ", call ") +
                     std::to_string(n));
        plat::FaultPlan plan;
        plan.*c.countdown = n;
        last_error_.clear();
        int r = RunWith(plan, in_place);
        bool fired = last_plan_.*c.countdown == -1;
        if (!fired) {
          EXPECT_EQ(r, 0);  // the run made fewer calls: nothing failed
          break;
        }
        if (c.countdown != &plat::FaultPlan::open_fail_at) {
          EXPECT_EQ(r, 1) << "a failed transfer must fail the run";
        }
        if (r == 1) {
          ++failures;
          EXPECT_NE(std::find(c.messages.begin(), c.messages.end(), last_error_), c.messages.end())
              << last_error_;
        }
        if (HasFatalFailure() || n > 400) break;
      }
      // Every kind of call is made, and fails a run, more than once.
      EXPECT_GT(failures, 1) << c.name;
      EXPECT_GT(n, 2) << c.name;
    }
  }
}

TEST_F(SortFaults, AnOpenFailingWhileTheTemporaryFileIsNamedTakesTheNextName) {
  // Opens: 1 the output, 2 the input, 3 the first temporary file.
  plat::FaultPlan plan;
  plan.open_fail_at = 3;
  EXPECT_EQ(RunWith(plan, false), 0);
  EXPECT_NE(std::find(g_messages.begin(), g_messages.end(), "PASS ONE 17000"), g_messages.end());
}

TEST_F(SortFaults, FullDiskAtEveryStageOfTheRun) {
  // What a whole run writes: the first temporary file, the second and the
  // output, each as long as the input without its carriage returns (the
  // output with them).
  const int64_t lf_bytes = static_cast<int64_t>(input_.size() - records_.size());
  const int64_t total = 2 * lf_bytes + static_cast<int64_t>(input_.size());
  const int64_t stops[] = {0,           1,           1023,          65536,        lf_bytes - 1,
                           lf_bytes,    lf_bytes + 1, 2 * lf_bytes - 1, 2 * lf_bytes + 7,
                           total - 1};
  for (bool in_place : {false, true}) {
    for (int64_t left : stops) {
      SCOPED_TRACE(std::to_string(left) + (in_place ? " bytes left, in place" : " bytes left"));
      plat::FaultPlan plan;
      plan.disk_bytes_left = left;
      last_error_.clear();
      EXPECT_EQ(RunWith(plan, in_place), 1);
      EXPECT_EQ(last_error_, "Error: Write error 28");
    }
    plat::FaultPlan exact;
    exact.disk_bytes_left = total;
    EXPECT_EQ(RunWith(exact, in_place), 0);
    EXPECT_EQ(last_plan_.disk_bytes_left, 0);
  }
}

TEST_F(SortFaults, WorkAreasMissingLeaveEveryFileAlone) {
  for (int at = 1; at <= 6; ++at) {
    SCOPED_TRACE(at);
    plat::FaultPlan plan;
    plan.alloc_fail_at = at;
    last_error_.clear();
    int r = RunWith(plan, true);
    if (at <= 5) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(last_error_, "Error: Too little memory (RAM) to run the program.");
      EXPECT_EQ(ListDir(), std::vector<std::string>{"in.txt"});
    } else {
      EXPECT_EQ(r, 0);  // the run takes five blocks and no more
    }
  }
}

}  // namespace
}  // namespace klevir::sort
