// The benchmark: the box calibration problem set up in a GPU optimizer and in a
// host optimizer, then repetitions of a timed GPU run followed by a timed host run.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/CameraReport.h"
#include "app/Context.h"
#include "app/Options.h"
#include "app/Output.h"
#include "app/Problem.h"
#include "app/ProblemFile.h"
#include "app/Report.h"
#include "app/Residuals.h"
#include "app/RunLoop.h"
#include "app/Scenario.h"
#include "app/StopSignals.h"
#include "app/Trace.h"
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

// The problem to calibrate, read and checked before any work; the exit status
// when it cannot be run.
std::variant<Problem, int> LoadProblem(const Options& o) {
  const std::string name = o.problemFile.empty() ? "built-in problem" : o.problemFile;
  ProblemFile file{BoxProblem()};
  if (!o.problemFile.empty()) {
    auto read = ReadProblemFile(o.problemFile);
    if (const std::string* error = std::get_if<std::string>(&read)) {
      std::fprintf(stderr, "calibench: %s\n", error->c_str());
      return 2;
    }
    file = std::get<ProblemFile>(read);
  }
  if (!o.allowDegenerate)
    if (const auto why = DegenerateDepth(file.problem)) {
      std::fprintf(stderr,
                   "calibench: %s: %s; the objectives divide by the depth: narrow the bounds or pass "
                   "--allow-degenerate\n",
                   name.c_str(), why->c_str());
      return 2;
    }
  if (o.runGpu && o.deviceMath == DeviceMath::Portable)
    for (int j = 2; j <= 4; ++j) {  // the angles
      const auto [lower, upper] = file.problem.bounds[j];
      if (!WithinPortableRange(lower, upper)) {
        std::fprintf(stderr,
                     "calibench: %s: --device-math portable: the bounds [%g, %g] of %s exceed [-2 pi, 2 pi], where "
                     "the portable sine and cosine are checked\n",
                     name.c_str(), lower, upper, Kalibrace::kParameterNames[j]);
        return 2;
      }
    }
  if (file.rounded)
    std::fprintf(stderr, "calibench: %s: rounded the fractional positions of %d of %zu points to whole pixels\n",
                 name.c_str(), file.rounded, file.problem.points.size());
  return file.problem;
}

