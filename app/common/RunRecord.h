// app/common: what every stage shares: the settings, problem and run-record values, checked output.
//
// What one reported run leaves behind: its result, the calibrated camera and
// what ran it. The benchmark produces these; the reports and the summary read them.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/common/Residuals.h"
#include "app/common/RunResult.h"
#include "calibration/LeastSquares.h"

// A fact that says a calibrated camera is not to be trusted (see Diagnostics.h).
struct Condition {
  // "under-determined", "ill-conditioned", "at bound", "runs disagree" or (of
  // a joint calibration) "view disagrees"
  std::string name;
  std::string detail;  // one line: what, naming the parameters, bounds or runs
};

struct RunRecord {
  int repetition;  // from 1
  std::string optimizer;  // "gpu", "host" or "lsq" (kOptimizerNames)
  std::string device;  // what ran it
  RunResult result;
  std::vector<double> best;  // the best row: parameters, then its objective value
  std::array<double, 2> center;  // the image centre this optimizer used (the device's is truncated)
  Residuals residuals;  // of the best row, with that centre
  // Objective evaluations: the prepared population's and one per individual and
  // generation; of an lsq run, Ceres' residual and Jacobian evaluations.
  long long evaluations;
  std::optional<std::uint32_t> deviceSeed;  // the GPU runs' seed, also when taken from the clock
  std::string deviceMath;  // gpu runs: "platform" or "portable"; empty for host runs
  // Whether the run went on to the cap whatever its spread (--fixed-generations).
  bool fixedGenerations;
  // The best row refined by least squares on the measured positions, with the
  // problem's centre as given, and its uncertainty; only where a report asks
  // for it (Polishes), and none when the row could not be evaluated.
  std::optional<Polished> polished = std::nullopt;
  std::optional<Uncertainty> uncertainty = std::nullopt;
  // The polished camera's own conditions (CameraConditions).
  std::vector<Condition> conditions = {};
  // The best row's value on the objective common to the benchmark's optimizers
  // (CommonObservationsOf, or the measured positions of the exact objective),
  // which its targets are scored on.
  double score = std::numeric_limits<double>::quiet_NaN();
  // How the optimizer's own objective differs from the common one ("single
  // precision" ...); empty when it is the common one.
  std::string ownObjective = "";
  // The least-squares minimum of the common objective reached from the best
  // row (the polish on that data), where a report polishes: f_ref is the least.
  std::optional<double> commonMinimum = std::nullopt;
  // An lsq run's starts: each one's least-squares minimum on the common
  // objective, in order, NaN where it could not be evaluated; empty for the others.
  std::vector<double> startObjectives = {};
};

// The optimizers of a benchmark, in the order they run and are reported.
inline constexpr const char* kOptimizerNames[] = {"gpu", "host", "lsq"};

// Generations performed by the run; an lsq run's starts.
inline int Generations(const RunRecord& r) { return r.result.counter - 1; }

// The run time on the fine clock, in microseconds.
inline double Microseconds(const RunResult& r) { return r.elapsed.count() / 1000.0; }

// Fine-clock run time divided by the generations performed; NaN without any.
inline double MicrosecondsPerGeneration(const RunRecord& r) {
  return Generations(r) > 0 ? Microseconds(r.result) / Generations(r) : std::numeric_limits<double>::quiet_NaN();
}
