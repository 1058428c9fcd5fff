#include "calibration/ReprojectionError.h"

#include <cmath>
#include <iterator>

#include "calibration/VectorUnits.h"

namespace {

// One body for every variant, inlined into each so that it is compiled for
// that variant's instructions. Flat arrays leave nothing in the point loop but
// loads and arithmetic, which the compiler vectorises across points while it
// keeps the additions to the sum in order.
[[gnu::always_inline]] inline double Error(const double* v, Kamera& kamera, const Teleso& body) {
  const ObservedPoints& points = body.Observed();
  SetCamera(kamera, v);
  const Projection view(kamera);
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
double Baseline(const double* v, Kamera& camera, const Teleso& body) { return Error(v, camera, body); }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx"))) double Avx(const double* v, Kamera& camera, const Teleso& body) {
  return Error(v, camera, body);
}
// Four points per instruction here as well: eight would double the latency of
// every division, which a problem of a few points waits for. What AVX-512 adds
// is twice the registers for them (AVX512VL), which hold all the coefficients.
__attribute__((target(CALIBENCH_AVX512))) double Avx512(const double* v, Kamera& camera, const Teleso& body) {
  return Error(v, camera, body);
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

const ReprojectionVariant* reprojection_detail::selected = std::begin(kVariants);

namespace {

[[maybe_unused]] const bool kChosen = [] {
  for (const ReprojectionVariant& v : kVariants)
    if (v.supported()) reprojection_detail::selected = &v;
  return true;
}();

}  // namespace
