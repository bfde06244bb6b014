// The markup keeps the layout of a query between calls: it must follow
// every change of the term lists, of the raw-words option and of the
// SearchFile it is given.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace klevir {
namespace {

std::string Mark(int32_t sf, const std::string& text) {
  test::HostText t(text);
  BasMarkUpTextMatch(sf, &t.value, "[", "]");
  return t.Get();
}

TEST(MarkupLayout, FollowsTheQueryAndTheSearchFile) {
  uint8_t area[128] = {'A'};  // the fill takes an area that starts with "A"
  BasInitSearchArea(area, 1);
  int32_t a = 0, b = 0;
  ASSERT_EQ(BasLoadSearchFile(-1, &a), 0);
  ASSERT_EQ(BasLoadSearchFile(-1, &b), 0);
  const std::string text = "Alpha beta Gamma";

  BasPrepareDefinedSearch(a, "alpha\xFF", area, 0);
  BasPrepareDefinedSearch(b, "gam*\xFF", area, 0);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Mark(a, text), "[Alpha] beta Gamma");
    EXPECT_EQ(Mark(b, text), "Alpha beta [Gamma]");
  }
  BasPrepareDefinedSearch(a, "beta\xFF", area, 0);
  EXPECT_EQ(Mark(a, text), "Alpha [beta] Gamma");

  // Raw words compare the text's own bytes: "Gamma" is no longer "gamma".
  BasPrepareDefinedSearch(a, "gamma\xFF", area, 1);
  test::HostText raw(text);
  EXPECT_EQ(BasOrderTextMatch(a, &raw.value, "[", "]", 0, 0, 1), 0);
  EXPECT_EQ(BasOrderTextMatch(a, &raw.value, "[", "]", 0, 0, 0), 1);

  // A SearchFile made where a destroyed one was starts without terms.
  BasDestroySearchFile(a);
  int32_t c = 0;
  ASSERT_EQ(BasLoadSearchFile(-1, &c), 0);
  EXPECT_EQ(Mark(c, text), text);
  BasDestroySearchFile(b);
  BasDestroySearchFile(c);
}

}  // namespace
}  // namespace klevir
