// Figures too scattered to trust, named: a time whose coefficient of variation
// or interquartile range exceeds a share of its median, a sweep whose medians
// do not grow with the work, and runs whose stopping rule is not the same test
// on both sides.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/analysis/Statistics.h"
#include "app/common/RunRecord.h"

// A time is noisy when its CV or its IQR exceeds this share of its median.
constexpr double kNoisyShare = 0.2;

// The dispersion of a measure relative to its median.
struct Dispersion {
  double cv;  // stddev / mean
  double iqrShare;  // IQR / median
  bool Noisy() const { return cv > kNoisyShare || iqrShare > kNoisyShare; }
};
Dispersion DispersionOf(const Statistics& s);

// "noisy: CV 34 %, IQR 41 % of the median", naming only what exceeds the
// share; empty for a figure that is not noisy.
std::string NoiseNote(const Statistics& s);

// Why the two optimizers' runs did not stop by the same test, or nothing:
// with a spread threshold that a single-precision spread reaches by becoming
// 0 while a double-precision one hardly ever does (below 2^-52 of the best
// objective), the GPU runs stop by their spread and the host runs go to the cap.
std::optional<std::string> UnequalStopping(const RunSettings& settings, const std::vector<RunRecord>& runs);
