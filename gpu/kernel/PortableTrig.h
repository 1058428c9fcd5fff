// Single-precision sine and cosine that give the same bits wherever IEEE 754
// single precision is implemented: on a CUDA device (compiled with --fmad=false)
// and on the host (contraction off). Every step is an addition, multiplication
// or fused multiply-add of floats, rounded to nearest; fmaf is exact in the C
// library also without a hardware FMA.
//
// Within 1 ulp of the correctly rounded result for every float x with
// |x| <= fl(2 pi), checked exhaustively by tests/gpu/kernel/portable_trig_check; outside
// that range the results are not checked and the portable mode is not offered.
// A NaN or infinite x gives one NaN (kNaNBits), whatever its sign and payload: how
// a NaN operand propagates through a fused multiply-add differs between the
// C library's fmaf and the instruction, and the results must not.
//
// The host runs a build with the processor's fused multiply-add instruction
// where it has one (PortableTrig.cpp), with the same bits as the build that
// calls the C library's fmaf.
//
// Method: Cody-Waite reduction x = k pi/2 + r with pi/2 split in three floats,
// carrying r as hi + lo, then minimax polynomials in z = r^2 on |r| <= pi/4.
// The constants are printed by tools/trig_coefficients.py (a Remez exchange in
// 50-digit arithmetic, each coefficient rounded to float in turn and the higher
// ones refitted); the comments give the relative error that it reports.
#pragma once

#include <cmath>
#include <cstring>

#include "gpu/kernel/Device.h"

namespace portable_trig {

// pi/2 = kPiOver2Hi + kPiOver2Mid + kPiOver2Lo + 2^-73.2
constexpr float kTwoOverPi = 0x1.45f306p-1f;
constexpr float kPiOver2Hi = 0x1.921fb6p0f;
constexpr float kPiOver2Mid = -0x1.777a60p-25f;
constexpr float kPiOver2Lo = 0x1.84698ap-48f;
// Sin: max relative error 2^-32.52 with these float coefficients
constexpr float kSin1 = -0x1.555556p-3f;
constexpr float kSin2 = 0x1.111174p-7f;
constexpr float kSin3 = -0x1.a05954p-13f;
constexpr float kSin4 = 0x1.7c2c4ep-19f;
// Cos: max relative error 2^-32.99 with these float coefficients
constexpr float kCos1 = 0x1.55554ap-5f;
constexpr float kCos2 = -0x1.6c0c28p-10f;
constexpr float kCos3 = 0x1.99e80cp-16f;

CALIBENCH_HOST_DEVICE inline unsigned Bits(float f) {
#ifdef __CUDA_ARCH__
  return __float_as_uint(f);
#else
  unsigned u;
  std::memcpy(&u, &f, sizeof u);
  return u;
#endif
}

CALIBENCH_HOST_DEVICE inline float FromBits(unsigned u) {
#ifdef __CUDA_ARCH__
  return __uint_as_float(u);
#else
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
#endif
}

// The quiet NaN with the sign bit clear and no payload.
constexpr unsigned kNaNBits = 0x7fc00000u;

// The largest finite float.
constexpr float kLargest = 0x1.fffffep127f;

// x - k pi/2 = hi + lo with |hi| <= pi/4 (a few parts in 2^24 more at the
// quadrant edges) and k mod 4.
struct Reduced {
  float hi, lo;
  unsigned quadrant;
};

CALIBENCH_HOST_DEVICE inline Reduced Reduce(float x) {
  // Adding 1.5 * 2^23 rounds x 2/pi to the nearest integer k, which then sits in
  // the low bits of the sum (for |k| < 2^22): no float-to-int conversion, so no
  // undefined value for NaN or huge x.
  constexpr float kShift = 0x1.8p23f;
  const float shifted = fmaf(x, kTwoOverPi, kShift);
  const float k = shifted - kShift;
  // Exact: for k != 0 (|x| > pi/4) both terms are multiples of 2^-24 and the
  // difference is below 1, so it fits a float's 24 bits.
  const float r = fmaf(-k, kPiOver2Hi, x);
  // k kPiOver2Mid is exact for |k| <= 7; r - that product as hi + e exactly (2Sum).
  const float p = k * kPiOver2Mid;
  const float hi = r - p;
  const float b = hi - r;
  const float e = (r - (hi - b)) + (-p - b);
  return {hi, fmaf(-k, kPiOver2Lo, e), Bits(shifted) & 3u};
}

// sin(hi + lo) for |hi| <= pi/4, |lo| <= ulp(hi): hi + hi z p + lo cos(hi),
// with cos(hi) ~ 1 - z/2 (dropping the z/2 would cost up to 0.15 ulp).
CALIBENCH_HOST_DEVICE inline float SinPolynomial(float hi, float lo) {
  const float z = hi * hi;
  const float p = fmaf(fmaf(fmaf(kSin4, z, kSin3), z, kSin2), z, kSin1);
  return hi + fmaf(hi * z, p, fmaf(-0.5f * z, lo, lo));
}

// cos(hi + lo) for |hi| <= pi/4, |lo| <= ulp(hi): w = 1 - z/2 rounded, then
// the small rest in one sum: the rounding error of w, z^2 p, and the share of
// the low parts, -(zl/2 + hi lo), where z + zl = hi^2. Forming 1 + z (z p - 1/2)
// instead would add the rounding of z (z p - 1/2), up to a quarter ulp.
CALIBENCH_HOST_DEVICE inline float CosPolynomial(float hi, float lo) {
  const float z = hi * hi;
  const float zl = fmaf(hi, hi, -z);
  const float p = fmaf(fmaf(kCos3, z, kCos2), z, kCos1);
  const float h = 0.5f * z;
  const float w = 1.0f - h;
  const float rest = ((1.0f - w) - h) - fmaf(0.5f, zl, hi * lo);  // the first difference is exact
  return w + fmaf(z * z, p, rest);
}

// Below 2^-12, x - x^3/6 rounds to x and 1 - x^2/2 to 1: returned as such, the
// polynomials would round the same way but pass through subnormal numbers,
// which are slow on the host.
constexpr float kTiny = 0x1p-12f;

}  // namespace portable_trig

