// Exhaustive accuracy check of PortableSinf and PortableCosf: every float x
// with |x| <= fl(2 pi) against its sine and cosine rounded to float.
//
// Below 2^-12 the correctly rounded values follow from bounds on sin x and
// cos x (RoundsLikeTiny). Elsewhere the reference is computed here in double
// precision, independently of the code under test (reduction by pi/2 in two
// doubles, Taylor series), to within 2^-50 relative: 2^-26 ulp of a float, so
// its rounding to float is the correct one except within that distance of a
// midpoint between two floats. There the long double sinl or cosl settles it.
// Every 256th float the reference is also compared with the C library's
// double sin and cos.
//
// The negative half is checked through the symmetries sin(-x) = -sin(x) and
// cos(-x) = cos(x), which the portable functions must meet exactly. Fails
// (exit 1) when a result is more than 1 ulp from the correctly rounded value,
// or its error exceeds the largest that docs/device-arithmetic.md states (0.715
// ulp for the sine, 0.716 for the cosine, to half a unit of their last digit):
// a sample's largest error is never above the whole range's.
//
// usage: portable_trig_check [--stride N] [--threads N]
//   --stride N   check every N-th float of the range only (default 1: all)
//   --threads N  worker threads (default: one per hardware thread)
#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gpu/kernel/PortableTrig.h"

