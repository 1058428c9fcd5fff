// Targets of solution quality and the runs' first hits of them: a target is
// the reference optimum f_ref times (1 + gap), and a run reaches it at the
// first spread computation whose best row scores at most the target on the
// objective common to all optimizers (RunVariant::score). Per
// optimizer and target: the success rate, the median cost of the successful
// runs, and the expected running time (ERT), the cost spent by all runs until
// they reached the target or ended, divided by the runs that reached it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/common/Options.h"
#include "app/common/RunRecord.h"
#include "app/common/RunResult.h"

// f_ref, and where it comes from ("problem", "polished answer").
struct Reference {
  double objective;
  std::string source;
};

// The gap the verdict uses.
constexpr double kVerdictGap = 1e-2;

// The gap the verdict compares at: kVerdictGap when listed, else the first.
double VerdictGap(const std::vector<double>& gaps);

// f_ref (1 + gap).
inline double TargetValue(double reference, double gap) { return reference * (1 + gap); }

// The first sample whose score is at most `target`; null when none is.
const Sample* FirstHit(const std::vector<Sample>& samples, double target);

// What one run spent on a target: up to its first hit, or, when it never
// reached it, its whole run.
struct Attempt {
  bool reached;
  long long evaluations;
  double milliseconds;  // fine clock
};

// The attempt of a run with these samples, which performed `evaluations` in `elapsed` in all.
Attempt AttemptOf(const std::vector<Sample>& samples, long long evaluations, std::chrono::nanoseconds elapsed,
                  double target);

// One optimizer at one target.
struct TargetOutcome {
  double gap, target;
  int reached, runs;
  // Medians over the runs that reached the target; NaN when none did.
  double medianMilliseconds, medianEvaluations;
  // Infinite when no run reached the target.
  double ertEvaluations, ertMilliseconds;
};

// The outcome of a non-empty list of attempts at the target f_ref (1 + gap).
TargetOutcome OutcomeOf(double gap, double target, const std::vector<Attempt>& attempts);

struct OptimizerTargets {
  std::string optimizer;
  std::vector<TargetOutcome> outcomes;  // in the order of the gaps
  // The lowest score of its runs' best rows on the common objective: its best camera.
  double bestScore;
  std::string ownObjective;  // how its own objective differs from the common one (RunRecord::ownObjective)
};

struct TargetSummary {
  Reference reference;
  std::vector<double> gaps;
  double verdictGap;
  int period;  // generations between two spread computations: the resolution of a first hit
  std::vector<OptimizerTargets> optimizers;  // gpu first
  // Host / GPU expected running time in milliseconds at the verdict gap, when
  // both ran: infinite when no host run reached it, 0 when no GPU run did, NaN
  // when neither did. Above 1 the GPU reaches the answer sooner.
  std::optional<double> hostToGpuErtRatio;
  // Whether the GPU runs fitted another centre than the host runs (the device
  // truncates a fractional one), so that their own optimum is not f_ref.
  bool gpuCentreTruncated;
  // With lsq runs beside a DE optimizer: the DE optimizer ("gpu" or "host") of
  // the lower expected running time at the verdict gap (host on a tie), and
  // lsq's ERT in milliseconds there divided by its, with the conventions of
  // hostToGpuErtRatio: below 1 least squares reaches the answer sooner.
  std::string fasterDe = "";
  std::optional<double> lsqToDeErtRatio = std::nullopt;
  // The lsq runs' starts, and those whose minimum scored at most f_ref (1 + verdict gap).
  int lsqStarts = 0, lsqStartsReached = 0;
};

// Whether the lsq starts mostly find the answer: at least this share reached it.
constexpr double kBenignShare = 1.0 / 3;

// The outcomes of the sampled runs at every gap.
TargetSummary SummarizeTargets(const std::vector<RunRecord>& runs, const Reference& reference,
                               const std::vector<double>& gaps, int period);

// The targets of a benchmark's runs: f_ref is the problem's reference optimum,
// else the least of the runs' least-squares minima of the common objective
// (RunRecord::commonMinimum); nothing without either or without runs.
std::optional<TargetSummary> TargetsOf(const Options& options, std::optional<double> problemReference,
                                       const std::vector<RunRecord>& runs);

// A warning for a problem's reference optimum that the runs beat by more than
// its rounding (relative 1e-9), saying which is lower: every target is then
// reached at once. Empty when none does.
std::string BeatenReferenceWarning(const std::vector<RunRecord>& runs, double reference);

// The outcome at `gap` of the optimizer, or null when its outcomes have none.
const TargetOutcome* AtGap(const OptimizerTargets& optimizer, double gap);
