// Throughput of whole generations on the benchmark problem, in individuals
// advanced per second: the host optimizer, and the GPU optimizer on the
// simulated device with one worker, two, and the default pool. After the runs a
// summary gives, for every GPU run, the ratio host / GPU throughput at the same
// population size, both measured in this process (above 1: the host is faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/RunLoop.h"
#include "app/Scenario.h"
#include "calibration/Kalibrace.h"
#include "gpu/CUDA_Kalibrace.h"
#include "gpu/SimulatedDevice.h"

namespace {

constexpr double kMinSeconds = 0.2;
constexpr std::uint32_t kDeviceSeed = 1234;
constexpr const char* kHostBenchmark = "BM_HostGenerations";
constexpr const char* kGpuBenchmark = "BM_GpuGenerations";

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
}

void BM_HostGenerations(benchmark::State& state) {
  Kalibrace host;
  host.SetPopulationSize(static_cast<int>(state.range(0)));
  SetUpBoxProblem(host);
  TimeGenerations(state, host, [&] { host.InitPopulation(); });
  state.SetLabel("host");
}

void BM_GpuGenerations(benchmark::State& state) {
  SimulatedDevice device(static_cast<unsigned>(state.range(1)));
  CUDA_Kalibrace gpu(device, static_cast<int>(state.range(0)), kDeviceSeed);
  SetUpBoxProblem(gpu);
  TimeGenerations(state, gpu, [&] { gpu.PrepareRun(); });
  state.SetLabel(device.Name());
}

// Registered under the names above, which the summary looks the runs up by.
BENCHMARK(BM_HostGenerations)
    ->ArgName("NP")
    ->Arg(20)
    ->Arg(80)
    ->Arg(320)
    ->MinTime(kMinSeconds)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
// workers 0 = the default pool (the machine's hardware threads).
BENCHMARK(BM_GpuGenerations)
    ->ArgNames({"NP", "workers"})
    ->ArgsProduct({{20, 80, 320, 1024}, {1, 2, 0}})
    ->MinTime(kMinSeconds)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Passes everything on to the display reporter that the command line chose and
// keeps the throughput of every successful run for the summary.
class RatioReporter : public benchmark::BenchmarkReporter {
 public:
  explicit RatioReporter(benchmark::BenchmarkReporter* display) : display_(display) {}

  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("items_per_second");
      // With repetitions their median comes last and is the one kept.
      const bool kept = run.run_type == Run::RT_Iteration || run.aggregate_name == "median";
      if (!kept || run.error_occurred || rate == run.counters.end()) continue;
      const Measured m{run.run_name.function_name, run.run_name.args, run.report_label, rate->second.value};
      if (Measured* earlier = Find(m.function, m.args)) *earlier = m;
      else measured_.push_back(m);
    }
    display_->ReportRuns(runs);
  }
  void Finalize() override { display_->Finalize(); }

  // One line per GPU run: its arguments, its device and host / GPU. On standard
  // error, so that a machine-readable display format stays parseable.
  void PrintRatios() {
    std::fprintf(stderr, "\nhost / simulated-GPU throughput at the same population size:\n");
    for (const Measured& gpu : measured_) {
      if (gpu.function != kGpuBenchmark) continue;
      // "NP:80/workers:1" -> "NP:80", the arguments of the host run.
      const std::string hostArgs = gpu.args.substr(0, gpu.args.find('/'));
      const Measured* host = Find(kHostBenchmark, hostArgs);
      if (host)
        std::fprintf(stderr, "  %-18s %-24s %6.2f\n", gpu.args.c_str(), gpu.label.c_str(), host->perSecond / gpu.perSecond);
      else
        std::fprintf(stderr, "  %-18s %-24s %6s\n", gpu.args.c_str(), gpu.label.c_str(), "no host run");
    }
  }

 private:
  struct Measured {
    std::string function;
    std::string args;
    std::string label;
    double perSecond;
  };

  // The run of that benchmark with those arguments, or null.
  Measured* Find(const std::string& function, const std::string& args) {
    for (Measured& m : measured_)
      if (m.function == function && m.args == args) return &m;
    return nullptr;
  }

  std::unique_ptr<benchmark::BenchmarkReporter> display_;
  std::vector<Measured> measured_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
