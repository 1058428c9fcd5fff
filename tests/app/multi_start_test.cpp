// The multi-start least-squares run on fixtures whose starts' results are
// scripted, so that its first hits, stops and counts follow by hand.
#include "app/run/MultiStart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "app/analysis/Targets.h"

namespace {

using std::chrono::milliseconds;

// A clock that moves only when a scripted solve spends time.
std::chrono::steady_clock::time_point fakeTime{std::chrono::hours(1)};
std::chrono::steady_clock::time_point FakeNow() { return fakeTime; }

const double kNaN = std::numeric_limits<double>::quiet_NaN();

Bounds UnitBounds() {
  Bounds b;
  for (auto& pair : b) pair = {0, 1};
  return b;
}

// Answers start k with objective[k] (NaN: cannot be evaluated) after
// evaluations[k] evaluations and k + 1 ms; the camera is the start itself.
StartSolve Scripted(const std::vector<double>& objective, const std::vector<long long>& evaluations,
                    std::vector<std::array<double, 8>>& seen) {
  return [&objective, &evaluations, &seen](const double* start) -> std::optional<Polished> {
    const std::size_t k = seen.size();
    seen.push_back({});
    std::copy(start, start + 8, seen.back().begin());
    fakeTime += milliseconds(k + 1);
    if (std::isnan(objective[k])) return std::nullopt;
    Polished p{};
    std::copy(start, start + 8, p.vector.begin());
    p.objective = objective[k];
    p.evaluations = evaluations[k];
    return p;
  };
}

TEST(MultiStart, FirstHitsStopsAndCounts) {
  struct Case {
    const char* name;
    std::vector<double> objective;
    std::vector<long long> evaluations;
    MultiStartSettings settings;
    StopReason stop;
    int starts;
    long long evaluationsSpent;
    // (starts, evaluations so far, ms of the timed interval, objective) of every new best.
    std::vector<Sample> samples;
  };
  const auto sample = [](int starts, long long evaluations, int ms, double score) {
    return Sample{starts, evaluations, milliseconds(ms), score};
  };
  const std::vector<Case> cases = {
      // Starts spend 1, 2, 3, 4 ms: the clock reads 1, 3, 6, 10 ms after them.
      {"the smallest target reached at the fourth start",
       {5, 3, 4, 2.5, 1}, {10, 20, 30, 40, 50}, {1000, 2.6, true}, StopReason::Target, 4, 100,
       {sample(1, 10, 1, 5), sample(2, 30, 3, 3), sample(4, 100, 10, 2.5)}},
      {"a target reached at once", {2, 1}, {7, 7}, {1000, 2, true}, StopReason::Target, 1, 7, {sample(1, 7, 1, 2)}},
      // Without a target: the lowest found twice, to 1e-9 of it (3.1 is not a repeat).
      {"the lowest repeated", {5, 3, 3.1, 3 * (1 + 5e-10), 1}, {1, 1, 1, 1, 1}, {1000, std::nullopt, true},
       StopReason::Repeated, 4, 4, {sample(1, 1, 1, 5), sample(2, 2, 3, 3)}},
      // The cap stops before a start: 10, 20 are below 25, 30 is not.
      {"the evaluation cap", {9, 8, 7, 6}, {10, 10, 10, 10}, {25, 1, true}, StopReason::Cap, 3, 30,
       {sample(1, 10, 1, 9), sample(2, 20, 3, 8), sample(3, 30, 6, 7)}},
      // A start that cannot be evaluated costs one evaluation and is no best.
      {"an unevaluable start", {kNaN, 4, kNaN, 2}, {0, 5, 0, 5}, {1000, 2, true}, StopReason::Target, 4, 12,
       {sample(2, 6, 3, 4), sample(4, 12, 10, 2)}},
      {"unsampled", {5, 3, 2}, {1, 1, 1}, {1000, 2, false}, StopReason::Target, 3, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::array<double, 8>> seen;
    std::mt19937_64 generator(7);
    const MultiStartRun run = RunMultiStart(UnitBounds(), generator, Scripted(c.objective, c.evaluations, seen),
                                            c.settings, FakeNow);
    EXPECT_EQ(run.result.stop, c.stop);
    EXPECT_EQ(run.result.counter, c.starts + 1);
    EXPECT_EQ(run.evaluations, c.evaluationsSpent);
    const int ms = c.starts * (c.starts + 1) / 2;
    EXPECT_EQ(run.result.elapsed, milliseconds(ms));
    EXPECT_EQ(run.result.milliseconds, ms);
    ASSERT_EQ(run.startObjectives.size(), static_cast<std::size_t>(c.starts));
    for (int k = 0; k < c.starts; ++k)
      EXPECT_TRUE(run.startObjectives[k] == c.objective[k] || std::isnan(c.objective[k])) << k;
    ASSERT_EQ(run.result.samples.size(), c.samples.size());
    for (std::size_t k = 0; k < c.samples.size(); ++k) {
      EXPECT_EQ(run.result.samples[k].generations, c.samples[k].generations) << k;
      EXPECT_EQ(run.result.samples[k].evaluations, c.samples[k].evaluations) << k;
      EXPECT_EQ(run.result.samples[k].elapsed, c.samples[k].elapsed) << k;
      EXPECT_EQ(run.result.samples[k].score, c.samples[k].score) << k;
    }
    // The best camera is the start of the lowest objective, after it.
    double lowest = INFINITY;
    std::size_t at = 0;
    for (std::size_t k = 0; k < seen.size(); ++k)
      if (c.objective[k] < lowest) lowest = c.objective[k], at = k;
    EXPECT_EQ(run.best[8], lowest);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(run.best[j], seen[at][j]);
  }
}

TEST(MultiStart, StartsAreUniformWithinTheBoundsFromTheirSeed) {
  Bounds bounds = UnitBounds();
  bounds[0] = {100, 300};
  bounds[7] = {-2, -1};
  // std::mt19937_64's first output at its default seed is 14514284786278117030
  // (its standard's sequence): (that >> 11) 2^-53 = 0.78682095486780...
  std::mt19937_64 generator(std::mt19937_64::default_seed);
  const std::array<double, 8> first = DrawStart(bounds, generator);
  EXPECT_NEAR(first[0], 100 + 200 * 0.7868209548678019, 1e-12);

  std::mt19937_64 a(5), b(5), c(6);
  std::array<double, 8> sum{};
  const int draws = 4000;
  for (int k = 0; k < draws; ++k) {
    const std::array<double, 8> x = DrawStart(bounds, a);
    EXPECT_EQ(x, DrawStart(bounds, b)) << "the same seed, the same starts";
    if (k == 0) {
      EXPECT_NE(x, DrawStart(bounds, c)) << "another seed, other starts";
    }
    for (int j = 0; j < 8; ++j) {
      EXPECT_GE(x[j], bounds[j][0]);
      EXPECT_LT(x[j], bounds[j][1]);
      sum[j] += x[j];
    }
  }
  // The mean of uniform draws: the middle, within 5 standard errors (width / sqrt(12 n)).
  for (int j = 0; j < 8; ++j) {
    const double width = bounds[j][1] - bounds[j][0];
    EXPECT_NEAR(sum[j] / draws, (bounds[j][0] + bounds[j][1]) / 2, 5 * width / std::sqrt(12.0 * draws)) << j;
  }
}

}  // namespace
