// The portable sine and cosine at the inputs the exhaustive check does not
// reach or that stress the reduction most. Expected values: the C library's
// double sin and cos rounded to float, which lie within 1 ulp.
#include "gpu/kernel/PortableTrig.h"
#include "tests/gpu/kernel/PortableTrigSample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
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

std::uint64_t Bits64(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// The largest error of the double-precision pair that docs/device-arithmetic.md
// states, rounded up.
constexpr double kStatedDoubleUlps = 0.72;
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

// The double-precision pair against the long double sine and cosine (a 64-bit
// significand: 2^-11 ulp of a double of its own), in ulps of the double result
// to a thousandth: a random sample of [-2 pi, 2 pi], and the doubles around
// every multiple of pi/2 there, where the reduction cancels most.
struct UlpError {
  double largest = 0;
  double at = 0;
};

double DoubleUlpError(double got, long double exact) {
  const double rounded = static_cast<double>(exact);
  const double ulp = std::nextafter(std::fabs(rounded), INFINITY) - std::fabs(rounded);
  return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / ulp);
}

TEST(PortableTrigDouble, WithinOneUlpOfTheLongDoubleValues) {
  std::vector<double> xs;
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> within(-2 * M_PI, 2 * M_PI);
  for (int i = 0; i < 400000; ++i) xs.push_back(within(random));
  for (int k = -4; k <= 4; ++k) {
    double x = k * (M_PI / 2);
    for (int step = 0; step < 8; ++step) x = std::nextafter(x, -10.0);
    for (int step = 0; step < 17; ++step, x = std::nextafter(x, 10.0)) xs.push_back(x);
  }
  for (const double x : {0x1p-26, -0x1p-26, 0x1p-20, 1e-300, 2 * M_PI, -2 * M_PI}) xs.push_back(x);
  for (const portable_trig::HostVariant* v : SupportedHostVariants()) {
    SCOPED_TRACE(v->name);
    UlpError sin, cos;
    for (const double x : xs) {
      const double s = DoubleUlpError(v->sinDouble(x), sinl(x)), c = DoubleUlpError(v->cosDouble(x), cosl(x));
      if (s > sin.largest) sin = {s, x};
      if (c > cos.largest) cos = {c, x};
      ASSERT_EQ(Bits64(v->sinDouble(x)), Bits64(PortableSin(x))) << x << ": host builds differ";
      ASSERT_EQ(Bits64(v->cosDouble(x)), Bits64(PortableCos(x))) << x << ": host builds differ";
    }
    EXPECT_LT(sin.largest, 1.0) << "sin at " << sin.at;
    EXPECT_LT(cos.largest, 1.0) << "cos at " << cos.at;
    // The figures docs/device-arithmetic.md states, as measured by this sample.
    EXPECT_LT(sin.largest, kStatedDoubleUlps) << "sin at " << sin.at;
    EXPECT_LT(cos.largest, kStatedDoubleUlps) << "cos at " << cos.at;
    std::printf("%s: largest error sin %.3f ulp (at %a), cos %.3f ulp (at %a)\n", v->name, sin.largest, sin.at,
                cos.largest, cos.at);
  }
}

TEST(PortableTrigDouble, EdgesAsTheSinglePrecisionPair) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const double x : {inf, -inf, std::nan(""), -std::nan("")}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(Bits64(PortableSin(x)), 0x7ff8000000000000ull);
    EXPECT_EQ(Bits64(PortableCos(x)), 0x7ff8000000000000ull);
  }
  for (const double x : {0.0, -0.0, std::numeric_limits<double>::denorm_min(), -1e-310, 0x1p-27}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(Bits64(PortableSin(x)), Bits64(x)) << "the sign of a zero and tiny values kept";
    EXPECT_EQ(PortableCos(x), 1.0);
  }
  // Odd and even: what the symmetry of the reduction must give exactly.
  for (const double x : {0.3, 1.2, 2.9, 4.4, 6.0}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(PortableSin(-x), -PortableSin(x));
    EXPECT_EQ(PortableCos(-x), PortableCos(x));
  }
}

}  // namespace
