/*
 * Runs one optimizer from a prepared population to its stop and times the generations. The spread,
 * recomputed once per spreadPeriod generations, is what the threshold test sees before each
 * further generation. Preparation and the afterEnd callback lie outside the clock's stretches, and
 * a sample or a callback that returns true splits the interval in two.
 */
#include "app/run/RunLoop.h"

#include <cmath>
#include <optional>
#include <utility>

namespace {

// Stands in for the spread until the first one is computed; a threshold below it lets the run
// begin.
constexpr double kInitialSpread = 500.0;
constexpr double kTicksPerSecond = 1000.0;

// Why the run stops before generation `g` (counted from 0), the spread
// being the last one computed; nothing when it goes on.
std::optional<StopReason> StopBefore(int g, double spread, const RunSettings& settings) {
  // Tested first, so a run that meets the cap and the threshold together reports Cap.
  if (g >= settings.generationCap) return StopReason::Cap;
  // Written as a negated comparison so that a NaN spread stops the run.
  if (!settings.fixedGenerations && !(spread > settings.spreadThreshold))
    return std::isnan(spread) ? StopReason::NotANumber : StopReason::Spread;
  return std::nullopt;
}

}  // namespace

RunVariant HostVariant() {
  return {[](Diferencialni& optimizer) { optimizer.InitPopulation(); }, {}};
}

// Each end is truncated to whole milliseconds before subtracting: a stretch from 1.9 ms to 2.1 ms
// adds one tick but 0.2 ms to elapsed.
void PausedClock::Pause(std::chrono::steady_clock::time_point end) {
  const auto tick = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  ticks += tick(end) - tick(start);
  elapsed += end - start;
}

double TicksToMilliseconds(long long ticks) { return ticks * 1000.0 / kTicksPerSecond; }

RunResult TimedRun(Diferencialni& optimizer, const RunVariant& variant, const RunSettings& settings,
                   ClockReading now) {
  using Clock = std::chrono::steady_clock;
  optimizer.SetCR(settings.CR);
  optimizer.SetF(settings.F);
  variant.prepare(optimizer);

  PausedClock clock(now);
  std::vector<Sample> samples;
  int counter = 0;
  double spread = kInitialSpread;
  StopReason stop;
  clock.Start();
  for (;;) {
    // The check that stops the run is counted too: a cap of 100 ends with counter at 101. Inside
    // the body counter equals the generations begun.
    if (const std::optional<StopReason> reason = StopBefore(counter++, spread, settings)) {
      stop = *reason;
      break;
    }
    optimizer.Reprodukce();
    if (counter % settings.spreadPeriod == 0) {
      spread = optimizer.StandartDeviation();
      if (variant.atSpread || variant.sampled) {
        const Clock::time_point reading = clock.Read();
        bool paused = false;
        if (variant.sampled) {
          const double score = variant.score ? variant.score(optimizer) : optimizer.ElitaFitness();
          if (samples.empty() || score < samples.back().score)
            samples.push_back({counter, static_cast<long long>(optimizer.NP) * (counter + 1),
                               clock.Elapsed(reading), score});
          paused = true;
        }
        if (variant.atSpread && variant.atSpread(optimizer, counter, spread, reading)) paused = true;
        if (paused) {
          // Ends the stretch at the reading taken before the scoring and the callback, so their
          // time is dropped.
          clock.Pause(reading);
          clock.Start();
        }
      }
    }
  }
  // The end reading after the last generation has completed, whether or not a
  // spread query waited for it.
  optimizer.Synchronize();
  clock.Pause(clock.Read());

  if (variant.afterEnd) variant.afterEnd(optimizer);

  return {TicksToMilliseconds(clock.ticks), std::chrono::duration_cast<std::chrono::nanoseconds>(clock.elapsed), counter,
          stop, std::move(samples)};
}
