// The program: parse the command line, load and check the problem, open the
// device, run the benchmark and report it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <variant>

#include "app/cmdline/CommandLine.h"
#include "app/common/Output.h"
#include "app/common/Problem.h"
#include "app/common/StopSignals.h"
#include "app/problem/Load.h"
#include "app/report/CameraReport.h"
#include "app/report/Context.h"
#include "app/report/JointReport.h"
#include "app/report/Progress.h"
#include "app/report/Reporter.h"
#include "app/report/Sweep.h"
#include "app/report/TargetReport.h"
#include "app/report/Trace.h"
#include "app/run/InjectedFault.h"
#include "app/run/Measure.h"
#include "calibration/LeastSquares.h"
#include "optimizer/HostRandom.h"

namespace {

// The benchmark of a loaded problem (`problem`, the view of `file` whose runs
// are timed) with its outputs open, then its warnings and the files beside the
// report; the exit status.
int Benchmark(const Options& o, const ProblemFile& file, const Problem& problem, Trace* trace,
              OutputFile* targetsFile) {
  if (o.hostSeed) hostrandom::Seed(*o.hostSeed);
  std::string fallbackReason;
  const std::unique_ptr<DeviceRuntime> device = o.runGpu ? OpenGpuDevice(o, fallbackReason) : nullptr;
  // Taken here rather than inside the GPU optimizer, so that it can be reported.
  const std::time_t started = std::time(nullptr);
  const std::uint32_t deviceSeed = o.deviceSeed ? *o.deviceSeed : static_cast<std::uint32_t>(started);
  const RunContext context = DescribeRun(device ? device->Name() : "", started, o.hostSeed,
                                         device ? std::optional<std::uint32_t>(deviceSeed) : std::nullopt,
                                         fallbackReason);

  Progress progress(isatty(STDERR_FILENO), stderr, Progress::Clock::now(), o.statusDelay);
  const bool joins = file.views && CalibratesJointly(o);
  const Setting setting{problem, device.get(), deviceSeed, trace, progress, joins ? &file : nullptr};
  OutputStream out([&progress] { progress.Clear(); });
  bool allNotANumber = false;
  if (o.sweep) {
    MeasureSweep(o, setting, *MakeSweepReporter(o, context, out));
  } else {
    const Results results = Measure(o, setting, *MakeReporter(o, context, out));
    // Facts about the problem and the runs, not failures: no exit status changes.
    if (Polishes(o)) {
      Flush();  // the report first, so that on a terminal the warnings follow it
      std::fputs(ConditionWarnings(results.conditions).c_str(), stderr);
    }
    if (!results.beatenReference.empty())
      std::fprintf(stderr, "calibench: %s: %s\n", ProblemName(o).c_str(), results.beatenReference.c_str());
    if (results.joint) {
      std::fputs(ConditionWarnings(results.joint->conditions).c_str(), stderr);
      if (!o.cameraOut.empty())
        if (const std::string why = WriteCameraFile(o.cameraOut, *results.joint); !why.empty()) {
          std::fprintf(stderr, "calibench: --camera-out: %s: %s\n", Printable(o.cameraOut).c_str(), why.c_str());
          return 1;
        }
    }
    if (targetsFile && !WriteTargets(*targetsFile, results)) return 1;
    allNotANumber = results.allNotANumber;
  }

  if (trace && !trace->Close()) return 1;
  // Reported as they are, but no result: a failure, not a benchmark.
  if (allNotANumber) {
    std::fprintf(stderr, "calibench: %s: every run stopped on a not-a-number spread (the objective overflows or "
                         "is undefined within the bounds), so nothing was measured\n", ProblemName(o).c_str());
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

// The problem loaded and checked and the outputs opened, before any work.
int RunBenchmark(const Options& o) {
  const auto loaded = LoadProblem(o);
  if (!loaded) return 2;
  if (const std::string error = Polishes(o) ? LoadLeastSquares() : ""; !error.empty()) {
    std::fprintf(stderr, "calibench: %s\n", error.c_str());
    return 1;
  }
  // Said before the bodies are built: for large problems they are most of the
  // program's memory.
  const BodyMemory memory = BodyMemoryOf(MostPoints(loaded->second, o), o.runGpu + o.runHost, AvailableMemory(), ProblemName(o));
  if (!memory.message.empty()) std::fprintf(stderr, "calibench: %s\n", memory.message.c_str());
  if (!memory.fits) return 1;
  // Every output opened before any work, so that a path that cannot be
  // written fails at once and nothing is written before all are open.
  std::optional<Trace> trace;
  if (!o.traceFile.empty() && !trace.emplace(o.traceFile, o.problemFile).IsOpen()) return 2;
  std::optional<OutputFile> targetsFile;
  const std::vector<std::pair<std::string, const char*>> others = {{o.problemFile, "the problem file"},
                                                                   {o.traceFile, "the trace"}};
  if (!o.targetsFile.empty() && !targetsFile.emplace("--targets", o.targetsFile, "the targets' table", others).IsOpen())
    return 2;
  if (const std::string why = o.cameraOut.empty() ? "" : CameraFileProblem(o); !why.empty()) {
    std::fprintf(stderr, "calibench: --camera-out: %s: %s\n", Printable(o.cameraOut).c_str(), why.c_str());
    return 2;
  }
  return Benchmark(o, loaded->first, loaded->second, trace ? &*trace : nullptr, targetsFile ? &*targetsFile : nullptr);
}

int ParseAndRun(int argc, char** argv) {
  const auto parsed = ParseOptions(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  if (const std::string fault = InjectedFaultError(); !fault.empty()) {
    std::fprintf(stderr, "calibench: %s\n", Printable(fault).c_str());
    return 2;
  }
  return RunBenchmark(std::get<Options>(parsed));
}

}  // namespace

int main(int argc, char** argv) {
  GuardStandardDescriptors();
  CatchStopSignals();
  int status = 1;
  try {
    status = ParseAndRun(argc, argv);
  } catch (const OutputError& e) {
    return OutputFailed(e);
  } catch (const DeviceError& e) {
    std::fprintf(stderr, "calibench: device error: %s\n", Printable(e.what()).c_str());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "calibench: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "calibench: %s\n", Printable(e.what()).c_str());
  }
  try {
    CloseOutput();
  } catch (const OutputError& e) {
    return status == 0 ? OutputFailed(e) : status;
  }
  if (const int signal = StopRequested()) EndBySignal(signal);
  return status;
}
