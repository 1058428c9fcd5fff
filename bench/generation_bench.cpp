// Costs on the benchmark problems of 8 and 64 observed points, in one program
// so that bench/report.py can interleave the repetitions of every case:
//   BM_ObjectiveFloor   80 evaluations of the objective floor (bench/Floors.h);
//   BM_HostObjective    80 evaluations of the calibration objective;
//   BM_GenerationFloor  generations of the minimal evolution (bench/Floors.h);
//   BM_HostGenerations  host generations as the run loop performs them;
//   BM_GpuGenerations   the same on the simulated device;
//   BM_GpuPortableGenerations  with the portable sine and cosine.
// The generation cases report seconds per generation as "per_generation"; the
// host cases name the objective's vector unit in their label.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/run/RunLoop.h"
#include "bench/BenchProblem.h"
#include "bench/FloorSetUp.h"
#include "calibration/Kalibrace.h"
#include "calibration/ReprojectionError.h"
#include "gpu/CUDA_Kalibrace.h"
#include "gpu/SimulatedDevice.h"

namespace {

constexpr std::uint32_t kDeviceSeed = 1234;
constexpr int kEvaluations = 80;

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A host optimizer on the problem, its freshly drawn rows (the vectors that the
// objective benchmarks evaluate) and the floor's view of the problem.
struct Evaluations {
  explicit Evaluations(int points) {
    SetUpBenchProblem(host, points);
    host.InitPopulation();
    for (int i = 0; i < kEvaluations; ++i) rows.insert(rows.end(), host.data[i].get(), host.data[i].get() + 9);
    floor = FloorPointsOf(host);
  }
  const double* Row(int i) const { return &rows[9 * i]; }
  // Whether floor and objective give the same bits for every row.
  bool Agree() {
    std::vector<double> floors(kEvaluations);
    FloorObjectives(floor, rows.data(), 9, kEvaluations, floors.data());
    for (int i = 0; i < kEvaluations; ++i)
      if (!SameBits(floors[i], host.Fitness(Row(i)))) return false;
    return true;
  }

  Kalibrace host;
  std::vector<double> rows;
  FloorPoints floor;
};

void BM_ObjectiveFloor(benchmark::State& state) {
  Evaluations e(static_cast<int>(state.range(0)));
  double out[kEvaluations];
  for (auto _ : state) {
    FloorObjectives(e.floor, e.rows.data(), 9, kEvaluations, out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  if (!e.Agree()) state.SkipWithError("the floor and the calibration objective disagree");
  state.SetItemsProcessed(state.iterations() * kEvaluations);
}

void BM_HostObjective(benchmark::State& state) {
  Evaluations e(static_cast<int>(state.range(0)));
  Diferencialni& optimizer = e.host;  // through the virtual call, as a generation does
  for (auto _ : state)
    for (int i = 0; i < kEvaluations; ++i) benchmark::DoNotOptimize(optimizer.Fitness(e.Row(i)));
  state.SetItemsProcessed(state.iterations() * kEvaluations);
  state.SetLabel(SelectedReprojectionVariant().name);
}

// Generations as the run loop performs them: the spread after every
// spreadPeriod-th (on a device this also waits for the launches), and a fresh
// population, outside the timing, wherever the run loop would have stopped, so
// that the population is always in a state that real runs go through.
// generations(n) performs n generations, spread() and best() read the population.
template <class Generations, class Spread, class Best, class Prepare>
void TimeGenerations(benchmark::State& state, int NP, Generations generations, Spread spread, Best best,
                     Prepare prepare) {
  const RunSettings settings;
  prepare();
  int done = 0;
  for (auto _ : state) {
    generations(settings.spreadPeriod);
    done += settings.spreadPeriod;
    if (!(spread() > settings.spreadThreshold) || done >= settings.generationCap) {
      state.PauseTiming();
      prepare();
      done = 0;
      state.ResumeTiming();
    }
  }
  const double last = best();
  benchmark::DoNotOptimize(last);
  if (!std::isfinite(last)) state.SkipWithError("best objective is not finite");
  state.SetItemsProcessed(state.iterations() * settings.spreadPeriod * NP);
  state.counters["per_generation"] = benchmark::Counter(
      settings.spreadPeriod, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// An optimizer's generations as the run loop performs them.
template <class Prepare>
void TimeGenerations(benchmark::State& state, Diferencialni& optimizer, Prepare prepare) {
  const RunSettings settings;
  optimizer.SetF(settings.F);
  optimizer.SetCR(settings.CR);
  TimeGenerations(
      state, optimizer.NP, [&](int n) { for (int g = 0; g < n; ++g) optimizer.Reprodukce(); },
      [&] { return optimizer.StandartDeviation(); }, [&] { return optimizer.ElitaFitness(); }, prepare);
}

// The host optimizer with the population size and the problem of the case.
struct HostCase {
  explicit HostCase(const benchmark::State& state) {
    const RunSettings settings;
    host.SetF(settings.F);
    host.SetCR(settings.CR);
    host.SetPopulationSize(static_cast<int>(state.range(0)));
    SetUpBenchProblem(host, static_cast<int>(state.range(1)));
  }
  Kalibrace host;
};

// The minimal evolution from the host optimizer's state, with the same
// fresh populations: its generator follows the host one draw for draw. It
// checks itself against the host: the same rows after the same generations.
void BM_GenerationFloor(benchmark::State& state) {
  HostCase c(state);
  FloorEvolution floor = FloorEvolutionOf(c.host);
  TimeGenerations(
      state, floor.NP, [&](int n) { floor.Generations(n); }, [&] { return floor.Spread(); },
      [&] {
        double best = floor.rows[8];
        for (int i = 0; i < floor.NP; ++i) best = floor.rows[9 * i + 8] < best ? floor.rows[9 * i + 8] : best;
        return best;
      },
      [&] { floor.Initialize(); });
  c.host.InitPopulation();
  FloorEvolution check = FloorEvolutionOf(c.host);
  for (int g = 0; g < 3; ++g) c.host.Reprodukce();
  check.Generations(3);
  for (int i = 0; i < c.host.NP; ++i)
    for (int j = 0; j < 9; ++j)
      if (!SameBits(check.rows[9 * i + j], c.host.data[i][j]))
        return state.SkipWithError("the generation floor and the host optimizer disagree");
}

void BM_HostGenerations(benchmark::State& state) {
  HostCase c(state);
  TimeGenerations(state, c.host, [&] { c.host.InitPopulation(); });
  state.SetLabel(SelectedReprojectionVariant().name);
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

BENCHMARK(BM_ObjectiveFloor)->ArgName("points")->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostObjective)->ArgName("points")->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenerationFloor)
    ->ArgNames({"NP", "points"})
    ->ArgsProduct({{80, 256, 1024, 4096}, {8, 64}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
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
