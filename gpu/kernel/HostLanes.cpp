#include "gpu/kernel/HostLanes.h"

#include <algorithm>
#include <iterator>

#include "calibration/VectorUnits.h"
#include "gpu/kernel/Kernels.h"

namespace {

// kHostLanes consecutive threads of a launch, from `first`: n of them real
// (the last group of a range may have fewer), each with its generator after
// the donor draws and its donor rows.
struct Group {
  unsigned first, n;
  curandState generator[kHostLanes];
  const double* donors[kHostLanes][3];
};

// The first part of ReprodukceKernel for the threads of a group: the
// generator and the three donors. The rows that the group's mutation and
// selection read and write are prefetched: they are used only after another
// group's objective.
inline void DrawGroup(Group& g, unsigned first, unsigned last, double** data, double** vysledek, int D, int NP,
                      curandState* state) {
  g.first = first;
  g.n = std::min(kHostLanes, last - first);
  for (unsigned l = 0; l < g.n; ++l) {
    const int id = static_cast<int>(first + l);
    // In registers while it draws, as in ReprodukceKernel.
    curandState generator = state[id];
    int X[3];
    body::DrawDonors(&generator, id, NP, X);
    g.generator[l] = generator;
    // Rows own whole cache lines (SimulatedDevice): of a donor the mutation
    // reads values 0 ... D - 1, of the parent and the trial all D + 1, the
    // trial's in a line that the other workers read as a donor's before.
    for (int k = 0; k < 3; ++k) {
      const double* row = data[X[k]];
      g.donors[l][k] = row;
      __builtin_prefetch(row);
      __builtin_prefetch(row + D - 1);
    }
    __builtin_prefetch(data[id]);
    __builtin_prefetch(data[id] + D);
    __builtin_prefetch(vysledek[id], 1);
    __builtin_prefetch(vysledek[id] + D, 1);
  }
}

// One body for every variant, inlined into each (flatten) so that it is
// compiled for that variant's instructions; what takes or returns lanes is
// always inlined (CALIBENCH_LANES_INLINE), whatever the compiler's choices.
template <class Trig>
[[gnu::always_inline]] inline void Reprodukce(unsigned begin, unsigned end, double** data, double** vysledek,
                                              double* horni_mez, double* spodni_mez, double* double_parametry,
                                              int* int_parametry, Bod* Body, curandState* state) {
  const int D = int_parametry[0];
  const int NP = int_parametry[1];
  // The spare threads of a launch of several blocks do nothing.
  const unsigned last = std::min(end, static_cast<unsigned>(std::max(NP, 0)));
  if (begin >= last) return;
  const double F = double_parametry[0];
  const double CR = double_parametry[1];
  using Objective = typename body::ObjectiveFor<Trig>::type;
  const Objective o = Objective::Of(Body, int_parametry, double_parametry);

  Group groups[2];
  DrawGroup(groups[0], begin, last, data, vysledek, D, NP, state);
  for (unsigned i = 0;; ++i) {
    Group& g = groups[i % 2];
    double* v[kHostLanes];
    const double* parent[kHostLanes];
    for (unsigned l = 0; l < g.n; ++l) {
      const unsigned t = g.first + l;
      v[l] = vysledek[t];
      parent[l] = data[t];
      curandState generator = g.generator[l];
      body::MakeTrial(&generator, g.donors[l][0], g.donors[l][1], g.donors[l][2], parent[l], v[l], horni_mez,
                      spodni_mez, F, CR, D);
      state[t] = generator;
    }
    const bool more = g.first + kHostLanes < last;
    if (more) DrawGroup(groups[(i + 1) % 2], g.first + kHostLanes, last, data, vysledek, D, NP, state);

    // The objective's camera vectors and rotations lane by lane; the lanes
    // past the group's threads repeat its last one.
    DoubleLanes w[8];
    body::RotationOf<DoubleLanes> r;
    for (unsigned l = 0; l < kHostLanes; ++l) {
      const double* trial = v[std::min(l, g.n - 1)];
      for (int j = 0; j < 8; ++j) w[j][l] = trial[j];
      const body::Rotation s = body::RotationFor<Trig>(trial);
      r.SinAlfa[l] = s.SinAlfa;
      r.CosAlfa[l] = s.CosAlfa;
      r.SinBeta[l] = s.SinBeta;
      r.CosBeta[l] = s.CosBeta;
      r.SinGama[l] = s.SinGama;
      r.CosGama[l] = s.CosGama;
    }
    const DoubleLanes sum = body::SquaredError(w, r, o, int_parametry[2]);
    for (unsigned l = 0; l < g.n; ++l) body::Select(v[l], parent[l], D, Objective::Sqrt(sum[l]));
    if (!more) return;
  }
}

template <class Trig>
using Range = void (*)(unsigned, unsigned, double**, double**, double*, double*, double*, int*, Bod*, curandState*);

bool Always() { return true; }

template <class Trig>
[[gnu::flatten]] void Baseline(unsigned begin, unsigned end, double** data, double** vysledek, double* horni_mez,
                               double* spodni_mez, double* double_parametry, int* int_parametry, Bod* Body,
                               curandState* state) {
  Reprodukce<Trig>(begin, end, data, vysledek, horni_mez, spodni_mez, double_parametry, int_parametry, Body, state);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
template <class Trig>
[[gnu::flatten]] __attribute__((target("avx"))) void Avx(unsigned begin, unsigned end, double** data,
                                                         double** vysledek, double* horni_mez, double* spodni_mez,
                                                         double* double_parametry, int* int_parametry, Bod* Body,
                                                         curandState* state) {
  Reprodukce<Trig>(begin, end, data, vysledek, horni_mez, spodni_mez, double_parametry, int_parametry, Body, state);
}
// AVX-512's twice the registers (AVX512VL) for the same four lanes.
template <class Trig>
[[gnu::flatten]] __attribute__((target(CALIBENCH_AVX512))) void Avx512(unsigned begin, unsigned end, double** data,
                                                                     double** vysledek, double* horni_mez,
                                                                     double* spodni_mez, double* double_parametry,
                                                                     int* int_parametry, Bod* Body,
                                                                     curandState* state) {
  Reprodukce<Trig>(begin, end, data, vysledek, horni_mez, spodni_mez, double_parametry, int_parametry, Body, state);
}

const HostLaneVariant kVariants[] = {{"sse2", Always}, {"avx", HasAvx}, {"avx512", HasAvx512}};
// By variant, in the order of kVariants.
template <class Trig>
constexpr Range<Trig> kRanges[] = {&Baseline<Trig>, &Avx<Trig>, &Avx512<Trig>};
#else
const HostLaneVariant kVariants[] = {{"baseline", Always}};
template <class Trig>
constexpr Range<Trig> kRanges[] = {&Baseline<Trig>};
#endif

const HostLaneVariant* selected = std::begin(kVariants);

[[maybe_unused]] const bool kChosen = [] {
  for (const HostLaneVariant& v : kVariants)
    if (v.supported()) selected = &v;
  return true;
}();

}  // namespace

HostLaneVariants CompiledHostLaneVariants() { return {std::begin(kVariants), std::end(kVariants)}; }

const HostLaneVariant& SelectedHostLaneVariant() { return *selected; }

template <class Trig>
void HostLaneReprodukce(const HostLaneVariant& variant, unsigned begin, unsigned end, double** data,
                        double** vysledek, double* horni_mez, double* spodni_mez, double* double_parametry,
                        int* int_parametry, Bod* Body, curandState* state) {
  kRanges<Trig>[&variant - kVariants](begin, end, data, vysledek, horni_mez, spodni_mez, double_parametry,
                                      int_parametry, Body, state);
}

template void HostLaneReprodukce<PlatformTrig>(const HostLaneVariant&, unsigned, unsigned, double**, double**,
                                               double*, double*, double*, int*, Bod*, curandState*);
template void HostLaneReprodukce<PortableTrig>(const HostLaneVariant&, unsigned, unsigned, double**, double**,
                                               double*, double*, double*, int*, Bod*, curandState*);
template void HostLaneReprodukce<PlatformTrigDouble>(const HostLaneVariant&, unsigned, unsigned, double**,
                                                     double**, double*, double*, double*, int*, Bod*, curandState*);
template void HostLaneReprodukce<PortableTrigDouble>(const HostLaneVariant&, unsigned, unsigned, double**,
                                                     double**, double*, double*, double*, int*, Bod*, curandState*);
