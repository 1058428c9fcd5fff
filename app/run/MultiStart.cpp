/*
 * Draws starts one after another, hands each to the caller's solver and keeps the lowest result.
 * The loop ends on the evaluation cap, on a reached target or, without a target, on a repeated
 * minimum. The generator belongs to the caller and advances with each start, so successive runs
 * continue its sequence.
 */
#include "app/run/MultiStart.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

std::array<double, 8> DrawStart(const Bounds& bounds, std::mt19937_64& generator) {
  std::array<double, 8> start;
  for (int j = 0; j < 8; ++j) {
    // The shift leaves 53 bits, which a double holds exactly, so u stays below 1.
    const double u = static_cast<double>(generator() >> 11) * 0x1p-53;
    start[j] = bounds[j][0] + u * (bounds[j][1] - bounds[j][0]);
  }
  return start;
}

MultiStartRun RunMultiStart(const Bounds& bounds, std::mt19937_64& generator, const StartSolve& solve,
                            const MultiStartSettings& settings, ClockReading now) {
  MultiStartRun run{{}, {}, 0, {}};
  run.best.fill(std::numeric_limits<double>::quiet_NaN());
  PausedClock clock(now);
  std::vector<Sample> samples;
  int starts = 0;
  StopReason stop = StopReason::Cap;
  clock.Start();
  while (run.evaluations < settings.evaluationCap) {
    const std::array<double, 8> start = DrawStart(bounds, generator);
    const std::optional<Polished> solved = solve(start.data());
    ++starts;
    // A failed start still costs 1, so a solver that keeps failing reaches the cap.
    run.evaluations += solved ? solved->evaluations : 1;
    const double objective = solved ? solved->objective : std::numeric_limits<double>::quiet_NaN();
    run.startObjectives.push_back(objective);
    const double lowest = run.best[8];
    // Compared before best is updated, so lowest comes from earlier starts. NaN on either side
    // compares false: neither the first start nor a failed one is a repeat.
    const bool repeated = !settings.target && std::fabs(objective - lowest) <= kRepeatTolerance * lowest;
    if (solved && (std::isnan(lowest) || objective < lowest)) {
      std::copy(solved->vector.begin(), solved->vector.end(), run.best.begin());
      run.best[8] = objective;
      if (settings.sampled) {
        const auto reading = clock.Read();
        samples.push_back({starts, run.evaluations, clock.Elapsed(reading), objective});
        clock.Pause(reading);
        clock.Start();
      }
    }
    if (settings.target && objective <= *settings.target) {
      stop = StopReason::Target;
      break;
    }
    if (repeated) {
      stop = StopReason::Repeated;
      break;
    }
  }
  clock.Pause(clock.Read());
  run.result = {TicksToMilliseconds(clock.ticks), std::chrono::duration_cast<std::chrono::nanoseconds>(clock.elapsed), starts + 1, stop, std::move(samples)};
  return run;
}
