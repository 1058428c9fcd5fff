#include "app/analysis/Targets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/analysis/Results.h"
#include "app/report/TargetReport.h"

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

TEST(Targets, TheMediansOfOddAndEvenCountsAreMediansNotMeans) {
  // Unsorted, with one far value, so that a mean, an unsorted middle or the
  // upper of two middles each gives another figure; the runs that missed add
  // only to the expected running time.
  struct Case {
    const char* name;
    std::vector<Attempt> attempts;
    double medianMs, medianEvaluations, ertMs, ertEvaluations;
  };
  const Case cases[] = {
      {"three hits", {{true, 300, 30}, {true, 10, 1}, {false, 50, 5}, {true, 20, 2}}, 2, 20, 38.0 / 3, 380.0 / 3},
      {"four hits", {{true, 300, 30}, {true, 10, 1}, {true, 30, 3}, {false, 60, 6}, {true, 20, 2}}, 2.5, 25, 10.5,
       105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TargetOutcome o = OutcomeOf(0.01, 2.02, c.attempts);
    EXPECT_EQ(o.runs, static_cast<int>(c.attempts.size()));
    EXPECT_EQ(o.reached, static_cast<int>(c.attempts.size()) - 1);
    EXPECT_DOUBLE_EQ(o.medianMilliseconds, c.medianMs);
    EXPECT_DOUBLE_EQ(o.medianEvaluations, c.medianEvaluations);
    EXPECT_DOUBLE_EQ(o.ertMilliseconds, c.ertMs);
    EXPECT_DOUBLE_EQ(o.ertEvaluations, c.ertEvaluations);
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


// A run whose best objective at generations 10, 20, ... is `bests`, each sample 1 ms after the last; it ends
// at the last sample, at one more millisecond.
RunRecord Sampled(int repetition, const char* optimizer, std::vector<double> bests, std::array<double, 2> center) {
  RunResult result{0, microseconds(1000 * (bests.size() + 1)), 10 * static_cast<int>(bests.size()) + 1};
  for (std::size_t k = 0; k < bests.size(); ++k) result.samples.push_back(At(10 * (k + 1), k + 1.0, bests[k]));
  return {repetition, optimizer, optimizer, result, std::vector<double>(9, bests.back()), center, {8, 0, 0},
          10LL * result.counter, std::nullopt, "", false};
}

TEST(TargetReport, PerOptimizerOutcomesAndTheVerdictOfTheRunningTimes) {
  const double inf = std::numeric_limits<double>::infinity();
  // f_ref 1; gaps 0.5 (target 1.5) and 0.01 (target 1.01), the verdict's.
  struct Case {
    const char* name;
    std::vector<std::vector<double>> gpu, host;
    double ratio;  // host / gpu at gap 0.01; NaN: neither reached it
    const char* shown;
  };
  const Case cases[] = {
      // GPU: hits at 2 and 1 ms, ERT 1.5 ms; host: one hit at 3 ms, one whole run of 4 ms, ERT 7 ms.
      {"both reach it", {{2, 1.0}, {1.0}}, {{3, 2, 1.0}, {3, 2, 1.2}}, 7.0 / 1.5, "7.000 ms / 1.500 ms = 4.667"},
      {"no gpu run reaches it", {{1.2}}, {{1.0}}, 0.0, "1.000 ms / inf ms = 0.000"},
      {"no host run reaches it", {{1.0}}, {{1.2}}, inf, "inf ms / 1.000 ms = inf"},
      {"neither", {{1.2}}, {{1.2}}, NAN, "inf ms / inf ms = undefined, no run of either reached it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RunRecord> runs;
    for (std::size_t k = 0; k < c.gpu.size(); ++k) runs.push_back(Sampled(k + 1, "gpu", c.gpu[k], {200, 150}));
    for (std::size_t k = 0; k < c.host.size(); ++k) runs.push_back(Sampled(k + 1, "host", c.host[k], {200.5, 150.5}));
    const TargetSummary t = SummarizeTargets(runs, {1.0, "problem"}, {0.5, 0.01}, 10);
    ASSERT_EQ(t.optimizers.size(), 2u);
    EXPECT_EQ(t.optimizers[0].optimizer, "gpu");
    ASSERT_EQ(t.optimizers[1].outcomes.size(), 2u);
    EXPECT_EQ(t.optimizers[1].outcomes[0].reached, static_cast<int>(c.host.size())) << "every run is below 1.5";
    EXPECT_TRUE(t.gpuCentreTruncated);
    ASSERT_TRUE(t.hostToGpuErtRatio.has_value());
    if (std::isnan(c.ratio)) {
      EXPECT_TRUE(std::isnan(*t.hostToGpuErtRatio));
    } else {
      EXPECT_DOUBLE_EQ(*t.hostToGpuErtRatio, c.ratio);
    }
    const std::string text = TextTargets(t, 2.5);
    EXPECT_NE(text.find("verdict: host / gpu expected running time to gap 0.01: " + std::string(c.shown) +
                        " (above 1: the GPU reaches the answer sooner); per generation 2.500\n"),
              std::string::npos)
        << text;
    const nlohmann::json doc = TargetsJson(t);
    EXPECT_EQ(doc["reference"], 1.0);
    EXPECT_EQ(doc["verdict_gap"], 0.01);
    EXPECT_EQ(doc["gaps"], nlohmann::json::array({0.5, 0.01}));
    const nlohmann::json& hostAtVerdict = doc["optimizers"][1]["targets"][1];
    EXPECT_EQ(hostAtVerdict["ert_ms"].is_null(), hostAtVerdict["reached"] == 0) << "an infinite ERT is null";
    EXPECT_EQ(doc["host_to_gpu_ert_ratio"].is_null(), !std::isfinite(c.ratio));
  }
}

TEST(TargetReport, FirstHitsOfARunInTheOrderOfTheGapsAndOneOptimizerHasNoVerdict) {
  const std::vector<RunRecord> runs = {Sampled(1, "host", {3.0, 1.4, 1.005}, {320, 240})};
  const TargetSummary t = SummarizeTargets(runs, {1.0, "problem"}, {0.5, 1e-4, 0.01}, 10);
  EXPECT_EQ(t.verdictGap, 0.01);
  EXPECT_FALSE(t.hostToGpuErtRatio.has_value());
  EXPECT_FALSE(t.gpuCentreTruncated);
  Options json;
  json.format = Format::Json;
  json.targetGaps = {0.5, 1e-4, 0.01};
  const Results results = Analyze(json, 1.0, runs);
  ASSERT_EQ(results.firstHits.size(), 1u);
  const nlohmann::json hits = FirstHitsJson(results.firstHits[0], results.targets->gaps);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0]["gap"], 0.5);
  EXPECT_EQ(hits[0]["generations"], 20);
  EXPECT_EQ(hits[0]["evaluations"], 210);
  EXPECT_DOUBLE_EQ(hits[0]["elapsed_ms"].get<double>(), 2.0);
  EXPECT_TRUE(hits[1].is_null());
  EXPECT_EQ(hits[2]["generations"], 30);
  const std::string text = TextTargets(t, std::nullopt);
  EXPECT_EQ(text.find("verdict"), std::string::npos) << text;
  EXPECT_NE(text.find("\n        0.0001        1.0001        0/1            -                   -          inf"
                      "               inf\n"),
            std::string::npos)
      << text;
}

}  // namespace
