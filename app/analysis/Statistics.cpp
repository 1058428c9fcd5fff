/*
 * Sorts a sample once and derives its quantiles, extremes and moments from it.
 */
#include "app/analysis/Statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// The p-quantile of a sorted sample: the order statistic at position
// p (n - 1), interpolated between its neighbours.
double Quantile(const std::vector<double>& sorted, double p) {
  // For 10, 20, 30, 40 and p = 0.25 the position is 0.75, which gives 10 + 0.75 * 10 = 17.5.
  const double position = p * (sorted.size() - 1);
  const std::size_t below = static_cast<std::size_t>(std::floor(position));
  // At the last element there is no upper neighbour; the clamp makes the interpolation add 0.
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (position - below) * (sorted[above] - sorted[below]);
}

}  // namespace

Statistics StatisticsOf(std::vector<double> sample) {
  if (sample.empty()) throw std::invalid_argument("statistics of an empty sample");
  // Must precede the sort, whose ordering requirement a NaN breaks.
  if (std::any_of(sample.begin(), sample.end(), [](double v) { return std::isnan(v); })) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan, nan, nan, nan, nan, nan, nan};
  }
  std::sort(sample.begin(), sample.end());
  const double n = sample.size();
  double sum = 0;
  for (double v : sample) sum += v;
  const double mean = sum / n;
  double squares = 0;
  for (double v : sample) squares += (v - mean) * (v - mean);
  // A single value would divide by n - 1 = 0.
  const double stddev = sample.size() > 1 ? std::sqrt(squares / (n - 1)) : 0.0;
  return {Quantile(sample, 0.5), sample.front(), sample.back(), Quantile(sample, 0.25), Quantile(sample, 0.75),
          mean, stddev, mean != 0 ? stddev / mean : 0.0};
}
