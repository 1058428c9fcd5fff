#include "calibration/ReprojectionError.h"

#include <cmath>
#include <iterator>

#include "calibration/Kalibrace.h"

namespace {

// One body for every variant, inlined into each so that it is compiled for
// that variant's instructions. The camera is set up in a local copy, so that
// the projection's products are formed from the sines and cosines in
// registers rather than read back from the fields just written (wide loads of
// narrow stores stall the processor). Flat arrays leave nothing in the point
// loop but loads and arithmetic, which the compiler vectorises across points
// while it keeps the additions to the sum in order.
[[gnu::always_inline]] inline double Error(const double* v, Kamera& kamera, const ObservedPoints& points) {
  Kamera camera = kamera;
  Kalibrace::SetCamera(camera, v);
  kamera = camera;
  const Projection view(camera);
  const double* x = points.x.data();
  const double* y = points.y.data();
  const double* z = points.z.data();
  const double* column = points.column.data();
  const double* row = points.row.data();
  const int n = points.Count();
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double zc = view.Depth(x[i], y[i], z[i]);
    const double du = column[i] - view.Column(x[i], y[i], z[i], zc);
    const double dv = row[i] - view.Row(x[i], y[i], z[i], zc);
    sum = (du * du + dv * dv) + sum;
  }
  return std::sqrt(sum);
}

bool Always() { return true; }
double Baseline(const double* v, Kamera& camera, const ObservedPoints& points) { return Error(v, camera, points); }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
bool HasAvx() { return __builtin_cpu_supports("avx"); }
bool HasAvx512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"); }
__attribute__((target("avx"))) double Avx(const double* v, Kamera& camera, const ObservedPoints& points) {
  return Error(v, camera, points);
}
// Four points per instruction here as well: eight would double the latency of
// every division, which a problem of a few points waits for. What AVX-512 adds
// is twice the registers for them (AVX512VL), which hold all the coefficients.
// (Clang prefers 256-bit vectors by default and takes no such option here.)
#ifdef __clang__
#define CALIBENCH_AVX512 "avx512f,avx512vl"
#else
#define CALIBENCH_AVX512 "avx512f,avx512vl,prefer-vector-width=256"
#endif
__attribute__((target(CALIBENCH_AVX512))) double Avx512(const double* v, Kamera& camera, const ObservedPoints& points) {
  return Error(v, camera, points);
}

const ReprojectionVariant kVariants[] = {
    {"sse2", Always, Baseline},
    {"avx", HasAvx, Avx},
    {"avx512", HasAvx512, Avx512},
};
#else
const ReprojectionVariant kVariants[] = {{"baseline", Always, Baseline}};
#endif

}  // namespace

ReprojectionVariants CompiledReprojectionVariants() { return {std::begin(kVariants), std::end(kVariants)}; }

const ReprojectionVariant& SelectedReprojectionVariant() {
  static const ReprojectionVariant& selected = []() -> const ReprojectionVariant& {
    const ReprojectionVariant* widest = std::begin(kVariants);
    for (const ReprojectionVariant& v : kVariants)
      if (v.supported()) widest = &v;
    return *widest;
  }();
  return selected;
}
