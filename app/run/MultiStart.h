// Multi-start least squares, the benchmark's third optimizer (`lsq`): a run is
// a sequence of independent starts drawn uniformly within the bounds, each
// solved by the bounded least-squares problem of the polish, on the objective
// common to the benchmark's optimizers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "app/common/RunResult.h"
#include "app/run/RunLoop.h"
#include "calibration/LeastSquares.h"

// The seed of the starts' generator without --host-seed: 1, the host seed the reports name then.
constexpr std::uint64_t kDefaultStartSeed = 1;

// A start: parameter j is lower_j + u (upper_j - lower_j), u = (the
// generator's next 64 bits >> 11) 2^-53, for j = fx ... tz in order: one draw
// per parameter, the same on every platform.
std::array<double, 8> DrawStart(const Bounds& bounds, std::mt19937_64& generator);

// The camera a start reaches, or nothing when it cannot be evaluated (Polish).
using StartSolve = std::function<std::optional<Polished>(const double* start)>;

struct MultiStartSettings {
  // No start begins once the starts have spent this many evaluations (the DE's
  // generation cap times its population): StopReason::Cap.
  long long evaluationCap;
  // With a known reference optimum, the smallest target: the run stops after
  // the first start that reaches it (StopReason::Target). Without one, after
  // the first start whose objective repeats the lowest of the earlier starts'
  // to within kRepeatTolerance of it (StopReason::Repeated).
  std::optional<double> target;
  // Whether the run keeps the samples that can be first hits (RunVariant::sampled).
  bool sampled;
};

// Relative agreement of two starts' objectives that counts as one minimum found twice.
constexpr double kRepeatTolerance = 1e-9;

struct MultiStartRun {
  // counter: the starts plus one; a sample after every start whose objective
  // fell below every earlier one's, its generations the starts so far; the
  // timed interval leaves out the recording of the samples.
  RunResult result;
  std::array<double, 9> best;  // the lowest start's camera, then its objective; NaN when no start could be solved
  long long evaluations;  // Ceres' residual and Jacobian evaluations; 1 for a start that could not be evaluated
  std::vector<double> startObjectives;  // per start, in order; NaN where it could not be evaluated
};

MultiStartRun RunMultiStart(const Bounds& bounds, std::mt19937_64& generator, const StartSolve& solve,
                            const MultiStartSettings& settings, ClockReading now = SteadyNow);
