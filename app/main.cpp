// The benchmark: the box calibration problem set up in a GPU optimizer and in a
// host optimizer, then repetitions of a timed GPU run followed by a timed host run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "app/Options.h"
#include "app/Report.h"
#include "app/RunLoop.h"
#include "app/Scenario.h"
#include "calibration/Kalibrace.h"
#include "gpu/CUDA_Kalibrace.h"
#include "gpu/DeviceRuntime.h"
#include "optimizer/HostRandom.h"

namespace {

// "repetition k of n" on standard error, only when it is a terminal and only
// once the work has taken more than a second.
class Progress {
 public:
  explicit Progress(int total) : total_(total), enabled_(isatty(STDERR_FILENO)) {}
  ~Progress() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }
  void Starting(int repetition) {
    if (!enabled_ || std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
    std::fprintf(stderr, "\rrepetition %d of %d", repetition, total_);
    std::fflush(stderr);
    shown_ = true;
  }

 private:
  const int total_;
  const bool enabled_;
  bool shown_ = false;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

int RunBenchmark(const Options& o) {
  if (o.hostSeed) hostrandom::Seed(*o.hostSeed);

  std::unique_ptr<DeviceRuntime> device;
  if (o.runGpu) {
    std::string fallbackReason;
    device = OpenDevice(o.device, o.workers, &fallbackReason);
    if (o.population > device->MaxThreadsPerBlock()) {
      std::fprintf(stderr, "calibench: --population: Value %d not in range 4 to %d (one block of %s)\n",
                   o.population, device->MaxThreadsPerBlock(), device->Name().c_str());
      return 2;
    }
    if (!fallbackReason.empty())
      std::fprintf(stderr, "calibench: no usable CUDA device (%s); the GPU runs use the device %s\n",
                   fallbackReason.c_str(), device->Name().c_str());
  }

  // Declared in construction order, so that the host optimizer is destroyed first.
  std::optional<CUDA_Kalibrace> gpu;
  std::optional<Kalibrace> host;
  if (o.runGpu) gpu.emplace(*device, o.population, o.deviceSeed, o.deviceMath);
  if (o.runHost) {
    host.emplace();
    if (o.population != host->NP) host->SetPopulationSize(o.population);
  }
  if (host) SetUpBoxProblem(*host);
  if (gpu) SetUpBoxProblem(*gpu);
  if (gpu && o.deviceMath == DeviceMath::Portable) {
    if (const int j = AngleBeyondPortableRange(*gpu); j >= 0) {
      std::fprintf(stderr,
                   "calibench: --device-math portable: the bounds [%g, %g] of %s exceed [-2 pi, 2 pi], where the "
                   "portable sine and cosine are checked\n",
                   gpu->bounds[j][0], gpu->bounds[j][1], kParameterNames[j]);
      return 2;
    }
  }

  const bool records = o.format != Format::Text || o.summary;
  // The best row of the last run: the parameters, then the objective value.
  std::vector<double> best((gpu ? gpu->D : host->D) + 1);
  const auto keepBest = [&](Diferencialni& optimizer) { optimizer.Elita(best.data()); };
  const RunVariant gpuVariant{[&](Diferencialni&) { gpu->PrepareRun(); }, keepBest, "%f ms\t %d\t"};
  RunVariant hostVariant = HostVariant();
  if (records) hostVariant.afterEnd = keepBest;

  if (o.format == Format::Csv) std::fputs(CsvHeader().c_str(), stdout);
  std::vector<RunRecord> runs;
  Progress progress(o.repetitions);
  for (int r = 1; r <= o.repetitions; ++r) {
    progress.Starting(r);
    std::string line;
    const auto run = [&](Diferencialni& optimizer, const RunVariant& variant, const char* name,
                         const std::string& ranOn, const char* math) {
      const RunResult result = TimedRun(optimizer, variant, o.run);
      line += Fragment(variant, result);
      if (!records) return;
      runs.push_back({r, name, ranOn, result, best, math});
      if (o.format == Format::Csv) std::fputs(CsvRow(runs.back()).c_str(), stdout);
    };
    if (gpu) run(*gpu, gpuVariant, "gpu", device->Name(), DeviceMathName(o.deviceMath));
    if (host) run(*host, hostVariant, "host", "host", "");
    if (o.format == Format::Text) {
      // The GPU fragment has no line end of its own.
      if (!host) line += "\n";
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    }
  }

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
