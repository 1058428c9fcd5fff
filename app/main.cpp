// The benchmark: the box calibration problem set up in a GPU optimizer and in a
// host optimizer, then repetitions of a timed GPU run followed by a timed host run.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "app/Options.h"
#include "app/Progress.h"
#include "app/Report.h"
#include "app/RunLoop.h"
#include "app/Scenario.h"
#include "app/Sweep.h"
#include "calibration/Kalibrace.h"
#include "gpu/CUDA_Kalibrace.h"
#include "gpu/DeviceRuntime.h"
#include "optimizer/HostRandom.h"

namespace {

// Sets the problem up in the optimizers that `o` selects, at its population,
// and performs the warm-up and then the repetitions. With `printRuns` each
// repetition's report line (text) or rows (csv) are printed as it ends.
// Returns the records of the reported runs when anything needs them.
std::vector<RunRecord> Measure(const Options& o, DeviceRuntime* device, Progress& progress,
                               const std::string& what, bool printRuns) {
  // Declared in construction order, so that the host optimizer is destroyed first.
  std::optional<CUDA_Kalibrace> gpu;
  std::optional<Kalibrace> host;
  if (o.runGpu) gpu.emplace(*device, o.population, o.deviceSeed);
  if (o.runHost) {
    host.emplace();
    if (o.population != host->NP) host->SetPopulationSize(o.population);
  }
  if (host) SetUpBoxProblem(*host);
  if (gpu) SetUpBoxProblem(*gpu);

  const bool records = o.format != Format::Text || o.summary || o.sweep;
  // The best row of the last run: the parameters, then the objective value.
  std::vector<double> best((gpu ? gpu->D : host->D) + 1);
  const auto keepBest = [&](Diferencialni& optimizer) { optimizer.Elita(best.data()); };
  const RunVariant gpuVariant{[&](Diferencialni&) { gpu->PrepareRun(); }, keepBest, "%f ms\t %d\t"};
  RunVariant hostVariant = HostVariant();
  if (records) hostVariant.afterEnd = keepBest;
  const SpreadCheck gpuCheck = progress.Check("gpu"), hostCheck = progress.Check("host");

  std::vector<RunRecord> runs;
  for (int r = 1 - o.warmup; r <= o.repetitions; ++r) {
    const bool reported = r >= 1;
    progress.Label(what + (reported ? "repetition " + std::to_string(r) + " of " + std::to_string(o.repetitions)
                                    : "warm-up " + std::to_string(r + o.warmup) + " of " + std::to_string(o.warmup)));
    std::string line;
    const auto run = [&](Diferencialni& optimizer, const RunVariant& variant, const SpreadCheck& check,
                         const char* name, const std::string& ranOn) {
      const RunResult result = TimedRun(optimizer, variant, o.run, check);
      if (!reported) return;
      line += Fragment(variant, result);
      if (!records) return;
      runs.push_back({r, name, ranOn, result, best, static_cast<long long>(Generations(result)) * o.population,
                      o.run.fixedGenerations});
      if (printRuns && o.format == Format::Csv) {
        progress.Clear();
        std::fputs(CsvRow(runs.back()).c_str(), stdout);
      }
    };
    if (gpu) run(*gpu, gpuVariant, gpuCheck, "gpu", device->Name());
    if (host) run(*host, hostVariant, hostCheck, "host", "host");
    if (reported && printRuns && o.format == Format::Text) {
      // The GPU fragment has no line end of its own.
      if (!host) line += "\n";
      progress.Clear();
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    }
  }
  return runs;
}

// The benchmark at each value of the sweep, one row per value and optimizer.
void Sweep(const Options& o, DeviceRuntime* device, Progress& progress) {
  if (o.format == Format::Text) std::fputs(SweepTextHeader(*o.sweep).c_str(), stdout);
  if (o.format == Format::Csv) std::fputs(SweepCsvHeader(*o.sweep).c_str(), stdout);
  std::vector<SweepRow> all;
  for (int value : o.sweep->values) {
    Options at = o;
    at.population = value;
    const std::vector<RunRecord> runs =
        Measure(at, device, progress, o.sweep->parameter + " " + std::to_string(value) + ", ", false);
    progress.Clear();
    for (const SweepRow& row : SweepRows(value, Summarize(runs))) {
      if (o.format == Format::Text) std::fputs(SweepTextRow(row).c_str(), stdout);
      if (o.format == Format::Csv) std::fputs(SweepCsvRow(row).c_str(), stdout);
      all.push_back(row);
    }
    std::fflush(stdout);
  }
  if (o.format == Format::Json) std::fputs(SweepJson(o, all).c_str(), stdout);
}

int RunBenchmark(const Options& o) {
  if (o.hostSeed) hostrandom::Seed(*o.hostSeed);

  std::unique_ptr<DeviceRuntime> device;
  if (o.runGpu) {
    std::string fallbackReason;
    device = OpenDevice(o.device, o.workers, &fallbackReason);
    const int largest = o.sweep ? *std::max_element(o.sweep->values.begin(), o.sweep->values.end()) : o.population;
    if (largest > device->MaxThreadsPerBlock()) {
      std::fprintf(stderr, "calibench: %s: Value %d not in range 4 to %d (one block of %s)\n",
                   o.sweep ? "--sweep" : "--population", largest, device->MaxThreadsPerBlock(),
                   device->Name().c_str());
      return 2;
    }
    if (!fallbackReason.empty())
      std::fprintf(stderr, "calibench: no usable CUDA device (%s); the GPU runs use the device %s\n",
                   fallbackReason.c_str(), device->Name().c_str());
  }

  Progress progress(isatty(STDERR_FILENO), stderr);
  if (o.sweep) {
    Sweep(o, device.get(), progress);
    return 0;
  }
  if (o.format == Format::Csv) std::fputs(CsvHeader().c_str(), stdout);
  const std::vector<RunRecord> runs = Measure(o, device.get(), progress, "", true);
  progress.Clear();
  const std::string gpuDevice = device ? device->Name() : "";
  if (o.format == Format::Json) std::fputs(Json(o, gpuDevice, runs, Summarize(runs)).c_str(), stdout);
  else if (o.summary && o.format == Format::Text) std::fputs(TextSummary(Summarize(runs)).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = ParseOptions(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  try {
    return RunBenchmark(std::get<Options>(parsed));
  } catch (const DeviceError& e) {
    std::fprintf(stderr, "calibench: device error: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "calibench: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "calibench: %s\n", e.what());
  }
  return 1;
}
