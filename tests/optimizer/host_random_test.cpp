/*
 * Compares the host generator with a second implementation, fixed values and its range limits,
 * then swaps in a scripted source. Generator state carries over between tests, so each one seeds
 * before it draws.
 */
#include "optimizer/HostRandom.h"

#include <gtest/gtest.h>

#include "tests/support/DrawScript.h"

namespace {

// The C standard's example generator, written independently of the library's.
int Reference(unsigned long long& next) {
  // The product stays below 2^63, so only the mask wraps it. State 1 becomes 1103527590, whose
  // upper bits give 16838.
  next = (next * 1103515245ULL + 12345ULL) & 0xFFFFFFFFULL;
  return static_cast<int>((next >> 16) & 0x7FFF);
}

TEST(HostRandom, FollowsTheStandardsExampleGeneratorFromEverySeed) {
  for (unsigned seed : {1u, 0u, 12345u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    hostrandom::Seed(seed);
    unsigned long long next = seed;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(hostrandom::Draw(), Reference(next)) << "draw " << i;
  }
}

TEST(HostRandom, FirstDrawsOfAFreshSequence) {
  // The well-known opening of the example generator from state 1.
  hostrandom::Seed(1);
  EXPECT_EQ(hostrandom::Draw(), 16838);
  EXPECT_EQ(hostrandom::Draw(), 5758);
  EXPECT_EQ(hostrandom::Draw(), 10113);
}

TEST(HostRandom, CoversTheWholeRangeAndNothingElse) {
  hostrandom::Seed(7);
  // Each bound starts at the opposite extreme, so only real draws can bring it to its expected
  // end.
  int low = hostrandom::kMax, high = 0;
  for (int i = 0; i < 1 << 20; ++i) {
    const int r = hostrandom::Draw();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, hostrandom::kMax);
    low = std::min(low, r);
    high = std::max(high, r);
  }
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, hostrandom::kMax);
}

TEST(HostRandom, ScriptReplacesTheGeneratorWithoutAdvancingIt) {
  hostrandom::Seed(1);
  {
    DrawScript script({0, 32767}, {5});
    EXPECT_EQ(hostrandom::Draw(), 0);
    EXPECT_EQ(hostrandom::Draw(), 32767);
    EXPECT_EQ(hostrandom::Draw(), 5);
    EXPECT_EQ(script.consumed(), 3u);
  }
  // A scripted draw that advanced the generator would make this 5758 or later.
  EXPECT_EQ(hostrandom::Draw(), 16838);
}

}  // namespace
