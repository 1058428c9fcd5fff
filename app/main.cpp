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
#include "app/Progress.h"
#include "app/Report.h"
#include "app/Residuals.h"
#include "app/RunLoop.h"
#include "app/Scenario.h"
#include "app/StopSignals.h"
#include "app/Sweep.h"
#include "app/Trace.h"
#include "calibration/Kalibrace.h"
#include "gpu/CUDA_Kalibrace.h"
#include "gpu/DeviceRuntime.h"
#include "optimizer/HostRandom.h"

namespace {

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

// Everything the repetitions of one benchmark share.
struct Setting {
  const Problem& problem;
  DeviceRuntime* device;  // null without GPU runs
  std::uint32_t deviceSeed;
  Trace* trace;  // null without --trace
  Progress& progress;
};

// Sets the problem up in the optimizers that `o` selects, at its population,
// and performs the warm-up and then the repetitions. With `printRuns` each
// repetition's report line (text) or rows (csv) are printed as it ends.
// Returns the records of the reported runs when anything needs them.
std::vector<RunRecord> Measure(const Options& o, const Setting& s, const std::string& what, bool printRuns) {
  // Declared in construction order, so that the host optimizer is destroyed first.
  std::optional<CUDA_Kalibrace> gpu;
  std::optional<Kalibrace> host;
  if (o.runGpu) gpu.emplace(*s.device, o.population, s.deviceSeed, o.deviceMath, o.gpuForm);
  if (o.runHost) {
    host.emplace();
    if (o.population != host->NP) host->SetPopulationSize(o.population);
  }
  if (host) SetUpProblem(*host, s.problem);
  if (gpu) SetUpProblem(*gpu, s.problem);

  const bool records = o.format != Format::Text || o.summary || o.best || o.sweep;
  // The best row of the last run: the parameters, then the objective value.
  std::vector<double> best((gpu ? gpu->D : host->D) + 1);
  const auto keepBest = [&](Diferencialni& optimizer) { optimizer.Elita(best.data()); };
  RunVariant gpuVariant{[&](Diferencialni&) { gpu->PrepareRun(); }, keepBest, "%f ms\t %d\t"};
  RunVariant hostVariant = HostVariant();
  if (records) hostVariant.afterEnd = keepBest;

  std::vector<RunRecord> runs;
  for (int r = 1 - o.warmup; r <= o.repetitions; ++r) {
    const bool reported = r >= 1;
    s.progress.Label(what + (reported ? "repetition " + std::to_string(r) + " of " + std::to_string(o.repetitions)
                                      : "warm-up " + std::to_string(r + o.warmup) + " of " +
                                            std::to_string(o.warmup)));
    std::string line, cameras;
    const auto run = [&](Diferencialni& optimizer, RunVariant& variant, const char* name,
                         const std::string& ranOn, std::array<double, 2> center,
                         std::optional<std::uint32_t> seed, const char* math) {
      // Set for every run, so that none keeps the previous repetition's; empty
      // (nothing added to the timed loop) without a trace or a status line.
      const SpreadCheck progress = s.progress.Check(name);
      Trace* const trace = reported ? s.trace : nullptr;
      variant.atSpread = {};
      if (trace || progress)
        variant.atSpread = [trace, progress, name, r](Diferencialni& opt, int generation, double spread,
                                                      std::chrono::steady_clock::time_point now) {
          if (trace) trace->Row(r, name, generation, opt.ElitaFitness(), spread);
          const bool drawn = progress && progress(opt, generation, spread, now);
          return trace || drawn;
        };
      const RunResult result = TimedRun(optimizer, variant, o.run);
      if (!reported) return;
      line += Fragment(variant, result);
      if (!records) return;
      const Residuals residuals = ResidualsOf(s.problem, best.data(), center[0], center[1]);
      runs.push_back({r, name, ranOn, result, best, center, residuals,
                      static_cast<long long>(optimizer.NP) * result.counter, seed, math, o.run.fixedGenerations});
      if (printRuns && o.format == Format::Csv) {
        s.progress.Clear();
        Print(CsvRow(runs.back()));
        Flush();
      }
      if (o.best && !o.summary) cameras += TextCamera(runs.back());
    };
    if (StopRequested()) break;
    // The device takes the centre truncated toward zero.
    if (gpu)
      run(*gpu, gpuVariant, "gpu", s.device->Name(),
          {std::trunc(s.problem.centerColumn), std::trunc(s.problem.centerRow)}, s.deviceSeed,
          DeviceMathName(o.deviceMath));
    // A stop between the two runs drops the line's GPU half, so that no line is half.
    if (host && !StopRequested())
      run(*host, hostVariant, "host", "host", {s.problem.centerColumn, s.problem.centerRow}, std::nullopt, "");
    if (reported && printRuns && o.format == Format::Text && !StopRequested()) {
      // The GPU fragment has no line end of its own.
      if (!host) line += "\n";
      s.progress.Clear();
      Print(line + cameras);
      Flush();
    }
  }
  return runs;
}

// The benchmark at each value of the sweep; prints the rows of text and csv
// as each value ends and returns them all. After a stop the rows cover the
// values whose repetitions all finished.
std::vector<SweepRow> Sweep(const Options& o, const Setting& s) {
  if (o.format == Format::Text) Print(SweepTextHeader(*o.sweep));
  if (o.format == Format::Csv) Print(SweepCsvHeader(*o.sweep));
  std::vector<SweepRow> all;
  const bool points = o.sweep->parameter == "points";
  for (int value : o.sweep->values) {
    Options at = o;
    if (!points) at.population = value;
    const Problem problem = points ? EvenlySpacedPoints(s.problem, value) : s.problem;
    const std::vector<RunRecord> runs = Measure(at, {problem, s.device, s.deviceSeed, s.trace, s.progress},
                                                o.sweep->parameter + " " + std::to_string(value) + ", ", false);
    if (StopRequested()) break;
    s.progress.Clear();
    for (const SweepRow& row : SweepRows(value, Summarize(runs))) {
      if (o.format == Format::Text) Print(SweepTextRow(row));
      if (o.format == Format::Csv) Print(SweepCsvRow(row));
      all.push_back(row);
    }
    Flush();
  }
  return all;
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

  if (o.sweep && o.sweep->parameter == "points")
    for (int value : o.sweep->values)
      if (value > static_cast<int>(problem.points.size()) || ObservedCount(EvenlySpacedPoints(problem, value)) == 0)
        return OptionError("--sweep: Value " + std::to_string(value) + " is not 1 to the " +
                           std::to_string(problem.points.size()) + " points of the problem, or leaves none observed");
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

  Progress progress(isatty(STDERR_FILENO), stderr);
  const Setting setting{problem, device.get(), deviceSeed, trace ? &*trace : nullptr, progress};
  const auto context = [&] {
    return DescribeRun(device ? device->Name() : "", started, o.hostSeed,
                       device ? std::optional<std::uint32_t>(deviceSeed) : std::nullopt);
  };
  if (o.sweep) {
    const std::vector<SweepRow> rows = Sweep(o, setting);
    if (o.format == Format::Json) Print(SweepJson(o, context(), rows));
  } else {
    if (o.format == Format::Csv) Print(CsvHeader());
    const std::vector<RunRecord> runs = Measure(o, setting, "", true);
    progress.Clear();
    // After a stop the summary and the JSON document cover the finished runs.
    if (o.format == Format::Json) Print(Json(o, context(), runs, Summarize(runs)));
    else if (o.summary && o.format == Format::Text) {
      Print(TextSummary(Summarize(runs)));
      Print(TextStopReasons(runs));
      if (o.best)
        for (const RunRecord* r : BestRuns(runs)) Print(TextCamera(*r));
    }
  }
  if (trace)
    if (const std::string error = trace->Close(); !error.empty()) {
      std::fprintf(stderr, "calibench: --trace: %s\n", error.c_str());
      return 1;
    }
  // The optimizers are gone with Measure. The GPU optimizer's destructor cannot
  // raise a failed release; the device counted it.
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
