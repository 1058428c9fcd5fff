// Per-thread bodies of the device kernels.
//
// Each body is a plain function of (thread index, the kernel's parameters in
// its launch order). The CUDA build's __global__ wrappers work out the index
// and call the body; the simulated device calls the same body for every index.
// Population rows hold D parameters followed by the objective value at index
// D; `data` and `vysledek` of a population are arrays of NP row pointers.
#pragma once

#include <cstring>

#include "calibration/Teleso.h"
#include "gpu/kernel/Device.h"
#include "gpu/kernel/DeviceRandom.h"
#include "gpu/kernel/PortableTrig.h"

// The host writes the row-pointer arrays the device reads: both sides must
// agree on the width of a pointer.
static_assert(sizeof(double*) == 8, "device pointer arrays hold 64-bit addresses");

namespace body {

// |v| of a draw read as a signed 32-bit value: 0 ... 2^31, without overflow at INT_MIN.
CALIBENCH_DEVICE inline long long Magnitude(unsigned int bits) {
  const long long v = static_cast<int>(bits);
  return v < 0 ? -v : v;
}

// Donor index before skipping the thread's own: (q (NP - 1) - 1) / 2^31 truncated
// toward zero, exact in 64-bit integers, so it lies in 0 ... NP - 2 for every q
// in 0 ... 2^31 (a single-precision quotient can reach NP - 1).
CALIBENCH_DEVICE inline int DonorIndex(long long q, int NP) {
  return static_cast<int>((q * (NP - 1) - 1) / 2147483648LL);
}

// The crossover variate q / 2^31, in single precision.
CALIBENCH_DEVICE inline double CrossoverVariate(long long q) {
  return DivF(static_cast<double>(q), 2147483648.0);
}

// A fresh value within [lower, upper] from a magnitude a in 0 ... 2^31.
CALIBENCH_DEVICE inline double Redraw(long long a, double lower, double upper) {
  return lower + DivF(static_cast<double>(a) * (upper - lower), 2147483648.0);
}

// Three distinct donors other than individual id, in three draws a try.
CALIBENCH_DEVICE inline void DrawDonors(curandState* generator, int id, int NP, int X[3]) {
  do {
    for (int k = 0; k < 3; ++k) {
      X[k] = DonorIndex(Magnitude(curand(generator) - 1u), NP);
      if (X[k] >= id) ++X[k];
    }
  } while (X[0] == X[1] || X[0] == X[2] || X[1] == X[2]);
}

// The benchmark's objective: the whole-pixel positions of the body's records,
// an integer image centre (int_parametry[3] and [4]), division and square root
// narrowed to float.
struct RoundedObjective {
  const Bod* Body;
  int cx, cy;
  CALIBENCH_DEVICE static RoundedObjective Of(const Bod* Body, const int* int_parametry, const double*) {
    return {Body, int_parametry[3], int_parametry[4]};
  }
  CALIBENCH_DEVICE double Column(int k) const { return Body[k].ZobrX; }
  CALIBENCH_DEVICE double Row(int k) const { return Body[k].ZobrY; }
  template <class V>
  CALIBENCH_LANES_INLINE CALIBENCH_DEVICE static V Div(V a, V b) {
    return DivF(a, b);
  }
  CALIBENCH_DEVICE static double Sqrt(double x) { return SqrtF(x); }
};

// The exact objective: the positions as measured, column and row of every
// point as doubles right after the body's records in the same buffer, the
// centre as given (double_parametry[2] and [3]), every operation in double
// precision. The records' whole pixels still say which points are observed.
struct ExactObjective {
  const Bod* Body;
  const double* measured;
  double cx, cy;
  CALIBENCH_DEVICE static ExactObjective Of(const Bod* Body, const int* int_parametry,
                                            const double* double_parametry) {
    return {Body, reinterpret_cast<const double*>(Body + int_parametry[2]), double_parametry[2],
            double_parametry[3]};
  }
  CALIBENCH_DEVICE double Column(int k) const { return measured[2 * k]; }
  CALIBENCH_DEVICE double Row(int k) const { return measured[2 * k + 1]; }
  template <class V>
  CALIBENCH_LANES_INLINE CALIBENCH_DEVICE static V Div(V a, V b) {
    return a / b;
  }
  CALIBENCH_DEVICE static double Sqrt(double x) { return sqrt(x); }
};

// The objective each Trig computes with: the single-precision sines and
// cosines the rounded objective, the double-precision ones the exact one.
template <class Trig>
struct ObjectiveFor {
  using type = RoundedObjective;
};
template <>
struct ObjectiveFor<PlatformTrigDouble> {
  using type = ExactObjective;
};
template <>
struct ObjectiveFor<PortableTrigDouble> {
  using type = ExactObjective;
};

// The sines and cosines of the camera's three angles (v[2], v[3], v[4]), as
// values of type V: a double, or on the host a vector of several device
// threads' values, one per lane (LaneVector.h).
template <class V>
struct RotationOf {
  V SinAlfa, CosAlfa, SinBeta, CosBeta, SinGama, CosGama;
};
using Rotation = RotationOf<double>;

template <class Trig>
CALIBENCH_DEVICE inline Rotation RotationFor(const double* v) {
  return {Trig::Sin(v[2]), Trig::Cos(v[2]), Trig::Sin(v[3]), Trig::Cos(v[3]), Trig::Sin(v[4]), Trig::Cos(v[4])};
}

// The squared reprojection error of one observed point (X, Y, Z), seen at
// image position (column, row), for the camera vector v (fx, fy, alfa, beta,
// gama, tx, ty, tz) with rotation r and image centre (cx, cy), with the
// division of Objective. V: as in RotationOf; every lane performs the
// operations of a double, in the same order.
template <class Objective, class V>
CALIBENCH_LANES_INLINE CALIBENCH_DEVICE inline V PointError(const V* v, const RotationOf<V>& r, double X, double Y,
                                                            double Z, double column, double row, double cx,
                                                            double cy) {
  const V Xc = X * r.CosBeta * r.CosGama + Y * (r.SinBeta * r.SinAlfa * r.CosGama - r.CosAlfa * r.SinGama) +
               Z * (r.SinBeta * r.CosAlfa * r.CosGama + r.SinAlfa * r.SinGama);
  const V Yc = X * r.CosBeta * r.SinGama + Y * (r.SinBeta * r.SinAlfa * r.SinGama + r.CosAlfa * r.CosGama) +
               Z * (r.SinBeta * r.CosAlfa * r.SinGama - r.SinAlfa * r.CosGama);
  const V Zc = -X * r.SinBeta + Y * r.SinAlfa * r.CosBeta + Z * r.CosAlfa * r.CosBeta;
  const V x = cx + Objective::Div(v[0] * (v[5] + Xc), v[7] + Zc);
  const V y = cy + Objective::Div(v[1] * (v[6] + Yc), v[7] + Zc);
  return (column - x) * (column - x) + (row - y) * (row - y);
}

CALIBENCH_DEVICE inline bool Observed(const Bod& P) { return P.ZobrX > 0 && P.ZobrY > 0; }

// The sum of PointError over the observed points of the body
// (o.Body[0 ... count - 1]), in point order.
template <class Objective, class V>
CALIBENCH_LANES_INLINE CALIBENCH_DEVICE inline V SquaredError(const V* v, const RotationOf<V>& r, const Objective& o,
                                                              int count) {
  V odchylka{};
  for (int k = 0; k < count; ++k) {
    const Bod& P = o.Body[k];
    if (!Observed(P)) continue;
    odchylka += PointError<Objective>(v, r, P.x, P.y, P.z, o.Column(k), o.Row(k), o.cx, o.cy);
  }
  return odchylka;
}

// Reprojection error of the camera vector v over the observed points of the
// body: the square root of their SquaredError.
// Trig: the sine and cosine (PlatformTrig, PortableTrig or their double twins).
template <class Trig, class Objective>
CALIBENCH_DEVICE inline double ReprojectionError(const double* v, const Objective& o, int count) {
  return Objective::Sqrt(SquaredError(v, RotationFor<Trig>(v), o, count));
}

// The benchmark's objective with an integer image centre.
template <class Trig = PlatformTrig>
CALIBENCH_DEVICE inline double ReprojectionError(const double* v, const Bod* Body, int count, int cx, int cy) {
  return ReprojectionError<Trig>(v, RoundedObjective{Body, cx, cy}, count);
}

// Mutation and binomial crossover with bound repair of individual parent
// into its trial v, from the donor rows a, b and c, with the crossover draws
// of generator; F and CR: the mutation scale and crossover rate.
CALIBENCH_DEVICE inline void MakeTrial(curandState* generator, const double* a, const double* b, const double* c,
                                       const double* parent, double* v, const double* horni_mez,
                                       const double* spodni_mez, double F, double CR, int D) {
  for (int k = 0; k < D; ++k) {
    if (CR > CrossoverVariate(Magnitude(curand(generator) - 1u))) {
      double x = c[k] + F * (a[k] - b[k]);
      if (x < spodni_mez[k] || x > horni_mez[k]) x = Redraw(Magnitude(curand(generator)), spodni_mez[k], horni_mez[k]);
      v[k] = x;
    } else {
      v[k] = parent[k];
    }
  }
}

// Greedy selection: the trial v with its error odchylka where it beats the
// parent, the parent's row otherwise.
CALIBENCH_DEVICE inline void Select(double* v, const double* parent, int D, double odchylka) {
  if (parent[D] > odchylka) {
    v[D] = odchylka;
  } else {
    for (int k = 0; k <= D; ++k) v[k] = parent[k];
  }
}

// One generation for individual t: three donors, mutation and binomial
// crossover with bound repair into row t of vysledek, the trial's reprojection
// error (the objective of Trig: ObjectiveFor), and greedy selection against the
// parent in data. Reads only the old population, writes only row t and
// state[t]. The simulated device runs it in vector lanes (HostLanes.h).
template <class Trig = PlatformTrig>
CALIBENCH_DEVICE inline void ReprodukceKernel(unsigned t, double** data, double** vysledek,
                                              double* horni_mez, double* spodni_mez,
                                              double* double_parametry, int* int_parametry,
                                              Bod* Body, curandState* state) {
  const int D = int_parametry[0];
  const int NP = int_parametry[1];
  const int id = static_cast<int>(t);
  if (id >= NP) return;  // the spare threads of a launch of several blocks
  // The generator works on a copy in registers, written back once after the
  // last draw: in place, every draw would load and store the state in memory.
  curandState own = state[t];

  int X[3];
  DrawDonors(&own, id, NP, X);

  const double F = double_parametry[0];
  const double CR = double_parametry[1];
  double* v = vysledek[t];
  const double* parent = data[t];
  // The donor rows once: the compiler cannot know that the stores to v leave
  // the pointer array alone, and would load them again for every parameter.
  const double* const a = data[X[0]];
  const double* const b = data[X[1]];
  const double* const c = data[X[2]];
  MakeTrial(&own, a, b, c, parent, v, horni_mez, spodni_mez, F, CR, D);
  state[t] = own;

  using Objective = typename ObjectiveFor<Trig>::type;
  Select(v, parent, D,
         ReprojectionError<Trig>(v, Objective::Of(Body, int_parametry, double_parametry), int_parametry[2]));
}

// The lanes form of ReprodukceKernel: kLanes threads of a block work on one
// individual, with the same operations in the same order, so the same bits.
// A Block kernel (see SharedStandartDeviation below) of several blocks: the
// block's threads first stage the bounds and the body's points in shared
// memory, then each group of kLanes threads (a slot) takes individual
// block * slots + slot. One lane makes every generator draw, in the order of
// ReprodukceKernel, and shares them; the dimensions are spread over the lanes
// for mutation, crossover and repair, the points for their PointError, which
// lane 0 then adds in point order; the objective is Trig's (ObjectiveFor), as
// in ReprodukceKernel. What a thread needs from another phase is
// in shared memory: a slot holds the generator state, the donors, the trial,
// each dimension's decision, the rotation, the point terms and the selection.
inline constexpr int kLanes = 8;

// The shared-memory layout, in doubles, for D dimensions and `points` points.
struct LanesLayout {
  static constexpr int kState = 6;  // a 48-byte generator state
  // x, y, z, the objective's column and row, and whether it is observed (1 or 0).
  static constexpr int kPoint = 6;
  int D, points;
  CALIBENCH_HOST_DEVICE constexpr int Lower() const { return 0; }
  CALIBENCH_HOST_DEVICE constexpr int Upper() const { return D; }
  CALIBENCH_HOST_DEVICE constexpr int Points() const { return 2 * D; }
  CALIBENCH_HOST_DEVICE constexpr int Slots() const { return 2 * D + kPoint * points; }
  CALIBENCH_HOST_DEVICE constexpr int PerSlot() const { return kState + 3 + 2 * D + 6 + points + 1; }
  CALIBENCH_HOST_DEVICE constexpr int Values(int slots) const { return Slots() + slots * PerSlot(); }
  // Within a slot:
  CALIBENCH_HOST_DEVICE constexpr int Donors() const { return kState; }
  CALIBENCH_HOST_DEVICE constexpr int Trial() const { return kState + 3; }
  // Per dimension: before the draws whether the mutant is out of bounds
  // (1 or 0), after them kParent, kMutant or the magnitude of a redraw.
  CALIBENCH_HOST_DEVICE constexpr int Decision() const { return kState + 3 + D; }
  CALIBENCH_HOST_DEVICE constexpr int Trig() const { return kState + 3 + 2 * D; }
  CALIBENCH_HOST_DEVICE constexpr int Terms() const { return kState + 3 + 2 * D + 6; }
  CALIBENCH_HOST_DEVICE constexpr int Accepted() const { return kState + 3 + 2 * D + 6 + points; }
};

template <class Trig = PlatformTrig>
struct LanesReprodukce {
  static constexpr int kPhases = 8;
  static constexpr bool kOneBlock = false;
  static constexpr double kParent = -2, kMutant = -1;

