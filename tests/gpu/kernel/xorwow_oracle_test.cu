// The simulated device's generator against the device library itself: the library's
// device functions are compiled for the host here, so both run side by side.
#define QUALIFIERS static __forceinline__ __host__ __device__
#include <curand_kernel.h>
#include <gtest/gtest.h>

#include <array>
#include <ctime>

#include "gpu/kernel/Xorwow.h"

namespace {

template <typename S>
std::array<unsigned int, 6> Words(const S& s) {
  return {s.d, s.v[0], s.v[1], s.v[2], s.v[3], s.v[4]};
}

TEST(XorwowOracle, MatchesTheDeviceLibraryForEverySeedSubsequenceAndOffset) {
  // The program seeds from the low 32 bits of the calendar time.
  const unsigned long long now = static_cast<unsigned int>(std::time(nullptr));
  const unsigned long long seeds[] = {0, 1, 1234, 0xFFFFFFFFULL, (1ULL << 32) + 5, now};
  const unsigned long long subsequences[] = {0, 1, 2, 79, 1023, 65535};
  const unsigned long long offsets[] = {0, 1, 1000, (1ULL << 33) + 7};
  for (unsigned long long seed : seeds) {
    for (unsigned long long subsequence : subsequences) {
      for (unsigned long long offset : offsets) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", subsequence " << subsequence
                                        << ", offset " << offset);
        curandState expected;
        curand_init(seed, subsequence, offset, &expected);
        xorwow::State actual;
        xorwow::Init(seed, subsequence, offset, &actual);
        ASSERT_EQ(Words(actual), Words(expected)) << "d, v0 ... v4";
        for (int i = 0; i < 16; ++i) {
          ASSERT_EQ(xorwow::Next(&actual), curand(&expected)) << "draw " << i;
        }
      }
    }
  }
}

}  // namespace
