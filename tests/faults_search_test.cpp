// Failures of the platform under loading and searching. A load that fails
// part way gives 1 and leaves nothing allocated (the sanitizer build checks
// for leaks) and the handle as documented; a search during which a read,
// seek or allocation fails finds either what it finds without the failure
// or nothing, never other records, and the next search is not harmed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exports/KLEVIR01.h"
#include "frame/files.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace klevir {
namespace {

constexpr int32_t kHighest = 1999;

// Records of many distinct words, so that the search file is several
// levels deep and larger than the file layer's 64 KiB read buffer.
std::vector<std::string> Records() {
  std::vector<std::string> texts;
  for (int r = 0; r <= kHighest; ++r) {
    std::string t = "common";
    for (int k = 0; k < 12; ++k) t += " w" + std::to_string((r * 7 + k * 331) % 9000) + "x";
    if (r % 3 == 0) t += " third";
    if (r % 10 == 0) t += " tenth";
    texts.push_back(t);
  }
  return texts;
}

std::vector<int32_t> Matches(int32_t sf) {
  std::vector<int32_t> found;
  int32_t pos = 0;
  if (BasFirstOccurMatch(sf, &pos) == 0) return found;
  do found.push_back(pos);
  while (BasNextOccurMatch(sf, &pos) != 0);
  return found;
}

const char* const kQueries[] = {
    "third\xFF",       "w12*\xFF",          "#w100x*w150x#\xFF", "$REV$third\xFFtenth\xFF",
    "w7x, w4000x\xFF", "common\xFFw2*\xFF", "w?9x\xFF",
};

class SearchFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ResetFaults();
    if (index_.empty()) {  // built once, in the first test's own directory
      test::WriteFile("words.lst", test::WordListOf(Records(), false, kHighest));
      ASSERT_EQ(FastSort("words.lst", "words.srt"), 0);
      test::Tables t;
      int16_t words = static_cast<int16_t>(DskOpenFile("words.srt", KLEVIR_OF_READ));
      ASSERT_EQ(IndCreateIndex("index.sch", t.norm, t.clew, words, kHighest), 0);
      index_ = test::ReadFile("index.sch");
    }
    test::WriteFile("index.sch", index_);
    BasInitSearchArea(area_, 1);
  }
  void TearDown() override { plat::ResetFaults(); }

  static std::string index_;
  uint8_t area_[128] = {0x41};
};
std::string SearchFaults::index_;

TEST_F(SearchFaults, LoadThatFailsPartWayLeavesNothing) {
  ASSERT_GT(index_.size(), 65536u);
  const struct {
    const char* name;
    int32_t plat::FaultPlan::*countdown;
  } kinds[] = {
      {"alloc", &plat::FaultPlan::alloc_fail_at},
      {"read", &plat::FaultPlan::read_fail_at},
      {"seek", &plat::FaultPlan::seek_fail_at},
  };
  for (const auto& kind : kinds) {
    int failures = 0;
    for (int n = 1; n < 50; ++n) {
      SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(n));
      int16_t f = static_cast<int16_t>(DskOpenFile("index.sch", KLEVIR_OF_READ));
      ASSERT_NE(f, -1);
      int32_t sf = 0;
      plat::Faults().*kind.countdown = n;
      int16_t r = BasLoadSearchFile(f, &sf);
      bool fired = plat::Faults().*kind.countdown == -1;
      plat::ResetFaults();
      if (r == 0) {
        BasMakeSearch(sf, "third\xFF", area_);
        EXPECT_EQ(BasQMatches(sf), 667);
        BasDestroySearchFile(sf);
        EXPECT_EQ(DskCloseFile(f), -1) << "destroying the search file closed it";
        if (!fired) break;
        continue;
      }
      ++failures;
      EXPECT_EQ(r, 1);
      EXPECT_TRUE(fired);
      // Only when the SearchFile itself could not be had is the handle
      // still the caller's; a later failure closed it.
      bool closed = DskCloseFile(f) == -1;
      if (kind.countdown == &plat::FaultPlan::alloc_fail_at) {
        EXPECT_EQ(closed, n > 1);
      } else {
        EXPECT_FALSE(closed) << "a file that cannot be read is refused before anything is taken";
      }
    }
    if (kind.countdown == &plat::FaultPlan::alloc_fail_at) {
      EXPECT_EQ(failures, 3) << "the SearchFile and its two bitmaps";
    }
  }
}

TEST_F(SearchFaults, SearchDuringWhichACallFailsFindsAllOrNothing) {
  int16_t f = static_cast<int16_t>(DskOpenFile("index.sch", KLEVIR_OF_READ));
  int32_t sf = 0;
  ASSERT_EQ(BasLoadSearchFile(f, &sf), 0);
  std::vector<std::vector<int32_t>> clean;
  for (const char* q : kQueries) {
    BasMakeSearch(sf, q, area_);
    clean.push_back(Matches(sf));
    EXPECT_FALSE(clean.back().empty()) << q;
  }
  const struct {
    const char* name;
    int32_t plat::FaultPlan::*countdown;
  } kinds[] = {
      {"read", &plat::FaultPlan::read_fail_at},
      {"seek", &plat::FaultPlan::seek_fail_at},
      {"alloc", &plat::FaultPlan::alloc_fail_at},
  };
  for (const auto& kind : kinds) {
    for (size_t q = 0; q < std::size(kQueries); ++q) {
      for (int n = 1; n < 400; ++n) {
        SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(n) + ", query " +
                     std::to_string(q));
        // A fresh load each time: no block of an earlier search is cached.
        BasDestroySearchFile(sf);
        f = static_cast<int16_t>(DskOpenFile("index.sch", KLEVIR_OF_READ));
        ASSERT_EQ(BasLoadSearchFile(f, &sf), 0);
        plat::Faults().*kind.countdown = n;
        int16_t r = BasMakeSearch(sf, kQueries[q], area_);
        bool fired = plat::Faults().*kind.countdown == -1;
        plat::ResetFaults();
        std::vector<int32_t> got = Matches(sf);
        EXPECT_EQ(r != 0, !got.empty());
        EXPECT_TRUE(got == clean[q] || got.empty())
            << got.size() << " matches, not " << clean[q].size() << " or none";
        BasMakeSearch(sf, kQueries[q], area_);
        EXPECT_TRUE(Matches(sf) == clean[q]) << "the search after the failure";
        if (!fired || HasFatalFailure()) break;
      }
    }
  }
  BasDestroySearchFile(sf);
}

}  // namespace
}  // namespace klevir
