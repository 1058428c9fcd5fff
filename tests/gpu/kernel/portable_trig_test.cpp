// The portable sine and cosine at the inputs the exhaustive check does not
// reach or that stress the reduction most. Expected values: the C library's
// double sin and cos rounded to float, which lie within 1 ulp.
#include "gpu/kernel/PortableTrig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Distance in floats; both zeros are one point.
long long UlpsBetween(float a, float b) {
  const auto ordinal = [](float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    const long long magnitude = u & 0x7fffffffu;
    return (u >> 31) ? -magnitude : magnitude;
  };
  return std::llabs(ordinal(a) - ordinal(b));
}

TEST(PortableTrig, NaNAndInfinitiesGiveNaN) {
  for (const float x : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(x);
    EXPECT_TRUE(std::isnan(PortableSinf(x)));
    EXPECT_TRUE(std::isnan(PortableCosf(x)));
  }
}

TEST(PortableTrig, ZerosAndSubnormalsKeepTheirSign) {
  for (const float x : {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -1e-40f, 0x1p-13f}) {
    SCOPED_TRACE(x);
    const float s = PortableSinf(x);
    EXPECT_EQ(s, x);
    EXPECT_EQ(std::signbit(s), std::signbit(x));
    EXPECT_EQ(PortableCosf(x), 1.0f);
  }
}

// The floats nearest to multiples of pi/2, where the reduction cancels most,
// and the ends of the checked range.
TEST(PortableTrig, NearMultiplesOfHalfPiAndAtTheRangeEnds) {
  const double kHalfPi = 1.5707963267948966;
  for (int k = -4; k <= 4; ++k) {
    const float nearest = static_cast<float>(k * kHalfPi);
    for (const float x : {std::nextafter(nearest, -10.0f), nearest, std::nextafter(nearest, 10.0f)}) {
      SCOPED_TRACE(testing::Message() << "k " << k << ", x " << x);
      EXPECT_LE(UlpsBetween(PortableSinf(x), static_cast<float>(std::sin(double{x}))), 1);
      EXPECT_LE(UlpsBetween(PortableCosf(x), static_cast<float>(std::cos(double{x}))), 1);
    }
  }
}

}  // namespace
