// The portable sine and cosine at the inputs the exhaustive check does not
// reach or that stress the reduction most. Expected values: the C library's
// double sin and cos rounded to float, which lie within 1 ulp.
#include "gpu/kernel/PortableTrig.h"
#include "tests/gpu/kernel/PortableTrigSample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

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

using portable_trig::Bits;
using portable_trig::FromBits;

std::vector<const portable_trig::HostVariant*> SupportedHostVariants() {
  std::vector<const portable_trig::HostVariant*> supported;
  const portable_trig::HostVariants all = portable_trig::CompiledHostVariants();
  for (const portable_trig::HostVariant* v = all.begin; v != all.end; ++v)
    if (v->supported()) supported.push_back(v);
  return supported;
}

// Every NaN and both infinities give the one quiet NaN, in every host build:
// signs and payloads of NaN operands would otherwise propagate differently.
TEST(PortableTrig, NaNsAndInfinitiesGiveTheOneNaN) {
  const std::uint32_t inputs[] = {0x7fc00000u, 0xffc00000u, 0x7f800001u, 0xff800001u, 0x7fffffffu,
                                  0xffffffffu, 0x7fa5a5a5u, 0x7f800000u, 0xff800000u};
  for (const portable_trig::HostVariant* v : SupportedHostVariants()) {
    for (const std::uint32_t bits : inputs) {
      SCOPED_TRACE(testing::Message() << v->name << ", input bits 0x" << std::hex << bits);
      EXPECT_EQ(Bits(v->sin(FromBits(bits))), portable_trig::kNaNBits);
      EXPECT_EQ(Bits(v->cos(FromBits(bits))), portable_trig::kNaNBits);
    }
  }
  EXPECT_EQ(Bits(PortableSinf(-std::numeric_limits<float>::infinity())), portable_trig::kNaNBits);
  EXPECT_EQ(Bits(PortableCosf(std::numeric_limits<float>::quiet_NaN())), portable_trig::kNaNBits);
}

// Every host build gives the bits of the one that calls the C library's fmaf,
// on the sample of bit patterns (huge values of both signs included), and the
// host runs the widest that the processor supports.
TEST(PortableTrig, EveryHostBuildGivesTheSameBits) {
  const std::vector<const portable_trig::HostVariant*> supported = SupportedHostVariants();
  ASSERT_FALSE(supported.empty());
  EXPECT_EQ(portable_trig::hostVariant, supported.back());
  EXPECT_STREQ(supported.front()->name, "fmaf");
  const std::vector<std::uint64_t> library = portable_trig_sample::Digests();
  for (const portable_trig::HostVariant* v : supported) {
    SCOPED_TRACE(v->name);
    EXPECT_EQ(portable_trig_sample::Digests(v->sin, v->cos), library);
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