CALIBENCH_HOST_DEVICE inline float PortableSinf(float x) {
  using namespace portable_trig;
  if (fabsf(x) < kTiny) return x;
  if (!(fabsf(x) <= kLargest)) return FromBits(kNaNBits);
  const Reduced r = Reduce(x);
  const float s = (r.quadrant & 1u) ? CosPolynomial(r.hi, r.lo) : SinPolynomial(r.hi, r.lo);
  return (r.quadrant & 2u) ? -s : s;
}

CALIBENCH_HOST_DEVICE inline float PortableCosf(float x) {
  using namespace portable_trig;
  if (fabsf(x) < kTiny) return 1.0f;
  if (!(fabsf(x) <= kLargest)) return FromBits(kNaNBits);
  const Reduced r = Reduce(x);
  const float c = (r.quadrant & 1u) ? SinPolynomial(r.hi, r.lo) : CosPolynomial(r.hi, r.lo);
  return ((r.quadrant + 1u) & 2u) ? -c : c;
}

// The same method in double precision, for the objective of the exact mode:
// pi/2 in three doubles, the polynomials of degree 13 (sine) and 14 (cosine),
// fma, which rounds once in the C library as in the instruction. Within
// 1 ulp for |x| <= 2 pi (tests/gpu/kernel/portable_trig_test measures it against
// the long double sine and cosine).
namespace portable_trig::in_double {

// pi/2 = kPiOver2Hi + kPiOver2Mid + kPiOver2Lo + 2^-159.9
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kPiOver2Hi = 0x1.921fb54442d18p0;
constexpr double kPiOver2Mid = 0x1.1a62633145c08p-54;
constexpr double kPiOver2Lo = -0x1.1f1976b7ed8fcp-106;
// Sin: max relative error 2^-57.89 with these double coefficients
constexpr double kSin1 = -0x1.5555555555548p-3;
constexpr double kSin2 = 0x1.111111110f730p-7;
constexpr double kSin3 = -0x1.a01a019be9215p-13;
constexpr double kSin4 = 0x1.71de35552b247p-19;
constexpr double kSin5 = -0x1.ae5e4b83b65d2p-26;
constexpr double kSin6 = 0x1.5d8b5584a95b9p-33;
// Cos: max relative error 2^-63.94 with these double coefficients
constexpr double kCos1 = 0x1.555555555554bp-5;
constexpr double kCos2 = -0x1.6c16c16c15015p-10;
constexpr double kCos3 = 0x1.a01a019c8f25ap-16;
constexpr double kCos4 = -0x1.27e4f7f191df0p-22;
constexpr double kCos5 = 0x1.1ee9dbcf97ccap-29;
constexpr double kCos6 = -0x1.8fa684f20aa8bp-37;

constexpr double kLargest = 0x1.fffffffffffffp1023;
constexpr double kTiny = 0x1p-26;

CALIBENCH_HOST_DEVICE inline double NaN() {
#ifdef __CUDA_ARCH__
  return __longlong_as_double(0x7ff8000000000000LL);
#else
  const unsigned long long u = 0x7ff8000000000000ull;
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
#endif
}

CALIBENCH_HOST_DEVICE inline unsigned LowBits(double d) {
#ifdef __CUDA_ARCH__
  return static_cast<unsigned>(__double_as_longlong(d));
#else
  unsigned long long u;
  std::memcpy(&u, &d, sizeof u);
  return static_cast<unsigned>(u);
#endif
}

struct Reduced {
  double hi, lo;
  unsigned quadrant;
};

// As the float Reduce: k from the shifted sum, the first step exact, the
// second as hi + e exactly (2Sum), the third folded into lo.
CALIBENCH_HOST_DEVICE inline Reduced Reduce(double x) {
  constexpr double kShift = 0x1.8p52;
  const double shifted = fma(x, kTwoOverPi, kShift);
  const double k = shifted - kShift;
  const double r = fma(-k, kPiOver2Hi, x);
  const double p = k * kPiOver2Mid;
  const double hi = r - p;
  const double b = hi - r;
  const double e = (r - (hi - b)) + (-p - b);
  return {hi, fma(-k, kPiOver2Lo, e), LowBits(shifted) & 3u};
}

CALIBENCH_HOST_DEVICE inline double SinPolynomial(double hi, double lo) {
  const double z = hi * hi;
  const double p = fma(fma(fma(fma(fma(kSin6, z, kSin5), z, kSin4), z, kSin3), z, kSin2), z, kSin1);
  return hi + fma(hi * z, p, fma(-0.5 * z, lo, lo));
}

CALIBENCH_HOST_DEVICE inline double CosPolynomial(double hi, double lo) {
  const double z = hi * hi;
  const double zl = fma(hi, hi, -z);
  const double p = fma(fma(fma(fma(fma(kCos6, z, kCos5), z, kCos4), z, kCos3), z, kCos2), z, kCos1);
  const double h = 0.5 * z;
  const double w = 1.0 - h;
  const double rest = ((1.0 - w) - h) - fma(0.5, zl, hi * lo);
  return w + fma(z * z, p, rest);
}

}  // namespace portable_trig::in_double

