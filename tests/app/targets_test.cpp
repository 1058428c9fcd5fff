#include "app/Targets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using std::chrono::microseconds;

Sample At(int generations, double ms, double best) {
  // Ten individuals: the prepared population and ten evaluations per generation.
  return {generations, 10LL * (generations + 1), microseconds(static_cast<long long>(ms * 1000)), best};
}

// Three runs and f_ref 2, worked by hand: a run that reaches a target costs what it spent until the
// first spread computation at or below it, one that does not its whole run.
struct FixtureRun {
  std::vector<Sample> samples;
  long long evaluations;
  double ms;
};
const FixtureRun kRuns[] = {
    {{At(10, 1.0, 5.0), At(20, 2.0, 3.0), At(30, 3.0, 2.05)}, 310, 3.5},
    {{At(10, 0.5, 2.5), At(20, 1.5, 2.009)}, 210, 1.6},
    {{At(10, 2.0, 4.0), At(20, 4.0, 2.6)}, 210, 4.5},
};

TEST(Targets, SuccessRateMediansAndExpectedRunningTimeOfAHandWorkedFixture) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double gap;
    int reached;
    double medianMs, medianEvaluations, ertEvaluations, ertMs;
  };
  const Case cases[] = {
      // Target 3: every run, the first at the sample that equals it; (210 + 110 + 210) / 3, (2 + 0.5 + 4) / 3.
      {0.5, 3, 2.0, 210, 530.0 / 3, 6.5 / 3},
      // Target 2.02: only the second run, at 1.5 ms; the others add 310 + 210 evaluations and 3.5 + 4.5 ms.
      {0.01, 1, 1.5, 210, 730, 9.5},
      // Target 2.0002: none, so the expected running time is infinite.
      {1e-4, 0, NAN, NAN, inf, inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    const double target = TargetValue(2.0, c.gap);
    std::vector<Attempt> attempts;
    for (const FixtureRun& r : kRuns)
      attempts.push_back(AttemptOf(r.samples, r.evaluations, microseconds(static_cast<long long>(r.ms * 1000)), target));
    const TargetOutcome o = OutcomeOf(c.gap, target, attempts);
    EXPECT_EQ(o.gap, c.gap);
    EXPECT_DOUBLE_EQ(o.target, 2.0 * (1 + c.gap));
    EXPECT_EQ(o.reached, c.reached);
    EXPECT_EQ(o.runs, 3);
    if (c.reached) {
      EXPECT_DOUBLE_EQ(o.medianMilliseconds, c.medianMs);
      EXPECT_DOUBLE_EQ(o.medianEvaluations, c.medianEvaluations);
    } else {
      EXPECT_TRUE(std::isnan(o.medianMilliseconds));
      EXPECT_TRUE(std::isnan(o.medianEvaluations));
    }
    EXPECT_DOUBLE_EQ(o.ertEvaluations, c.ertEvaluations);
    EXPECT_DOUBLE_EQ(o.ertMilliseconds, c.ertMs);
  }
}

TEST(Targets, FirstHitIsTheEarliestSampleAtOrBelowTheTarget) {
  const std::vector<Sample> samples = {At(10, 1, 4.0), At(20, 2, 3.0), At(30, 3, NAN), At(40, 4, 1.0),
                                       At(50, 5, 0.5)};
  struct Case {
    double target;
    int generations;  // 0: no hit
  };
  const Case cases[] = {{5.0, 10}, {3.0, 20}, {2.9, 40}, {0.5, 50}, {0.4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Sample* hit = FirstHit(samples, c.target);
    if (c.generations == 0) {
      EXPECT_EQ(hit, nullptr);
    } else {
      ASSERT_NE(hit, nullptr);
      EXPECT_EQ(hit->generations, c.generations);
    }
  }
  // A run that a threshold stopped before its first spread computation has no sample to reach anything.
  const Attempt none = AttemptOf({}, 80, microseconds(7), 1e9);
  EXPECT_FALSE(none.reached);
  EXPECT_EQ(none.evaluations, 80);
  EXPECT_DOUBLE_EQ(none.milliseconds, 0.007);
}

TEST(Targets, TheVerdictGapIsTheDefaultOneWhenListedElseTheFirst) {
  EXPECT_EQ(VerdictGap(kDefaultTargetGaps), 1e-2);
  EXPECT_EQ(VerdictGap({1e-3, 1e-2}), 1e-2);
  EXPECT_EQ(VerdictGap({1e-3, 0.5}), 1e-3);
  EXPECT_THROW(VerdictGap({}), std::invalid_argument);
  EXPECT_THROW(OutcomeOf(0.1, 1.0, {}), std::invalid_argument);
}

}  // namespace