int RunBenchmark(const Options& o) {
  const auto loaded = LoadProblem(o);
  if (const int* status = std::get_if<int>(&loaded)) return *status;
  const Problem& problem = std::get<Problem>(loaded);
  std::optional<Trace> trace;
  if (!o.traceFile.empty() && !trace.emplace(o.traceFile).Error().empty()) {
    std::fprintf(stderr, "calibench: --trace: %s\n", trace->Error().c_str());
    return 2;
  }

  if (o.hostSeed) hostrandom::Seed(*o.hostSeed);

  std::unique_ptr<DeviceRuntime> device;
  if (o.runGpu) {
    std::string fallbackReason;
    device = OpenDevice(o.device, o.workers, &fallbackReason);
    if (!fallbackReason.empty())
      std::fprintf(stderr, "calibench: no usable CUDA device (%s); the GPU runs use the device %s\n",
                   fallbackReason.c_str(), device->Name().c_str());
  }
  // Taken here rather than inside the GPU optimizer, so that it can be reported.
  const std::time_t started = std::time(nullptr);
  const std::uint32_t deviceSeed = o.deviceSeed ? *o.deviceSeed : static_cast<std::uint32_t>(started);

  // Declared in construction order, so that the host optimizer is destroyed first.
  std::optional<CUDA_Kalibrace> gpu;
  std::optional<Kalibrace> host;
  if (o.runGpu) gpu.emplace(*device, o.population, deviceSeed, o.deviceMath);
  if (o.runHost) {
    host.emplace();
    if (o.population != host->NP) host->SetPopulationSize(o.population);
  }
  if (host) SetUpProblem(*host, problem);
  if (gpu) SetUpProblem(*gpu, problem);

  const bool records = o.format != Format::Text || o.summary || o.best;
  // The best row of the last run: the parameters, then the objective value.
  std::vector<double> best((gpu ? gpu->D : host->D) + 1);
  const auto keepBest = [&](Diferencialni& optimizer) { optimizer.Elita(best.data()); };
  RunVariant gpuVariant{[&](Diferencialni&) { gpu->PrepareRun(); }, keepBest, "%f ms\t %d\t"};
  RunVariant hostVariant = HostVariant();
  if (records) hostVariant.afterEnd = keepBest;

  if (o.format == Format::Csv) Print(CsvHeader());
  std::vector<RunRecord> runs;
  Progress progress(o.repetitions);
  for (int r = 1; r <= o.repetitions; ++r) {
    progress.Starting(r);
    std::string line, cameras;
    const auto run = [&](Diferencialni& optimizer, RunVariant& variant, const char* name,
                         const std::string& ranOn, std::array<double, 2> center,
                         std::optional<std::uint32_t> seed, const char* math) {
      if (trace)
        variant.atSpread = [&](Diferencialni& opt, int generation, double spread) {
          trace->Row(r, name, generation, opt.ElitaFitness(), spread);
        };
      const RunResult result = TimedRun(optimizer, variant, o.run);
      line += Fragment(variant, result);
      if (!records) return;
      const Residuals residuals = ResidualsOf(problem, best.data(), center[0], center[1]);
      runs.push_back({r, name, ranOn, result, best, center, residuals,
                      static_cast<long long>(optimizer.NP) * result.counter, seed, math});
      if (o.format == Format::Csv) {
        Print(CsvRow(runs.back()));
        Flush();
      }
      if (o.best && !o.summary) cameras += TextCamera(runs.back());
    };
    if (StopRequested()) break;
    // The device takes the centre truncated toward zero.
    if (gpu)
      run(*gpu, gpuVariant, "gpu", device->Name(),
          {std::trunc(problem.centerColumn), std::trunc(problem.centerRow)}, deviceSeed,
          DeviceMathName(o.deviceMath));
    // A stop between the two runs drops the line's GPU half, so that no line is half.
    if (host && !StopRequested())
      run(*host, hostVariant, "host", "host", {problem.centerColumn, problem.centerRow}, std::nullopt, "");
    if (o.format == Format::Text && !StopRequested()) {
      // The GPU fragment has no line end of its own.
      if (!host) line += "\n";
      Print(line + cameras);
      Flush();
    }
  }

  const std::string gpuDevice = device ? device->Name() : "";
  // After a stop the summary and the JSON document cover the finished runs.
  if (o.format == Format::Json) {
    const std::optional<std::uint32_t> usedDeviceSeed = gpu ? std::optional<std::uint32_t>(deviceSeed) : std::nullopt;
    Print(Json(o, DescribeRun(gpuDevice, started, o.hostSeed, usedDeviceSeed), runs, Summarize(runs)));
  }
  else if (o.summary && o.format == Format::Text) {
    Print(TextSummary(Summarize(runs)));
    if (o.best)
      for (const RunRecord* r : BestRuns(runs)) Print(TextCamera(*r));
  }
  if (trace)
    if (const std::string error = trace->Close(); !error.empty()) {
      std::fprintf(stderr, "calibench: --trace: %s\n", error.c_str());
      return 1;
    }
  // The GPU optimizer's destructor cannot raise a failed release; the device counted it.
  host.reset();
  gpu.reset();
  if (device && device->LostReleases() != 0) {
    std::fprintf(stderr, "calibench: device error: %s (releases that failed in destructors: %zu)\n",
                 device->FirstLostRelease().c_str(), device->LostReleases());
    return 1;
  }
  return 0;
}

int ParseAndRun(int argc, char** argv) {
  const auto parsed = ParseOptions(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  return RunBenchmark(std::get<Options>(parsed));
}

}  // namespace

int main(int argc, char** argv) {
  CatchStopSignals();
  int status = 1;
  try {
    status = ParseAndRun(argc, argv);
  } catch (const OutputError& e) {
    return OutputFailed(e);
  } catch (const DeviceError& e) {
    std::fprintf(stderr, "calibench: device error: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "calibench: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "calibench: %s\n", e.what());
  }
  try {
    CloseOutput();
  } catch (const OutputError& e) {
    return status == 0 ? OutputFailed(e) : status;
  }
  if (const int signal = StopRequested()) EndBySignal(signal);
  return status;
}
