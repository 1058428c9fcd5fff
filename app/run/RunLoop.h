// One timed optimisation of any optimizer of the family: set the control
// parameters, prepare a fresh population, run generations until the cap or the
// spread threshold stops it, and measure the generations' elapsed real time.
#pragma once

#include <chrono>
#include <functional>

#include "app/common/RunResult.h"
#include "optimizer/Diferencialni.h"

// What differs between runs of different optimizers.
struct RunVariant {
  std::function<void(Diferencialni&)> prepare;
  // Called after the end reading of the clock, outside the timed interval; may be empty.
  std::function<void(Diferencialni&)> afterEnd;
  // Called after every spread computation; may be empty.
  SpreadCheck atSpread = {};
  // Whether the run scores its best row at every spread computation and keeps
  // the Samples that can be first hits of a target (RunResult::samples); the
  // query and the scoring are left out of the timed interval.
  bool sampled = false;
  // The score of the optimizer's best row, on an objective common to every
  // optimizer of a benchmark; empty: the optimizer's own value (ElitaFitness).
  std::function<double(Diferencialni&)> score = {};
};

// InitPopulation as preparation, nothing after the end.
RunVariant HostVariant();

// The clock of the timed interval; tests give one of their own.
using ClockReading = std::chrono::steady_clock::time_point (*)();
inline std::chrono::steady_clock::time_point SteadyNow() { return std::chrono::steady_clock::now(); }

// The timed interval of a run: the sum of the stretches between a Start and
// the Pause after it, in one-millisecond ticks and at full resolution.
struct PausedClock {
  explicit PausedClock(ClockReading now) : now(now) {}
  std::chrono::steady_clock::time_point Read() const { return now(); }
  void Start() { start = now(); }
  void Pause(std::chrono::steady_clock::time_point end);
  // The interval up to `reading`, taken while the clock runs.
  std::chrono::nanoseconds Elapsed(std::chrono::steady_clock::time_point reading) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed + (reading - start));
  }

  ClockReading now;
  std::chrono::steady_clock::time_point start;
  long long ticks = 0;
  std::chrono::steady_clock::duration elapsed{};
};

RunResult TimedRun(Diferencialni& optimizer, const RunVariant& variant, const RunSettings& settings = {},
                   ClockReading now = SteadyNow);

// The milliseconds reported for a difference of `ticks` one-millisecond ticks.
double TicksToMilliseconds(long long ticks);
