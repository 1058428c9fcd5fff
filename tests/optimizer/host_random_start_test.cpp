// The host generator's starting state, seen from a fresh process: this file
// holds one test and nothing draws before it, so the values are the very first
// draws of the process. (host_random_test reseeds and cannot see the start.)
#include <gtest/gtest.h>

#include "optimizer/HostRandom.h"

namespace {

TEST(HostRandomStart, AFreshProcessDrawsFromStateOne) {
  // The example generator from state 1: next = next * 1103515245 + 12345 (mod
  // 2^32), result bits 16 ... 30. From state 0 the first draw would be 0.
  EXPECT_EQ(hostrandom::Draw(), 16838);
  EXPECT_EQ(hostrandom::Draw(), 5758);
  EXPECT_EQ(hostrandom::Draw(), 10113);
}

}  // namespace
