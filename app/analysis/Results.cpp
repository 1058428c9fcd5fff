/*
 * Builds the complete Results in one pass: the runs are moved in first, and everything after is
 * derived from that stored copy. Targets come before first hits, which need their gaps and
 * reference.
 */
#include "app/analysis/Results.h"

#include <algorithm>
#include <utility>

#include "app/analysis/Answer.h"
#include "app/analysis/Diagnostics.h"
#include "app/analysis/Noise.h"

Results Analyze(const Options& o, std::optional<double> problemReference, std::vector<RunRecord> runs) {
  Results r;
  r.runs = std::move(runs);
  r.summary = Summarize(r.runs);
  // Kept as a position because a pointer into runs would not follow a copy of Results.
  if (const RunRecord* answer = AnswerOf(r.runs)) r.answer = static_cast<std::size_t>(answer - r.runs.data());
  if (SamplesFirstHits(o, problemReference.has_value()))
    r.targets = TargetsOf(o, problemReference, r.runs);
  if (r.targets)
    for (const RunRecord& run : r.runs) {
      // Every run gets a row, even without a hit, so rows stay aligned with runs and columns with
      // gaps.
      std::vector<std::optional<Sample>>& hits = r.firstHits.emplace_back();
      for (double gap : r.targets->gaps) {
        const Sample* hit = FirstHit(run.result.samples, TargetValue(r.targets->reference.objective, gap));
        hits.push_back(hit ? std::optional<Sample>(*hit) : std::nullopt);
      }
    }
  r.conditions = Diagnose(r.runs, r.Answer());
  r.unequalStopping = UnequalStopping(o.run, r.runs);
  r.allNotANumber = !r.runs.empty() && std::all_of(r.runs.begin(), r.runs.end(), [](const RunRecord& run) {
                      return run.result.stop == StopReason::NotANumber;
                    });
  if (problemReference) r.beatenReference = BeatenReferenceWarning(r.runs, *problemReference);
  return r;
}