  CALIBENCH_DEVICE static void Phase(int phase, unsigned block, unsigned thread, unsigned threads, double* shared,
                                     double** data, double** vysledek, double* horni_mez, double* spodni_mez,
                                     double* double_parametry, int* int_parametry, Bod* Body, curandState* state) {
    const int D = int_parametry[0];
    const int NP = int_parametry[1];
    const int count = int_parametry[2];
    const LanesLayout layout{D, count};
    const double* lower = shared + layout.Lower();
    const double* upper = shared + layout.Upper();
    double* points = shared + layout.Points();
    using Objective = typename ObjectiveFor<Trig>::type;
    const Objective o = Objective::Of(Body, int_parametry, double_parametry);
    if (phase == 0) {
      for (int j = static_cast<int>(thread); j < 2 * D; j += static_cast<int>(threads))
        shared[j] = j < D ? spodni_mez[j] : horni_mez[j - D];
      for (int k = static_cast<int>(thread); k < count; k += static_cast<int>(threads)) {
        const Bod& P = Body[k];
        double* q = points + LanesLayout::kPoint * k;
        q[0] = P.x;
        q[1] = P.y;
        q[2] = P.z;
        q[3] = o.Column(k);
        q[4] = o.Row(k);
        q[5] = Observed(P) ? 1 : 0;
      }
    }
    const int slots = static_cast<int>(threads) / kLanes;
    const int slot = static_cast<int>(thread) / kLanes;
    const int lane = static_cast<int>(thread) % kLanes;
    const int id = static_cast<int>(block) * slots + slot;
    if (slot >= slots || id >= NP) return;  // the threads past the last whole slot or individual
    double* own = shared + layout.Slots() + slot * layout.PerSlot();
    double* donors = own + layout.Donors();
    double* v = own + layout.Trial();
    double* decision = own + layout.Decision();
    double* rotation = own + layout.Trig();
    double* terms = own + layout.Terms();
    const double* parent = data[id];
    const double F = double_parametry[0];
    const double CR = double_parametry[1];
    switch (phase) {
      case 0:
        if (lane == 0) {
          curandState generator = state[id];
          int X[3];
          DrawDonors(&generator, id, NP, X);
          for (int k = 0; k < 3; ++k) donors[k] = X[k];
          memcpy(own, &generator, sizeof generator);
        }
        break;
      case 1: {
        const double* const a = data[static_cast<int>(donors[0])];
        const double* const b = data[static_cast<int>(donors[1])];
        const double* const c = data[static_cast<int>(donors[2])];
        for (int k = lane; k < D; k += kLanes) {
          const double x = c[k] + F * (a[k] - b[k]);
          v[k] = x;
          decision[k] = x < lower[k] || x > upper[k] ? 1 : 0;
        }
        break;
      }
      case 2:
        if (lane == 0) {
          curandState generator;
          memcpy(&generator, own, sizeof generator);
          CALIBENCH_NO_UNROLL
          for (int k = 0; k < D; ++k) {
            if (CR > CrossoverVariate(Magnitude(curand(&generator) - 1u)))
              decision[k] = decision[k] != 0 ? static_cast<double>(Magnitude(curand(&generator))) : kMutant;
            else
              decision[k] = kParent;
          }
          state[id] = generator;
        }
        break;
      case 3:
        for (int k = lane; k < D; k += kLanes) {
          const double d = decision[k];
          if (d == kParent)
            v[k] = parent[k];
          else if (d != kMutant)
            v[k] = Redraw(static_cast<long long>(d), lower[k], upper[k]);
          vysledek[id][k] = v[k];
        }
        break;
      case 4:
        if (lane < 6) rotation[lane] = lane % 2 == 0 ? Trig::Sin(v[2 + lane / 2]) : Trig::Cos(v[2 + lane / 2]);
        break;
      case 5: {
        const Rotation r = {rotation[0], rotation[1], rotation[2], rotation[3], rotation[4], rotation[5]};
        CALIBENCH_NO_UNROLL
        for (int k = lane; k < count; k += kLanes) {
          const double* q = points + LanesLayout::kPoint * k;
          if (q[5] != 0) terms[k] = PointError<Objective>(v, r, q[0], q[1], q[2], q[3], q[4], o.cx, o.cy);
        }
        break;
      }
      case 6:
        if (lane == 0) {
          double odchylka = 0.0;
          for (int k = 0; k < count; ++k)
            if (points[LanesLayout::kPoint * k + 5] != 0) odchylka += terms[k];
          odchylka = Objective::Sqrt(odchylka);
          own[layout.Accepted()] = parent[D] > odchylka ? 1 : 0;
          if (parent[D] > odchylka) vysledek[id][D] = odchylka;
        }
        break;
      case 7:
        if (own[layout.Accepted()] == 0)
          for (int k = lane; k <= D; k += kLanes) vysledek[id][k] = parent[k];
        break;
    }
  }
};

// Sample standard deviation (divisor NP - 1) of value(0) ... value(NP - 1),
// summed in index order.
template <class Value>
CALIBENCH_DEVICE inline double SampleSpread(int NP, Value value) {
  double prum = 0;
  for (int i = 0; i < NP; ++i) prum += value(i);
  prum = DivF(prum, NP);
  double suma = 0;
  for (int i = 0; i < NP; ++i) suma += (value(i) - prum) * (value(i) - prum);
  return SqrtF(DivF(suma, NP - 1));
}

// The index of the best of value(0) ... value(NP - 1). Strict comparison: the
// lowest index wins among ties and a NaN value is never chosen (a NaN at 0
// keeps 0).
template <class Value>
CALIBENCH_DEVICE inline int BestIndex(int NP, Value value) {
  int Maxi = 0;
  double best = value(0);  // value(Maxi), kept rather than read again
  for (int i = 1; i < NP; ++i) {
    const double x = value(i);
    if (best > x) {
      Maxi = i;
      best = x;
    }
  }
  return Maxi;
}

// The spread of the objective values into vysledek[0]. Run as a single thread.
CALIBENCH_DEVICE inline void StandartDeviationKernel(unsigned, double** data, int* int_parametry,
                                                     double* vysledek) {
  const int D = int_parametry[0];
  vysledek[0] = SampleSpread(int_parametry[1], [=](int i) { return data[i][D]; });
}

// Copies the D + 1 values of the best row into vysledek. Run as a single thread.
CALIBENCH_DEVICE inline void ElitaKernel(unsigned, double** data, double* vysledek, int* int_parametry) {
  const int D = int_parametry[0];
  const int Maxi = BestIndex(int_parametry[1], [=](int i) { return data[i][D]; });
  for (int i = 0; i <= D; ++i) vysledek[i] = data[Maxi][i];
}

// The same two queries as one block of threads that share memory. A kernel of
// this kind (a Block kernel) is a sequence of kPhases phases with a barrier
// after each: every thread of a block runs Phase(p, block, thread, threads,
// shared, arguments...) for p = 0, 1, ... in turn, where thread is its index in
// the block and shared the block's shared memory. A kernel with kOneBlock runs
// as a single block. Both first load the objective values into shared
// memory side by side; the one-thread kernels wait for one load after another
// (the row pointer, then the value). Shared memory holds kSharedValues + 1
// values.
inline constexpr int kSharedValues = 4096;

CALIBENCH_DEVICE inline void StageObjectives(unsigned thread, unsigned threads, double* shared, double** data,
                                             const int* int_parametry) {
  const int D = int_parametry[0];
  const int NP = int_parametry[1];
  for (int i = static_cast<int>(thread); i < NP; i += static_cast<int>(threads)) shared[i] = data[i][D];
}

// SampleSpread's sums by thread 0 in index order, the squared deviations
// between them by every thread: the same operations, so the same bits.
struct SharedStandartDeviation {
  static constexpr int kPhases = 4;
  static constexpr bool kOneBlock = true;
  CALIBENCH_DEVICE static void Phase(int phase, unsigned, unsigned thread, unsigned threads, double* shared, double** data,
                                     int* int_parametry, double* vysledek) {
    const int NP = int_parametry[1];
    double& prum = shared[NP];
    if (phase == 0) {
      StageObjectives(thread, threads, shared, data, int_parametry);
    } else if (phase == 2) {
      for (int i = static_cast<int>(thread); i < NP; i += static_cast<int>(threads))
        shared[i] = (shared[i] - prum) * (shared[i] - prum);
    } else if (thread == 0) {
      double sum = 0;
      for (int i = 0; i < NP; ++i) sum += shared[i];
      if (phase == 1)
        prum = DivF(sum, NP);
      else
        vysledek[0] = SqrtF(DivF(sum, NP - 1));
    }
  }
};

struct SharedElita {
  static constexpr int kPhases = 2;
  static constexpr bool kOneBlock = true;
  CALIBENCH_DEVICE static void Phase(int phase, unsigned, unsigned thread, unsigned threads, double* shared, double** data,
                                     double* vysledek, int* int_parametry) {
    if (phase == 0) {
      StageObjectives(thread, threads, shared, data, int_parametry);
    } else if (thread == 0) {
      const int D = int_parametry[0];
      const int Maxi = BestIndex(int_parametry[1], [=](int i) { return shared[i]; });
      for (int i = 0; i <= D; ++i) vysledek[i] = data[Maxi][i];
    }
  }
};

// Registered like the others but never launched; it has no behaviour.
CALIBENCH_DEVICE inline void cuda_fitness(unsigned, double* /*data*/, Bod* /*Body*/, double* /*vysledek*/) {}

// Thread t seeds state[t]: all threads share the seed and start at their own
// subsequence t, offset 0. Every thread of the launch has a state to seed.
CALIBENCH_DEVICE inline void curand_setup(unsigned t, curandState* state, unsigned long seed) {
  const int id = static_cast<int>(t);
  curand_init(static_cast<unsigned long long>(seed), id, 0, &state[id]);
}

}  // namespace body
