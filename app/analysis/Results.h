// Everything the reports say about a benchmark's runs, computed once from its
// records: the reporters format it, the program's warnings and the targets'
// file read it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/analysis/JointAnswer.h"
#include "app/analysis/Summary.h"
#include "app/analysis/Targets.h"
#include "app/common/Options.h"
#include "app/common/RunRecord.h"

struct Results {
  std::vector<RunRecord> runs;  // the reported runs, in the order they ran
  Summary summary;
  // Where the runs kept their samples (SamplesFirstHits) and there is a
  // reference optimum; else none.
  std::optional<TargetSummary> targets;
  // With targets, per run and in the order of the gaps, its first hit of each
  // target, none where it never reached it; else empty.
  std::vector<std::vector<std::optional<Sample>>> firstHits;
  std::optional<std::size_t> answer;  // AnswerOf, as a position in `runs`
  std::vector<Condition> conditions;  // of the answer (Diagnose)
  std::optional<std::string> unequalStopping;  // UnequalStopping
  bool allNotANumber = false;  // there are runs, and every one stopped on a NaN spread: nothing was measured
  std::string beatenReference;  // BeatenReferenceWarning of the problem's reference; empty without one
  // A multi-view problem file's joint calibration after the runs (CalibrateViews); else none.
  std::optional<JointAnswer> joint;

  const RunRecord* Answer() const { return answer ? &runs[*answer] : nullptr; }
};

// The results of `runs`, measured with `options` on a problem with that
// reference optimum, if it has one.
Results Analyze(const Options& options, std::optional<double> problemReference, std::vector<RunRecord> runs);
