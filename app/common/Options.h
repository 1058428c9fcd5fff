// The settings of a benchmark, as the command line gives them; every one
// defaults to the benchmark's fixed value.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/RunResult.h"
#include "gpu/DeviceMath.h"
#include "gpu/GpuForm.h"
#include "gpu/OpenDevice.h"

enum class Format { Text, Csv, Json };

// The gaps of --target-gap when none are given.
inline const std::vector<double> kDefaultTargetGaps = {1e-1, 1e-2, 1e-3, 1e-4};

// How long the work runs before the status line shows on a terminal, unless
// the environment says otherwise.
constexpr std::chrono::milliseconds kStatusDelay{1000};

// The values a sweep gives one setting, in the order given.
struct SweepAxis {
  std::string parameter;  // "population" or "points"
  std::vector<int> values;
};

struct Options {
  int repetitions = 10;
  int population = 80;
  RunSettings run;
  bool runGpu = true;
  bool runHost = true;
  // Multi-start least squares (MultiStart.h), after the host run of each repetition.
  bool runLsq = false;
  DeviceChoice device = DeviceChoice::Automatic;
  DeviceMath deviceMath = DeviceMath::Platform;
  ObjectiveMode objective = ObjectiveMode::Rounded;
  GpuForm gpuForm = GpuForm::Baseline;
  // Workers of the simulated device; 0 means one per processor the process may use.
  unsigned workers = 0;
  // Without a value the host generator keeps its fixed start and the device
  // generators are seeded from the calendar time.
  std::optional<std::uint32_t> hostSeed;
  std::optional<std::uint32_t> deviceSeed;
  Format format = Format::Text;
  bool summary = false;
  // A JSON problem file to calibrate instead of the built-in box; empty: the box.
  std::string problemFile;
  // The view of a multi-view problem file whose runs are timed.
  int view = 0;
  // Where the jointly calibrated camera of a multi-view problem file goes, as
  // an OpenCV FileStorage YAML file; empty: nowhere.
  std::string cameraOut;
  // Run a problem whose bounds let a point's depth reach zero or below.
  bool allowDegenerate = false;
  // Print the calibrated camera (text format).
  bool best = false;
  // Polish every run's best row and report the answer (text format).
  bool polish = false;
  // Where the convergence trace goes; empty: nowhere.
  std::string traceFile;
  // Where the targets' table goes as CSV; empty: nowhere.
  std::string targetsFile;
  // Repetitions performed before the reported ones and left out of every report.
  int warmup = 0;
  // The benchmark once per value, with fixed generations, reported as one row
  // per value and optimizer.
  std::optional<SweepAxis> sweep;
  // The targets' relative gaps above the reference optimum, in the order given.
  std::vector<double> targetGaps = kDefaultTargetGaps;
  // How long the work runs before the status line shows on a terminal: the
  // environment's CALIBENCH_STATUS_DELAY_MS, else a second.
  std::chrono::milliseconds statusDelay = kStatusDelay;
};

// Whether the runs' best rows are polished: a report shows them (--best,
// --summary, csv, json, --targets), --polish asks for it or --camera-out
// needs the answer; never in a sweep.
inline bool Polishes(const Options& o) {
  return !o.sweep && (o.polish || o.best || o.summary || o.format != Format::Text || !o.targetsFile.empty() ||
                      !o.cameraOut.empty());
}

// Whether a multi-view problem file's views are calibrated jointly after the
// runs: a report shows the answer (--polish, --best, --summary, json) or
// --camera-out writes the camera.
inline bool CalibratesJointly(const Options& o) {
  return !o.sweep && (o.polish || o.best || o.summary || o.format == Format::Json || !o.cameraOut.empty());
}

// Whether the runs keep the samples that can be first hits of a target (a best
// value read at every spread computation): a report shows the targets
// (--summary, json, --targets), or a sweep's problem has a reference optimum.
inline bool SamplesFirstHits(const Options& o, bool problemHasReference) {
  return o.sweep ? problemHasReference : o.summary || o.format == Format::Json || !o.targetsFile.empty();
}
