// Failures of the heap under the markup: the one allocation of a markup
// call is the host string that carries the marked-up text back. When it
// fails the host keeps its own text and the verdict is the same; nothing of
// the failed call (the library-wide match table included) reaches the next.
// A query whose term lists cannot be made marks nothing.
#include <gtest/gtest.h>

#include <string>

#include "exports/KLEVIR01.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace klevir {
namespace {

using test::HostText;

enum class Mode { kPlain, kTagged, kOrdered, kNear };

int16_t MarkUp(Mode mode, int32_t sf, HostText& text) {
  switch (mode) {
    case Mode::kPlain: return BasMarkUpTextMatch(sf, &text.value, "[", "]");
    case Mode::kTagged: return BasMarkUpTaggedTextMatch(sf, &text.value, "[", "]");
    case Mode::kOrdered: return BasOrderTextMatch(sf, &text.value, "[", "]", 1, 0, 0);
    case Mode::kNear: return BasOrderTextMatch(sf, &text.value, "[", "]", 0, 3, 0);
  }
  return -1;
}

class MarkupFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ResetFaults();
    ASSERT_EQ(BasLoadSearchFile(-1, &sf_), 0);  // a SearchFile without a file
    IndInitTagTable("TITLE\xFF");
    BasInitSearchArea(area_, 1);
  }
  void TearDown() override {
    plat::ResetFaults();
    BasDestroySearchFile(sf_);
  }
  int32_t sf_ = 0;
  uint8_t area_[128] = {0x41};
};

TEST_F(MarkupFaults, FailedHandBackKeepsTheTextAndTheVerdict) {
  const struct {
    const char* name;
    Mode mode;
    const char* text;
  } cases[] = {
      {"plain", Mode::kPlain, "a cat and a dog"},
      {"tagged", Mode::kTagged, "<TITLE>cat</TITLE> and a dog"},
      {"ordered", Mode::kOrdered, "a cat and a dog, a dog and a cat"},
      {"near", Mode::kNear, "cat x dog y y y y cat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BasPrepareDefinedSearch(sf_, "cat\xFF" "dog\xFF", area_, 0);
    HostText clean(c.text);
    int16_t verdict = MarkUp(c.mode, sf_, clean);
    ASSERT_NE(clean.Get(), c.text) << "the case marks something";

    HostText text(c.text);
    plat::Faults().alloc_fail_at = 1;
    EXPECT_EQ(MarkUp(c.mode, sf_, text), verdict);
    EXPECT_EQ(plat::Faults().alloc_fail_at, -1) << "the hand-back allocates";
    plat::ResetFaults();
    EXPECT_EQ(text.Get(), c.text);
    EXPECT_EQ(MarkUp(c.mode, sf_, text), verdict);
    EXPECT_EQ(text.Get(), clean.Get());
  }
}

TEST_F(MarkupFaults, QueryWithoutMemoryMarksNothing) {
  for (int at = 1; at <= 4; ++at) {
    SCOPED_TRACE(at);
    plat::Faults().alloc_fail_at = at;  // two blocks per term: node and text
    BasPrepareDefinedSearch(sf_, "cat\xFF" "dog\xFF", area_, 0);
    EXPECT_EQ(plat::Faults().alloc_fail_at, -1);
    plat::ResetFaults();
    // Not one group kept, not only the groups made before the failure.
    HostText text("a cat and a dog");
    BasMarkUpTextMatch(sf_, &text.value, "[", "]");
    EXPECT_EQ(text.Get(), "a cat and a dog");
  }
}

}  // namespace
}  // namespace klevir
