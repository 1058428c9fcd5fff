/*
 * Words the warnings about times that scatter too widely or come from unlike stopping rules; both
 * checks return an empty result when there is nothing to say.
 */
#include "app/analysis/Noise.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// A median of 0 gives an IQR share of 0 instead of a division by zero.
Dispersion DispersionOf(const Statistics& s) { return {s.cv, s.median != 0 ? s.Iqr() / s.median : 0.0}; }

std::string NoiseNote(const Statistics& s) {
  const Dispersion d = DispersionOf(s);
  if (!d.Noisy()) return "";
  char text[96];
  std::string note = "noisy:";
  if (d.cv > kNoisyShare) {
    std::snprintf(text, sizeof text, " CV %.0f %%", 100 * d.cv);
    note += text;
  }
  if (d.iqrShare > kNoisyShare) {
    std::snprintf(text, sizeof text, "%s IQR %.0f %% of the median", d.cv > kNoisyShare ? "," : "", 100 * d.iqrShare);
    note += text;
  }
  return note;
}

std::optional<std::string> UnequalStopping(const RunSettings& settings, const std::vector<RunRecord>& runs) {
  if (settings.fixedGenerations) return std::nullopt;
  const auto ran = [&](const char* name) {
    return std::any_of(runs.begin(), runs.end(), [name](const RunRecord& r) { return r.optimizer == name; });
  };
  if (!ran("gpu") || !ran("host")) return std::nullopt;
  double best = INFINITY;
  // The smallest final objective in magnitude sets the strictest limit; a NaN loses the comparison
  // inside std::min and is passed over.
  for (const RunRecord& r : runs) best = std::min(best, std::fabs(r.best.back()));
  // For a best of 1 the limit is 2^-52, about 2.2e-16: a threshold of 1e-16 warns, 1e-12 does not.
  if (!(settings.spreadThreshold < std::ldexp(best, -52))) return std::nullopt;
  char text[320];
  std::snprintf(text, sizeof text,
                "unequal stopping: --threshold %g: a GPU run stops once its single-precision spread falls to 0, "
                "while a host run's double-precision spread hardly ever gets there and the run goes to the cap; "
                "their times are not comparable: use --fixed-generations for equal work",
                settings.spreadThreshold);
  return std::string(text);
}
