/*
 * Runs one optimizer from preparation to its stop and measures the time in between. TimedRun lets
 * the variant prepare the population before the clock starts, alternates generations with periodic
 * spread queries, and calls afterEnd once the clock has been read. Fragment prints the result in
 * the variant's own format.
 */
#include "app/RunLoop.h"

#include <cstdio>

namespace {

constexpr double kInitialSpread = 500.0;
constexpr double kTicksPerSecond = 1000.0;

}  // namespace

RunVariant HostVariant() {
  return {[](Diferencialni& optimizer) { optimizer.InitPopulation(); }, {}, "%f ms %d\n"};
}

double TicksToMilliseconds(long long ticks) { return ticks * 1000.0 / kTicksPerSecond; }

RunResult TimedRun(Diferencialni& optimizer, const RunVariant& variant, const RunSettings& settings,
                   const SpreadCheck& check) {
  using Clock = std::chrono::steady_clock;
  optimizer.SetCR(settings.CR);
  optimizer.SetF(settings.F);
  variant.prepare(optimizer);

  int counter = 0;
  // Stands in until the first query, so a threshold below this start value lets the run begin.
  double spread = kInitialSpread;
  Clock::time_point start = Clock::now();
  for (;;) {
    // The counter also counts the pass that breaks off: a cap of 900 performs generations 0 to 899
    // and ends with 901... less one, 900 generations done.
    const int g = counter++;
    if (g >= settings.generationCap) break;
    // Written as a negated comparison so that a NaN spread stops the run.
    if (!settings.fixedGenerations && !(spread > settings.spreadThreshold)) break;
    optimizer.Reprodukce();
    if (counter % settings.spreadPeriod == 0) {
      spread = optimizer.StandartDeviation();
      if (check) {
        const Clock::time_point paused = Clock::now();
        // Moving the start by the check's duration keeps it out of both readings.
        if (check(optimizer, counter, spread, paused)) start += Clock::now() - paused;
      }
    }
  }
  const Clock::time_point end = Clock::now();

  if (variant.afterEnd) variant.afterEnd(optimizer);

  const auto tick = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  // Each reading is cut to whole milliseconds before subtracting, so 10.9 to 12.1 ms counts as 2
  // here while the nanosecond value keeps 1.2 ms.
  return {TicksToMilliseconds(tick(end) - tick(start)),
          std::chrono::duration_cast<std::chrono::nanoseconds>(end - start), counter};
}

std::string Fragment(const RunVariant& variant, const RunResult& result) {
  // The first call only measures the length. The format must take a double and then an int.
  const int size = std::snprintf(nullptr, 0, variant.format, result.milliseconds, result.counter);
  std::string text(size, '\0');
  std::snprintf(text.data(), text.size() + 1, variant.format, result.milliseconds, result.counter);
  return text;
}
