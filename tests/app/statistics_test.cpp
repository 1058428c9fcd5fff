/*
 * Runs StatisticsOf on small samples with results worked out by hand and compares the fields of
 * the Statistics it returns. A table covers ordinary samples and derives the expected IQR and cv
 * from its own columns; a second test covers a zero mean, a NaN and an empty sample.
 */
#include "app/analysis/Statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

TEST(Statistics, OrderStatisticsAndMomentsOfSamples) {
  // Quartiles by hand: position p (n - 1) in the sorted sample, interpolated.
  struct Case {
    const char* name;
    std::vector<double> sample;
    double median, min, max, q1, q3, mean, stddev;
  };
  const Case cases[] = {
      {"one value", {7}, 7, 7, 7, 7, 7, 7, 0},
      // Sorted 1 2 3 4: q1 at 0.75 -> 1.75, q3 at 2.25 -> 3.25; variance 5/3.
      {"even count, unsorted", {4, 1, 3, 2}, 2.5, 1, 4, 1.75, 3.25, 2.5, std::sqrt(5.0 / 3)},
      // Sorted 2 4 4 4 5 5 7 9: q1 at 1.75 -> 4, q3 at 5.25 -> 5.5; squares 32 over 7.
      {"repeated values", {2, 4, 4, 4, 5, 5, 7, 9}, 4.5, 2, 9, 4, 5.5, 5, std::sqrt(32.0 / 7)},
      // Sorted 10 20 30 40 50: q1 20, q3 40; squares 1000 over 4.
      {"odd count", {50, 10, 40, 20, 30}, 30, 10, 50, 20, 40, 30, std::sqrt(250.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Statistics s = StatisticsOf(c.sample);
    EXPECT_DOUBLE_EQ(s.median, c.median);
    EXPECT_EQ(s.min, c.min);
    EXPECT_EQ(s.max, c.max);
    EXPECT_DOUBLE_EQ(s.q1, c.q1);
    EXPECT_DOUBLE_EQ(s.q3, c.q3);
    EXPECT_DOUBLE_EQ(s.Iqr(), c.q3 - c.q1);
    EXPECT_DOUBLE_EQ(s.mean, c.mean);
    EXPECT_DOUBLE_EQ(s.stddev, c.stddev);
    // For the single value 7 this is 0 / 7 = 0, so the stddev must be 0 there and not the NaN of a
    // division by n - 1 = 0.
    EXPECT_DOUBLE_EQ(s.cv, c.stddev / c.mean);
  }
}

TEST(Statistics, ZeroMeanHasNoVariationCoefficientNaNMakesAllNaNAndEmptyIsRefused) {
  // The stddev is sqrt(2) here, so a plain division by the mean of 0 would give infinity.
  EXPECT_EQ(StatisticsOf({-1, 1}).cv, 0.0);
  const Statistics s = StatisticsOf({1, std::nan(""), 3});
  for (double v : {s.median, s.min, s.max, s.q1, s.q3, s.mean, s.stddev, s.cv}) EXPECT_TRUE(std::isnan(v));
  EXPECT_THROW(StatisticsOf({}), std::invalid_argument);
}

}  // namespace
