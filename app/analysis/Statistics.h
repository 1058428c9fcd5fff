// Order statistics and moments of a sample of measurements, the figures a
// benchmark summary reports for each measure.
#pragma once

#include <vector>

struct Statistics {
  double median, min, max;
  // First and third quartiles, linearly interpolated between order statistics.
  double q1, q3;
  double mean;
  // Sample standard deviation (divided by n - 1); 0 for a single value.
  double stddev;
  // Coefficient of variation, stddev / mean; 0 for a single value or a zero mean.
  double cv;
  double Iqr() const { return q3 - q1; }
};

// The statistics of a non-empty sample; all NaN when a value is NaN (a
// measure that a run left undefined), since such a sample has no order.
Statistics StatisticsOf(std::vector<double> sample);