namespace {

std::uint32_t BitsOf(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

float FloatOf(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Position of f on the line of floats, so that neighbours differ by one and
// both zeros are 0.
std::int64_t Ordinal(float f) {
  const std::uint32_t u = BitsOf(f);
  const std::int64_t magnitude = u & 0x7fffffffu;
  return (u >> 31) ? -magnitude : magnitude;
}

struct Tally {
  std::uint64_t checked = 0;
  std::uint64_t notCorrectlyRounded = 0;  // 1 ulp from the correctly rounded value
  std::uint64_t settledInLongDouble = 0;
  double maxUlpError = 0;                 // against the exact value, in ulps of the rounded one
  std::int64_t maxDistance = 0;           // in ulps from the correctly rounded value
  float worstX = 0;                       // where maxDistance first occurred
  bool symmetric = true;

  void Add(const Tally& t) {
    checked += t.checked;
    notCorrectlyRounded += t.notCorrectlyRounded;
    settledInLongDouble += t.settledInLongDouble;
    maxUlpError = std::max(maxUlpError, t.maxUlpError);
    if (t.maxDistance > maxDistance) {
      maxDistance = t.maxDistance;
      worstX = t.worstX;
    }
    symmetric = symmetric && t.symmetric;
  }
};

// 1 / the spacing of floats at |f|, from its exponent bits: no arithmetic on
// subnormal numbers (slow), and a power of two (so multiplying by it is exact).
double InverseUlp(float f) {
  const int exponent = std::max<int>((BitsOf(f) >> 23) & 0xff, 1);
  const std::uint64_t bits = static_cast<std::uint64_t>(150 - exponent + 1023) << 52;
  double inverse;
  std::memcpy(&inverse, &bits, sizeof inverse);
  return inverse;
}

struct Exact {
  double sin, cos;
};

// Taylor coefficients (-1)^n / (2n + 1)! of sin r / r and (-1)^n / (2n)! of
// cos r, n = 0 ... 8, in powers of r^2.
struct Taylor {
  std::array<double, 9> sin, cos;
};
constexpr Taylor kTaylor = [] {
  Taylor t{};
  double factorial = 1;  // exact up to 22!
  for (int i = 0; i <= 17; ++i) {
    if (i > 0) factorial *= i;
    const double term = (i / 2 % 2 ? -1 : 1) / factorial;
    if (i % 2) t.sin[i / 2] = term;
    else t.cos[i / 2] = term;
  }
  return t;
}();

// sin x and cos x within 2^-50 relative. pi/2 = kHi + kLo + 2^-87.9, kHi with
// 33 bits, so that k kHi and x - k kHi are exact; then the Taylor series on
// |r| <= pi/4, whose truncation error is below 2^-58.
inline __attribute__((always_inline)) Exact Reference(float xf) {
  constexpr double kHi = 0x1.921fb544p+0, kLo = 0x1.0b4611a626331p-34;
  const double x = xf;
  const double k = (x * 0x1.45f306dc9c883p-1 + 0x1.8p52) - 0x1.8p52;  // rounded to an integer
  const double r = (x - k * kHi) - k * kLo;
  const double z = r * r;
  double s = 0, c = 0;
  // Below 2^-12 three terms leave a truncation error below 2^-80.
  for (int n = std::fabs(r) < 0x1p-12 ? 2 : 8; n >= 0; --n) {
    s = s * z + kTaylor.sin[n];
    c = c * z + kTaylor.cos[n];
  }
  s *= r;
  switch (static_cast<int>(k) & 3) {
    case 0: return {s, c};
    case 1: return {c, -s};
    case 2: return {-s, -c};
    default: return {-c, s};
  }
}

// The correctly rounded float of a value known as `value` within 2^-26 ulp,
// settled by `precise` where that leaves the rounding open.
template <class Precise>
inline __attribute__((always_inline)) float CorrectlyRounded(double value, float x, Precise precise, Tally& tally) {
  const float rounded = static_cast<float>(value);
  if (rounded == 0) return rounded;
  const double offset = std::fabs(value - rounded) * InverseUlp(rounded);  // 0 ... 0.5
  if (0.5 - offset > 0x1p-24) return rounded;
  ++tally.settledInLongDouble;
  return static_cast<float>(precise(static_cast<long double>(x)));
}

inline __attribute__((always_inline)) void Score(float result, double exact, float rounded, float x, Tally& t) {
  ++t.checked;
  const std::int64_t distance = std::llabs(Ordinal(result) - Ordinal(rounded));
  if (distance > 0) ++t.notCorrectlyRounded;
  if (distance > t.maxDistance) {
    t.maxDistance = distance;
    t.worstX = x;
  }
  if (rounded != 0) t.maxUlpError = std::max(t.maxUlpError, std::fabs(result - exact) * InverseUlp(rounded));
}

struct Range {
  std::uint32_t last;  // bit pattern of the largest positive float checked
  std::uint32_t stride;
};

// Whether sin x rounds to x and cos x to 1, which holds for the 90 % of the
// floats below 2^-12 and spares them the reference: 0 < x - sin x < x^3/6 and
// 0 < 1 - cos x < x^2/2 < 2^-25 (half the spacing of floats below 1), so both
// round so when x^3/6 is below half the spacing of floats below x.
inline __attribute__((always_inline)) bool RoundsLikeTiny(float x) {
  if (!(x > 0 && x < 0x1p-12f)) return false;
  const double d = x;
  return d * d * d / 6 < 0.5 / InverseUlp(FloatOf(BitsOf(x) - 1));
}

// The C library's value, as a check of the reference.
bool Agrees(double reference, double library) {
  return std::fabs(reference - library) <= 0x1p-50 * std::fabs(library);
}

// Inlined into both entry points below, so that the portable functions' fmaf
// becomes the hardware instruction where the CPU has one: the same results,
// since fmaf is exact either way, several times faster than the library call.
inline __attribute__((always_inline)) void CheckChunks(const Range& range, std::atomic<std::uint64_t>& next,
                                                       Tally& sin, Tally& cos, bool& referenceAgrees) {
  constexpr std::uint64_t kChunk = 1u << 16;
  const std::uint64_t count = range.last / range.stride + 1;
  for (;;) {
    const std::uint64_t first = next.fetch_add(kChunk);
    if (first >= count) return;
    const std::uint64_t end = std::min(first + kChunk, count);
    // Tallies of the chunk in locals, which the compiler can keep in registers.
    Tally chunkSin, chunkCos;
    for (std::uint64_t i = first; i < end; ++i) {
      const float x = FloatOf(static_cast<std::uint32_t>(i * range.stride));
      const float s = PortableSinf(x), c = PortableCosf(x);
      if (PortableSinf(-x) != -s) chunkSin.symmetric = false;
      if (PortableCosf(-x) != c) chunkCos.symmetric = false;
      if (RoundsLikeTiny(x)) {
        const double d = x;
        Score(s, d - d * d * d / 6, x, x, chunkSin);
        Score(c, 1 - d * d / 2, 1.0f, x, chunkCos);
        continue;
      }
      const Exact e = Reference(x);
      if (i % 256 == 0 && !(Agrees(e.sin, std::sin(double{x})) && Agrees(e.cos, std::cos(double{x}))))
        referenceAgrees = false;
      Score(s, e.sin, CorrectlyRounded(e.sin, x, [](long double v) { return sinl(v); }, chunkSin), x, chunkSin);
      Score(c, e.cos, CorrectlyRounded(e.cos, x, [](long double v) { return cosl(v); }, chunkCos), x, chunkCos);
    }
    sin.Add(chunkSin);
    cos.Add(chunkCos);
  }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("fma"))) void CheckWithFma(const Range& range, std::atomic<std::uint64_t>& next, Tally& sin,
                                                 Tally& cos, bool& referenceAgrees) {
  CheckChunks(range, next, sin, cos, referenceAgrees);
}
#endif

void Check(const Range& range, std::atomic<std::uint64_t>& next, Tally& sin, Tally& cos, bool& referenceAgrees) {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("fma")) return CheckWithFma(range, next, sin, cos, referenceAgrees);
#endif
  CheckChunks(range, next, sin, cos, referenceAgrees);
}

void Print(const char* name, const Tally& t) {
  std::printf("%s: %" PRIu64 " floats of each sign, max error %.3f ulp, %" PRIu64
              " (%.4f %%) 1 ulp from the correctly rounded value, at most %" PRId64
              " ulp from it (first at x = %a); %" PRIu64 " near-midpoint cases settled in long double; %s\n",
              name, t.checked, t.maxUlpError, t.notCorrectlyRounded, 100.0 * t.notCorrectlyRounded / t.checked,
              t.maxDistance, t.worstX, t.settledInLongDouble,
              t.symmetric ? "symmetric" : "NOT SYMMETRIC");
}

bool ParseCount(const char* text, unsigned& value) {
  char* end;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v < 1 || v > 1u << 20) return false;
  value = static_cast<unsigned>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned stride = 1, threads = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if ((option == "--stride" || option == "--threads") && i + 1 < argc &&
        ParseCount(argv[i + 1], option == "--stride" ? stride : threads)) {
      ++i;
      continue;
    }
    std::fprintf(stderr, "usage: portable_trig_check [--stride N] [--threads N]   (N in 1 ... 1048576)\n");
    return 2;
  }

  const Range range{BitsOf(static_cast<float>(2 * M_PI)), stride};
  std::atomic<std::uint64_t> next{0};
  std::vector<Tally> sin(threads), cos(threads);
  std::vector<char> agrees(threads, 1);
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < threads; ++w)
    workers.emplace_back([&, w] {
      bool a = true;
      Check(range, next, sin[w], cos[w], a);
      agrees[w] = a;
    });
  for (std::thread& w : workers) w.join();

  Tally sinTotal, cosTotal;
  for (unsigned w = 0; w < threads; ++w) {
    sinTotal.Add(sin[w]);
    cosTotal.Add(cos[w]);
  }
  std::printf("|x| <= %a, every %u. float\n", FloatOf(range.last), stride);
  Print("sin", sinTotal);
  Print("cos", cosTotal);
  const bool referenceAgrees = std::all_of(agrees.begin(), agrees.end(), [](char a) { return a != 0; });
  if (!referenceAgrees) std::printf("the reference differs from the C library's sin or cos by more than 2^-50\n");
  constexpr double kStatedSin = 0.715, kStatedCos = 0.716, kLastDigit = 0.0005;
  const bool asStated = sinTotal.maxUlpError <= kStatedSin + kLastDigit && cosTotal.maxUlpError <= kStatedCos + kLastDigit;
  if (!asStated) std::printf("a largest error above the stated %.3f ulp (sin) or %.3f ulp (cos)\n", kStatedSin, kStatedCos);
  const bool ok = referenceAgrees && asStated && sinTotal.maxDistance <= 1 && cosTotal.maxDistance <= 1 &&
                  sinTotal.symmetric && cosTotal.symmetric;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
