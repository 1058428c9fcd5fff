// The targets part of a report: per optimizer and target the success rate, the
// median cost of the successful runs and the expected running time, then the
// verdict, the host / GPU ratio of the expected running times at one target.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/analysis/Targets.h"
#include "app/common/Options.h"
#include "app/common/Output.h"
#include "app/common/RunRecord.h"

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
};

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

// The table of the text summary and the verdict line beside the ratio per generation.
std::string TextTargets(const TargetSummary& targets, std::optional<double> perGenerationRatio);
// The table as CSV: a header, then one row per optimizer and target; an
// infinite running time is "inf", an undefined median empty.
std::string TargetsCsv(const TargetSummary& targets);
// Writes TargetsCsv to the --targets file and closes it; false, with one line
// on standard error, when no run finished, there is no reference optimum or
// the write failed (the file then keeps what it held).
bool WriteTargets(OutputFile& file, const Options& options, std::optional<double> problemReference,
                  const std::vector<RunRecord>& runs);
// The "targets" block of the JSON document; an infinite running time is null.
nlohmann::ordered_json TargetsJson(const TargetSummary& targets);
// A run's first hit of each target, in the order of the gaps: null where it never reached it.
nlohmann::ordered_json FirstHitsJson(const RunRecord& run, const TargetSummary& targets);
