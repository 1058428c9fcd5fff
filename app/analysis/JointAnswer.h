// The joint calibration of a multi-view problem file as the reports show it:
// the solution, where each view's starting pose came from, and the facts that
// say when it is not to be trusted.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/common/RunRecord.h"
#include "calibration/JointCalibration.h"

// A view whose RMS error exceeds this many times the median of all views' RMS
// errors, and kViewGapPixels, disagrees with the others.
constexpr double kViewRmsFactor = 3;
constexpr double kViewGapPixels = 1e-6;

struct JointAnswer {
  // None when the residuals could not be evaluated at the start; `why` says so.
  std::optional<JointCalibration> calibration;
  std::string why;
  std::vector<std::string> names;   // the views', as the file gives them (may be empty)
  // Per view: "answer" (the timed runs' answer) or "host run" (its own untimed host run).
  std::vector<std::string> starts;
  int imageWidth, imageHeight;
  std::array<bool, kIntrinsicCount> fixed;
  std::vector<Condition> conditions;  // JointConditions
};

// A parameter of the joint calibration by its index: "fx" ... "k3", then "view V rx" ... "view V tz".
std::string JointParameterName(int j);

// The conditions of a joint calibration, named as the single-view answer's:
// under-determined, ill-conditioned (standard errors of every parameter,
// correlations among the intrinsics) and at bound (fx, fy and each view's tx,
// ty, tz against the bounds), then "view disagrees" for each view whose RMS
// error lies far above the others'.
std::vector<Condition> JointConditions(const JointCalibration& c, const Bounds& bounds,
                                       const std::vector<std::string>& names);
