#include "app/analysis/JointAnswer.h"

#include <algorithm>
#include <cmath>

#include "app/analysis/Diagnostics.h"
#include "app/common/Format.h"
#include "app/common/Output.h"

namespace {

// The scale a parameter's standard error is compared with (see
// kRelativeErrorLimit): the value itself for fx and fy; the focal length for
// the principal point (a shift seen from the focal length is an angle); 1 for
// the distortion coefficients (their terms are at most their value within a
// normalised radius of 1) and for the rotation vector (radians); the
// translation's length for its components.
double Scale(int j, const JointCalibration& c) {
  if (j < kIntrinsicCount) return j < 4 ? std::fabs(c.intrinsics[j % 2]) : 1;
  const int k = (j - kIntrinsicCount) % kPoseCount;
  const Pose& pose = c.poses[(j - kIntrinsicCount) / kPoseCount];
  return k < 3 ? 1 : std::hypot(pose[3], pose[4], pose[5]);
}

double Value(int j, const JointCalibration& c) {
  return j < kIntrinsicCount ? c.intrinsics[j] : c.poses[(j - kIntrinsicCount) / kPoseCount][(j - kIntrinsicCount) % kPoseCount];
}

std::string ViewLabel(int v, const std::vector<std::string>& names) {
  // Printable: a name from the file keeps the message on one line.
  return "view " + std::to_string(v) + (names[v].empty() ? "" : " (" + Printable(names[v]) + ")");
}

}  // namespace

std::string JointParameterName(int j) {
  if (j < kIntrinsicCount) return kIntrinsicNames[j];
  return "view " + std::to_string((j - kIntrinsicCount) / kPoseCount) + " " +
         kPoseNames[(j - kIntrinsicCount) % kPoseCount];
}

std::vector<Condition> JointConditions(const JointCalibration& c, const Bounds& bounds,
                                       const std::vector<std::string>& names) {
  std::vector<Condition> conditions;
  const int n = c.Parameters();
  std::vector<std::string> undetermined;
  for (int j = 0; j < n; ++j)
    if (!c.determined[j]) undetermined.push_back(JointParameterName(j));
  if (c.degreesOfFreedom < 0)
    conditions.push_back({"under-determined", std::to_string(c.observed) + " observed points give " +
                                                  std::to_string(2 * c.observed) + " equations for " +
                                                  std::to_string(c.estimated) + " parameters"});
  else if (c.rank < c.estimated)
    conditions.push_back({"under-determined", "the Jacobian has rank " + std::to_string(c.rank) + " of " +
                                                  std::to_string(c.estimated) +
                                                  " at the camera; not determined: " + Joined(undetermined)});

  std::vector<std::string> loose, tied;
  for (int j = 0; j < n; ++j)
    if (c.standardErrors[j] > kRelativeErrorLimit * Scale(j, c))
      loose.push_back(JointParameterName(j) + " " + Brief(Value(j, c)) + " +- " + Brief(c.standardErrors[j]));
  // Among the intrinsics only: the principal point and every view's
  // translation move together by nature (cx with each tx), which a good
  // calibration shows as well.
  for (int i = 0; i < kIntrinsicCount; ++i)
    for (int j = i + 1; j < kIntrinsicCount; ++j)
      if (std::fabs(c.Correlation(i, j)) > kCorrelationLimit)
        tied.push_back(JointParameterName(i) + "-" + JointParameterName(j) + " " + Brief(c.Correlation(i, j)));
  std::vector<std::string> why;
  if (!loose.empty())
    why.push_back("standard error above " + Brief(100 * kRelativeErrorLimit) + " % of scale: " + Joined(loose));
  if (!tied.empty()) why.push_back("correlation beyond " + Brief(kCorrelationLimit) + ": " + Joined(tied));
  if (!why.empty()) conditions.push_back({"ill-conditioned", Joined(why, "; ")});

  // fx and fy, then each view's translation, against their bounds (indices of Bounds).
  std::vector<std::array<int, 2>> bounded{{0, 0}, {1, 1}};
  for (int v = 0; v < static_cast<int>(c.poses.size()); ++v)
    for (int k = 3; k < kPoseCount; ++k) bounded.push_back({kIntrinsicCount + kPoseCount * v + k, k + 2});
  std::vector<std::string> at;
  for (const auto [j, b] : bounded) {
    const double margin = kBoundShare * (bounds[b][1] - bounds[b][0]), v = Value(j, c);
    if (v - bounds[b][0] <= margin)
      at.push_back(JointParameterName(j) + " " + Brief(v) + " at its lower bound " + Brief(bounds[b][0]));
    if (bounds[b][1] - v <= margin)
      at.push_back(JointParameterName(j) + " " + Brief(v) + " at its upper bound " + Brief(bounds[b][1]));
  }
  if (!at.empty()) conditions.push_back({"at bound", Joined(at)});

  std::vector<double> sorted = c.viewRms;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t half = sorted.size() / 2;
  const double median = sorted.size() % 2 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
  for (int v = 0; v < static_cast<int>(c.viewRms.size()); ++v)
    if (c.viewRms[v] > kViewRmsFactor * median + kViewGapPixels)
      conditions.push_back({"view disagrees", ViewLabel(v, names) + " has RMS error " + Brief(c.viewRms[v]) +
                                                  " px, more than " + Brief(kViewRmsFactor) +
                                                  " times the median " + Brief(median) +
                                                  " px of all views: another body, or its positions are off"});
  return conditions;
}
