// Costs on the benchmark problems of 8 and 64 observed points, in one program
// so that bench/report.py can interleave the repetitions of every case:
//   BM_Floor            80 evaluations of the objective's arithmetic at its
//                       simplest (the floor a host generation is held to);
//   BM_HostObjective    80 evaluations of the calibration objective;
//   BM_HostGenerations  host generations as the run loop performs them;
//   BM_GpuGenerations   the same on the simulated device;
//   BM_GpuPortableGenerations  with the portable sine and cosine.
// The generation cases report seconds per generation as "per_generation".
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/RunLoop.h"
#include "bench/BenchProblem.h"
#include "calibration/Kalibrace.h"
#include "gpu/CUDA_Kalibrace.h"
#include "gpu/SimulatedDevice.h"

namespace {

constexpr std::uint32_t kDeviceSeed = 1234;
constexpr int kEvaluations = 80;

// The calibration objective's arithmetic with nothing around it: every rotation
// product of the vector formed once, then per point the depth, column and row
// with the same terms in the same order as the camera's projections, so that
// the result is the objective's to the last bit.
inline double Floor(const double* v, const ObservedPoint* points, int n, double cx, double cy) {
  const double fx = v[0], fy = v[1], tx = v[5], ty = v[6], tz = v[7];
  const double sa = std::sin(v[2]), ca = std::cos(v[2]);
  const double sb = std::sin(v[3]), cb = std::cos(v[3]);
  const double sg = std::sin(v[4]), cg = std::cos(v[4]);
  const double x0 = cg * cb, x1 = cg * sa * sb, x2 = cg * ca * sb, x3 = sg * ca, x4 = sa * sg;
  const double y0 = sg * cb, y1 = sg * sa * sb, y2 = sg * ca * sb, y3 = ca * cg, y4 = sa * cg;
  const double z0 = -sb, z1 = sa * cb, z2 = ca * cb;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const ObservedPoint& p = points[i];
    const double zc = z0 * p.x + z1 * p.y + z2 * p.z + tz;
    const double du = p.column - ((x0 * p.x + x1 * p.y + x2 * p.z - x3 * p.y + x4 * p.z + tx) * fx / zc + cx);
    const double dv = p.row - ((y0 * p.x + y1 * p.y + y2 * p.z + y3 * p.y - y4 * p.z + ty) * fy / zc + cy);
    sum = (du * du + dv * dv) + sum;
  }
  return std::sqrt(sum);
}

// A host optimizer on the problem and a copy of its freshly drawn rows: the
// vectors that the objective benchmarks evaluate.
struct Evaluations {
  explicit Evaluations(int points) {
    SetUpBenchProblem(host, points);
    host.InitPopulation();
    for (int i = 0; i < kEvaluations; ++i) rows.insert(rows.end(), host.data[i].get(), host.data[i].get() + 9);
    for (int i = 0; i < host.teleso.Count(); ++i) {
      const Bod p = host.teleso.GetPoint(i);
      flat.push_back({p.x, p.y, p.z, static_cast<double>(p.ZobrX), static_cast<double>(p.ZobrY)});
    }
  }
  const double* Row(int i) const { return &rows[9 * i]; }
  double FloorOf(int i) const {
    return Floor(Row(i), flat.data(), static_cast<int>(flat.size()), host.kamera.GetCx(), host.kamera.GetCy());
  }
  // Whether floor and objective give the same bits for every row.
  bool Agree() {
    for (int i = 0; i < kEvaluations; ++i) {
      const double a = FloorOf(i), b = host.Fitness(Row(i));
      if (std::memcmp(&a, &b, sizeof a) != 0) return false;
    }
    return true;
  }

  Kalibrace host;
  std::vector<double> rows;
  std::vector<ObservedPoint> flat;
};

void BM_Floor(benchmark::State& state) {
  Evaluations e(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (int i = 0; i < kEvaluations; ++i) benchmark::DoNotOptimize(e.FloorOf(i));
  if (!e.Agree()) state.SkipWithError("the floor and the calibration objective disagree");
  state.SetItemsProcessed(state.iterations() * kEvaluations);
}

void BM_HostObjective(benchmark::State& state) {
  Evaluations e(static_cast<int>(state.range(0)));
  Diferencialni& optimizer = e.host;  // through the virtual call, as a generation does
  for (auto _ : state)
    for (int i = 0; i < kEvaluations; ++i) benchmark::DoNotOptimize(optimizer.Fitness(e.Row(i)));
  state.SetItemsProcessed(state.iterations() * kEvaluations);
}

// Generations as the run loop performs them: the spread after every
// spreadPeriod-th (on a device this also waits for the launches), and a fresh
// population, outside the timing, wherever the run loop would have stopped, so
// that the population is always in a state that real runs go through.
template <class Prepare>
void TimeGenerations(benchmark::State& state, Diferencialni& optimizer, Prepare prepare) {
  const RunSettings settings;
  optimizer.SetF(settings.F);
  optimizer.SetCR(settings.CR);
  prepare();
  int generations = 0;
  for (auto _ : state) {
    for (int g = 0; g < settings.spreadPeriod; ++g) optimizer.Reprodukce();
    generations += settings.spreadPeriod;
    const double spread = optimizer.StandartDeviation();
    if (!(spread > settings.spreadThreshold) || generations >= settings.generationCap) {
      state.PauseTiming();
      prepare();
      generations = 0;
      state.ResumeTiming();
    }
  }
  const double best = optimizer.ElitaFitness();
  benchmark::DoNotOptimize(best);
  if (!std::isfinite(best)) state.SkipWithError("best objective is not finite");
  state.SetItemsProcessed(state.iterations() * settings.spreadPeriod * optimizer.NP);
  state.counters["per_generation"] = benchmark::Counter(
      settings.spreadPeriod, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_HostGenerations(benchmark::State& state) {
  Kalibrace host;
  host.SetPopulationSize(static_cast<int>(state.range(0)));
  SetUpBenchProblem(host, static_cast<int>(state.range(1)));
  TimeGenerations(state, host, [&] { host.InitPopulation(); });
  state.SetLabel("host");
}

// math: the reproduction kernel's sine and cosine.
template <DeviceMath math>
void BM_GpuGenerations(benchmark::State& state) {
  SimulatedDevice device(static_cast<unsigned>(state.range(2)));
  CUDA_Kalibrace gpu(device, static_cast<int>(state.range(0)), kDeviceSeed, math);
  SetUpBenchProblem(gpu, static_cast<int>(state.range(1)));
  TimeGenerations(state, gpu, [&] { gpu.PrepareRun(); });
  state.SetLabel(device.Name());
}

BENCHMARK(BM_Floor)->ArgName("points")->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostObjective)->ArgName("points")->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostGenerations)
    ->ArgNames({"NP", "points"})
    ->ArgsProduct({{80, 256, 1024, 4096}, {8, 64}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
// workers 0 = the default pool.
BENCHMARK_TEMPLATE(BM_GpuGenerations, DeviceMath::Platform)
    ->Name("BM_GpuGenerations")
    ->ArgNames({"NP", "points", "workers"})
    ->ArgsProduct({{80, 256, 1024, 4096}, {8, 64}, {1, 2, 4, 8, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
// The portable sine and cosine, on some of the cases above.
BENCHMARK_TEMPLATE(BM_GpuGenerations, DeviceMath::Portable)
    ->Name("BM_GpuPortableGenerations")
    ->ArgNames({"NP", "points", "workers"})
    ->ArgsProduct({{80, 1024}, {8, 64}, {1, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
