#include "app/analysis/Targets.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "app/analysis/Statistics.h"

double VerdictGap(const std::vector<double>& gaps) {
  if (gaps.empty()) throw std::invalid_argument("no target gaps");
  return std::find(gaps.begin(), gaps.end(), kVerdictGap) != gaps.end() ? kVerdictGap : gaps.front();
}

const Sample* FirstHit(const std::vector<Sample>& samples, double target) {
  const auto hit = std::find_if(samples.begin(), samples.end(), [target](const Sample& s) { return s.score <= target; });
  return hit == samples.end() ? nullptr : &*hit;
}

Attempt AttemptOf(const std::vector<Sample>& samples, long long evaluations, std::chrono::nanoseconds elapsed,
                  double target) {
  const auto ms = [](std::chrono::nanoseconds t) { return std::chrono::duration<double, std::milli>(t).count(); };
  if (const Sample* hit = FirstHit(samples, target)) return {true, hit->evaluations, ms(hit->elapsed)};
  return {false, evaluations, ms(elapsed)};
}

TargetOutcome OutcomeOf(double gap, double target, const std::vector<Attempt>& attempts) {
  if (attempts.empty()) throw std::invalid_argument("no attempts at a target");
  std::vector<double> ms, evaluations;
  double allMs = 0, allEvaluations = 0;
  for (const Attempt& a : attempts) {
    allMs += a.milliseconds;
    allEvaluations += a.evaluations;
    if (!a.reached) continue;
    ms.push_back(a.milliseconds);
    evaluations.push_back(a.evaluations);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const int reached = static_cast<int>(ms.size());
  return {gap,
          target,
          reached,
          static_cast<int>(attempts.size()),
          reached ? StatisticsOf(ms).median : nan,
          reached ? StatisticsOf(evaluations).median : nan,
          reached ? allEvaluations / reached : inf,
          reached ? allMs / reached : inf};
}
