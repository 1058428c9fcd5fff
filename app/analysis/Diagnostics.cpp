#include "app/analysis/Diagnostics.h"

#include <cmath>
#include <cstdio>

#include "app/common/Format.h"
#include "calibration/Kalibrace.h"

namespace {

const auto& kNames = Kalibrace::kParameterNames;

std::string Joined(const std::vector<std::string>& parts, const char* separator = ", ") {
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : separator) + p;
  return text;
}

// The scale a parameter's standard error is compared with (see kRelativeErrorLimit).
double Scale(int j, const Polished& camera) {
  if (j <= 1 || j == 7) return std::fabs(camera.vector[j]);
  if (j <= 4) return 1;
  return std::fabs(camera.vector[7]);
}

}  // namespace

std::vector<Condition> CameraConditions(const RunRecord& run, const Bounds& bounds) {
  std::vector<Condition> conditions;
  if (!run.polished || !run.uncertainty) return conditions;
  const Polished& camera = *run.polished;
  const Uncertainty& u = *run.uncertainty;
  const int observed = run.residuals.observed;

  std::vector<std::string> undetermined;
  for (int j = 0; j < 8; ++j)
    if (!u.determined[j]) undetermined.push_back(kNames[j]);
  if (u.degreesOfFreedom < 0)
    conditions.push_back({"under-determined", TooFewEquations(observed)});
  else if (u.rank < 8)
    conditions.push_back({"under-determined", "the Jacobian has rank " + std::to_string(u.rank) +
                                                  " of 8 at the camera; not determined: " + Joined(undetermined)});

  std::vector<std::string> loose, tied;
  for (int j = 0; j < 8; ++j)
    if (u.standardErrors[j] > kRelativeErrorLimit * Scale(j, camera))
      loose.push_back(std::string(kNames[j]) + " " + Brief(camera.vector[j]) + " +- " + Brief(u.standardErrors[j]));
  for (int i = 0; i < 8; ++i)
    for (int j = i + 1; j < 8; ++j)
      if (std::fabs(u.Correlation(i, j)) > kCorrelationLimit)
        tied.push_back(std::string(kNames[i]) + "-" + kNames[j] + " " + Brief(u.Correlation(i, j)));
  std::vector<std::string> why;
  if (!loose.empty())
    why.push_back("standard error above " + Brief(100 * kRelativeErrorLimit) + " % of scale: " + Joined(loose));
  if (!tied.empty()) why.push_back("correlation beyond " + Brief(kCorrelationLimit) + ": " + Joined(tied));
  if (!why.empty()) conditions.push_back({"ill-conditioned", Joined(why, "; ")});

  std::vector<std::string> at;
  for (int j = 0; j < 8; ++j) {
    const double margin = kBoundShare * (bounds[j][1] - bounds[j][0]);
    const double v = camera.vector[j];
    if (v - bounds[j][0] <= margin)
      at.push_back(std::string(kNames[j]) + " " + Brief(v) + " at its lower bound " + Brief(bounds[j][0]));
    if (bounds[j][1] - v <= margin)
      at.push_back(std::string(kNames[j]) + " " + Brief(v) + " at its upper bound " + Brief(bounds[j][1]));
  }
  if (!at.empty()) conditions.push_back({"at bound", Joined(at)});
  return conditions;
}

bool InOtherMinimum(const RunRecord& run, const RunRecord& answer) {
  return run.polished && answer.polished &&
         run.polished->objective > answer.polished->objective * (1 + kMinimumGap) + kMinimumGapPixels;
}

std::vector<Condition> Diagnose(const std::vector<RunRecord>& runs, const RunRecord* found) {
  if (!found) return {};
  const RunRecord& answer = *found;
  std::vector<Condition> conditions = answer.conditions;
  std::vector<std::string> parts;
  for (const char* name : kOptimizerNames) {
    int count = 0, other = 0;
    std::vector<std::string> repetitions, objectives;
    for (const RunRecord& r : runs) {
      if (r.optimizer != name) continue;
      ++count;
      if (!InOtherMinimum(r, answer)) continue;
      ++other;
      repetitions.push_back(std::to_string(r.repetition));
      objectives.push_back(Brief(r.polished->objective));
    }
    if (other)
      parts.push_back(std::to_string(other) + " of " + std::to_string(count) + " " + name +
                      " runs ended in another minimum (objective " + Joined(objectives) + " against " +
                      Brief(answer.polished->objective) + "): repetition" + (other == 1 ? " " : "s ") +
                      Joined(repetitions));
  }
  if (!parts.empty()) conditions.push_back({"runs disagree", Joined(parts, "; ")});
  return conditions;
}

std::string ConditionNames(const std::vector<Condition>& conditions) {
  std::string names;
  for (const Condition& c : conditions) names += (names.empty() ? "" : ";") + c.name;
  return names;
}
