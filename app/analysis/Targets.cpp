/*
 * Measures how soon runs come within given gaps of a reference objective. Each gap becomes a
 * target value, AttemptOf turns a run's samples into a hit or a full-cost miss, and OutcomeOf
 * condenses one optimizer's attempts into medians and expected running times. SummarizeTargets
 * does this per optimizer and gap, then compares the optimizers at the single gap chosen by
 * VerdictGap. TargetsOf picks the reference that all of it is measured against.
 */
#include "app/analysis/Targets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/analysis/Statistics.h"
#include "app/common/Format.h"

double VerdictGap(const std::vector<double>& gaps) {
  if (gaps.empty()) throw std::invalid_argument("no target gaps");
  // The match is exact; without kVerdictGap in the list the first gap given decides.
  return std::find(gaps.begin(), gaps.end(), kVerdictGap) != gaps.end() ? kVerdictGap : gaps.front();
}

// First means first in the vector, so the samples must be in the order they were taken. A NaN
// score never hits. The pointer is valid only as long as the vector is.
const Sample* FirstHit(const std::vector<Sample>& samples, double target) {
  const auto hit = std::find_if(samples.begin(), samples.end(), [target](const Sample& s) { return s.score <= target; });
  return hit == samples.end() ? nullptr : &*hit;
}

Attempt AttemptOf(const std::vector<Sample>& samples, long long evaluations, std::chrono::nanoseconds elapsed,
                  double target) {
  const auto ms = [](std::chrono::nanoseconds t) { return std::chrono::duration<double, std::milli>(t).count(); };
  if (const Sample* hit = FirstHit(samples, target)) return {true, hit->evaluations, ms(hit->elapsed)};
  // A miss is charged the whole run, which OutcomeOf needs for the expected running time.
  return {false, evaluations, ms(elapsed)};
}

// The medians cover successful attempts only, while the expected cost spreads the cost of all
// attempts over the successes. Hits at 10 and 20 ms and a miss of 60 ms give a median of 15 ms and
// an expected time of 90 / 2 = 45 ms. Without a hit the medians are NaN and the expected costs
// infinite.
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

const TargetOutcome* AtGap(const OptimizerTargets& o, double gap) {
  for (const TargetOutcome& t : o.outcomes)
    if (t.gap == gap) return &t;
  return nullptr;
}

TargetSummary SummarizeTargets(const std::vector<RunRecord>& runs, const Reference& reference,
                               const std::vector<double>& gaps, int period) {
  TargetSummary summary{reference, gaps, VerdictGap(gaps), period, {}, std::nullopt, false};
  for (const char* name : kOptimizerNames) {
    OptimizerTargets o{name, {}, std::numeric_limits<double>::infinity(), ""};
    for (const RunRecord& r : runs)
      if (r.optimizer == name) {
        o.bestScore = std::min(o.bestScore, r.score);
        o.ownObjective = r.ownObjective;
      }
    for (double gap : gaps) {
      const double target = TargetValue(reference.objective, gap);
      std::vector<Attempt> attempts;
      for (const RunRecord& r : runs)
        if (r.optimizer == name) attempts.push_back(AttemptOf(r.result.samples, r.evaluations, r.result.elapsed, target));
      // Whether there are attempts does not depend on the gap, so an optimizer has outcomes for
      // all gaps or for none.
      if (attempts.empty()) break;
      o.outcomes.push_back(OutcomeOf(gap, target, attempts));
    }
    if (!o.outcomes.empty()) summary.optimizers.push_back(o);
  }
  // Only the first run of each optimizer is consulted for its centre.
  const auto centre = [&runs](const char* name) {
    const auto r = std::find_if(runs.begin(), runs.end(), [name](const RunRecord& r) { return r.optimizer == name; });
    return r == runs.end() ? std::optional<std::array<double, 2>>() : r->center;
  };
  summary.gpuCentreTruncated = centre("gpu") && centre("host") && centre("gpu") != centre("host");
  // a / b of two running times, infinite ones as hostToGpuErtRatio takes them.
  const auto ratio = [](double a, double b) { return std::isinf(a) && std::isinf(b) ? NAN : std::isinf(b) ? 0.0 : a / b; };
  const auto ert = [&summary](const char* name) {
    for (const OptimizerTargets& o : summary.optimizers)
      if (o.optimizer == name) return std::optional<double>(AtGap(o, summary.verdictGap)->ertMilliseconds);
    return std::optional<double>();
  };
  const std::optional<double> gpu = ert("gpu"), host = ert("host"), lsq = ert("lsq");
  if (gpu && host) summary.hostToGpuErtRatio = ratio(*host, *gpu);
  if (lsq && (gpu || host)) {
    // A tie goes to host, also when both are infinite. With gpu at 200 ms, host at 400 and lsq at
    // 50, gpu is the faster and the ratio is 50 / 200 = 0.25.
    const bool hostFaster = host && (!gpu || !(*gpu < *host));
    summary.fasterDe = hostFaster ? "host" : "gpu";
    summary.lsqToDeErtRatio = ratio(*lsq, hostFaster ? *host : *gpu);
  }
  const double verdictTarget = TargetValue(reference.objective, summary.verdictGap);
  for (const RunRecord& r : runs)
    for (double objective : r.startObjectives) {
      ++summary.lsqStarts;
      // The comparison adds 1 for a start that reached the verdict target and 0 otherwise.
      summary.lsqStartsReached += objective <= verdictTarget;
    }
  return summary;
}

std::optional<TargetSummary> TargetsOf(const Options& o, std::optional<double> problemReference,
                                       const std::vector<RunRecord>& runs) {
  if (runs.empty()) return std::nullopt;
  // The problem's own reference takes precedence; the runs' common minima serve only in its
  // absence, and without either there are no targets.
  if (problemReference) return SummarizeTargets(runs, {*problemReference, "problem"}, o.targetGaps, o.run.spreadPeriod);
  std::optional<double> least;
  for (const RunRecord& r : runs)
    if (r.commonMinimum && (!least || *r.commonMinimum < *least)) least = r.commonMinimum;
  if (!least) return std::nullopt;
  return SummarizeTargets(runs, {*least, "least squares"}, o.targetGaps, o.run.spreadPeriod);
}

std::string BeatenReferenceWarning(const std::vector<RunRecord>& runs, double reference) {
  double lowest = INFINITY;
  for (const RunRecord& r : runs) {
    lowest = std::fmin(lowest, r.best[8]);  // fmin passes over a NaN
    if (r.polished) lowest = std::fmin(lowest, r.polished->objective);
  }
  // The margin is relative, 2e-9 for a reference of 2, so that a difference in rounding raises no
  // warning. Without runs lowest stays infinite and the text is empty.
  if (!(lowest < reference - 1e-9 * std::fabs(reference))) return {};
  return "the runs' lowest objective " + Formatted("%.9g", lowest) + " is lower than the problem's \"reference\" " +
         Formatted("%.9g", reference) + ", so every target is reached at once";
}