CALIBENCH_HOST_DEVICE inline double PortableSin(double x) {
  using namespace portable_trig::in_double;
  if (fabs(x) < kTiny) return x;
  if (!(fabs(x) <= kLargest)) return NaN();
  const Reduced r = Reduce(x);
  const double s = (r.quadrant & 1u) ? CosPolynomial(r.hi, r.lo) : SinPolynomial(r.hi, r.lo);
  return (r.quadrant & 2u) ? -s : s;
}

CALIBENCH_HOST_DEVICE inline double PortableCos(double x) {
  using namespace portable_trig::in_double;
  if (fabs(x) < kTiny) return 1.0;
  if (!(fabs(x) <= kLargest)) return NaN();
  const Reduced r = Reduce(x);
  const double c = (r.quadrant & 1u) ? SinPolynomial(r.hi, r.lo) : CosPolynomial(r.hi, r.lo);
  return ((r.quadrant + 1u) & 2u) ? -c : c;
}

#ifndef __CUDACC__
namespace portable_trig {

// A host build of the portable sine and cosine.
struct HostVariant {
  const char* name;  // "fmaf" (the C library's), "fma" (the instruction)
  bool (*supported)();  // whether this processor runs it
  float (*sin)(float);
  float (*cos)(float);
  double (*sinDouble)(double);
  double (*cosDouble)(double);
};

struct HostVariants {
  const HostVariant* begin;
  const HostVariant* end;
};
// Every compiled build, the C library's first (always supported).
HostVariants CompiledHostVariants();

// The build the host runs: the instruction's where the processor has it.
// The library's until static initialisation has chosen (the same bits either
// way), so that it is never unset.
extern const HostVariant* hostVariant;

}  // namespace portable_trig
#endif

// The portable sine and cosine, as the reproduction kernel's Trig: the argument
// narrowed to float, the result widened back, like SinF and CosF.
struct PortableTrig {
#ifdef __CUDACC__
  CALIBENCH_DEVICE static double Sin(double x) { return static_cast<double>(PortableSinf(static_cast<float>(x))); }
  CALIBENCH_DEVICE static double Cos(double x) { return static_cast<double>(PortableCosf(static_cast<float>(x))); }
#else
  static double Sin(double x) { return static_cast<double>(portable_trig::hostVariant->sin(static_cast<float>(x))); }
  static double Cos(double x) { return static_cast<double>(portable_trig::hostVariant->cos(static_cast<float>(x))); }
#endif
};

// The portable double-precision sine and cosine, as the exact objective's Trig.
struct PortableTrigDouble {
#ifdef __CUDACC__
  CALIBENCH_DEVICE static double Sin(double x) { return PortableSin(x); }
  CALIBENCH_DEVICE static double Cos(double x) { return PortableCos(x); }
#else
  static double Sin(double x) { return portable_trig::hostVariant->sinDouble(x); }
  static double Cos(double x) { return portable_trig::hostVariant->cosDouble(x); }
#endif
};
