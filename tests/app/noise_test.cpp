/*
 * Checks two judgements on benchmark results: whether a time is too scattered, and whether two
 * optimizers stopped under unequal conditions. Hand-made statistics go through NoiseNote and
 * DispersionOf, which must agree on the limit of a fifth and on the median as the base of the
 * interquartile range. Hand-made run records go through UnequalStopping together with the
 * settings; a text is expected when both optimizers ran without fixed generations and the
 * threshold lies under the double resolution of the least objective.
 */
#include "app/analysis/Noise.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A sample with median 10 and the given coefficient of variation and interquartile range.
Statistics Spread(double cv, double iqr) { return {10, 5, 20, 10 - iqr / 2, 10 + iqr / 2, 10, 10 * cv, cv}; }

TEST(Noise, ATimeIsNoisyWhenItsCvOrIqrExceedsAFifthOfItsMedian) {
  struct Case {
    double cv, iqr;
    const char* note;
  };
  const Case cases[] = {
      {0.1, 1.0, ""},
      {0.2, 2.0, ""},  // at the limit: not above it
      {0.34, 1.0, "noisy: CV 34 %"},
      {0.1, 4.1, "noisy: IQR 41 % of the median"},
      {0.34, 4.1, "noisy: CV 34 %, IQR 41 % of the median"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(NoiseNote(Spread(c.cv, c.iqr)), c.note);
    // The flag and the note must agree: an empty note means a quiet time.
    EXPECT_EQ(DispersionOf(Spread(c.cv, c.iqr)).Noisy(), *c.note != '\0');
    EXPECT_DOUBLE_EQ(DispersionOf(Spread(c.cv, c.iqr)).iqrShare, c.iqr / 10);
  }
}

TEST(Noise, TheLimitsHoldJustAboveAFifthAndTheIqrIsAShareOfTheMedianNotTheMean) {
  // A skewed sample: median 10, mean 20, so that a share of the mean halves.
  const auto skewed = [](double cv, double iqr) { return Statistics{10, 5, 200, 9, 9 + iqr, 20, 20 * cv, cv}; };
  struct Case {
    double cv, iqr;
    const char* note;
  };
  // The unrounded values decide and the note shows whole percent, so a CV of 0.2001 is noisy yet
  // reads 20 %. An IQR of 3.9 is 39 % of the median but 19.5 % of the mean, which would pass.
  const Case cases[] = {
      {0.2, 2.0, ""},                                 // both at the limit
      {0.2001, 2.0, "noisy: CV 20 %"},                // just above it
      {0.2, 2.001, "noisy: IQR 20 % of the median"},  // 2.001 / 10, where / 20 would be quiet
      {0.1, 3.9, "noisy: IQR 39 % of the median"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "CV " << c.cv << ", IQR " << c.iqr);
    EXPECT_EQ(NoiseNote(skewed(c.cv, c.iqr)), c.note);
    EXPECT_EQ(DispersionOf(skewed(c.cv, c.iqr)).Noisy(), *c.note != '\0');
  }
}

RunRecord Finished(const char* optimizer, double best) {
  RunRecord r{1, optimizer, optimizer, {1, std::chrono::microseconds(1000), 4001, StopReason::Cap},
              std::vector<double>(9, 0.0), {0, 0}, {8, 0, 0}, 80 * 4001, std::nullopt, "", false};
  // The objective is the last of the nine values.
  r.best.back() = best;
  return r;
}

TEST(Noise, UnequalStoppingIsNamedForAThresholdOnlyASinglePrecisionSpreadReaches) {
  const std::vector<RunRecord> both = {Finished("gpu", 2.2), Finished("host", 2.19)};
  // 2^-52 of the best objective 2.19 is 4.9e-16.
  struct Case {
    const char* name;
    double threshold;
    bool fixed;
    std::vector<RunRecord> runs;
    bool unequal;
  };
  // Where the GPU run holds the least objective, 1e-18 lies above 2.2e-19, the resolution at 1e-3,
  // but below 4.9e-16, that at the host's 2.19, so going by the host's objective would turn the
  // answer.
  const Case cases[] = {
      {"threshold 0", 0, false, both, true},
      {"below double resolution", 4e-16, false, both, true},
      {"above it", 6e-16, false, both, false},
      {"the default threshold", 0.01, false, both, false},
      {"fixed generations stop both at the cap", 0, true, both, false},
      {"host runs only", 0, false, {Finished("host", 2.19)}, false},
      {"gpu runs only", 0, false, {Finished("gpu", 2.19)}, false},
      // The least objective of all runs, whichever optimizer and sign: 2^-52 of 1e-3 is 2.2e-19.
      {"the least objective in a GPU run", 1e-18, false, {Finished("gpu", 1e-3), Finished("host", 2.19)}, false},
      {"a negative least objective counts by its size", 1e-19, false, {Finished("gpu", 2.2), Finished("host", -1e-3)},
       true},
      {"below the least objective's resolution", 2e-19, false, {Finished("gpu", 1e-3), Finished("host", 2.19)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings s;
    s.spreadThreshold = c.threshold;
    s.fixedGenerations = c.fixed;
    const auto unequal = UnequalStopping(s, c.runs);
    EXPECT_EQ(unequal.has_value(), c.unequal);
    if (unequal) {
      // rfind with position 0 tests for a prefix.
      EXPECT_EQ(unequal->rfind("unequal stopping: --threshold ", 0), 0u) << *unequal;
      EXPECT_NE(unequal->find("--fixed-generations"), std::string::npos) << *unequal;
    }
  }
}

}  // namespace
