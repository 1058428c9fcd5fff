#include "app/run/JointRun.h"

#include <algorithm>

#include "app/run/RunLoop.h"
#include "calibration/Kalibrace.h"
#include "calibration/RotationVector.h"

namespace {

// The polished camera of one untimed host run on the view, or nothing when its best row cannot be evaluated.
std::optional<Polished> OwnRun(const Options& o, const Problem& view) {
  Kalibrace host;
  if (o.population != host.NP) host.SetPopulationSize(o.population);
  SetUpProblem(host, view);
  std::vector<double> best(host.D + 1);
  RunVariant variant = HostVariant();
  variant.afterEnd = [&](Diferencialni& optimizer) { optimizer.Elita(best.data()); };
  TimedRun(host, variant, o.run);
  return Polish(ObservationsOf(view), best.data());
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t half = v.size() / 2;
  return v.size() % 2 ? v[half] : (v[half - 1] + v[half]) / 2;
}

// A view's own run can end in another minimum (a focal length at its bound,
// say), from which the joint solve does not get out. A view whose polished RMS
// is more than kOff times the median of the other views' gets up to kRetries
// more host runs, of which the lowest objective is kept; the timed view's start
// is the answer, the best of all its runs, and is kept.
constexpr double kOff = 3;
constexpr int kRetries = 4;

void RetryViewsOffTheOthers(const Options& o, const std::vector<Problem>& views, std::vector<Polished>& cameras,
                            std::vector<std::string>& starts) {
  if (cameras.size() < 2) return;
  for (std::size_t v = 0; v < cameras.size(); ++v) {
    if (starts[v] == "answer") continue;
    std::vector<double> others;
    for (std::size_t w = 0; w < cameras.size(); ++w)
      if (w != v) others.push_back(cameras[w].rms);
    const double limit = kOff * Median(others);
    int runs = 1;
    for (; cameras[v].rms > limit && runs <= kRetries; ++runs) {
      const std::optional<Polished> again = OwnRun(o, views[v]);
      if (again && again->objective < cameras[v].objective) cameras[v] = *again;
    }
    if (runs > 1) starts[v] = "best of " + std::to_string(runs) + " host runs";
  }
}

}  // namespace

JointAnswer CalibrateViews(const Options& o, const ProblemFile& file, const RunRecord* answer) {
  const MultiView& m = *file.views;
  JointAnswer a;
  a.imageWidth = m.imageWidth;
  a.imageHeight = m.imageHeight;
  a.fixed = m.fixed;
  JointProblem problem;
  problem.fixed = m.fixed;
  problem.bounds = file.problem.bounds;
  std::vector<Polished> cameras;
  std::vector<Problem> views;
  for (int v = 0; v < static_cast<int>(m.views.size()); ++v) {
    a.names.push_back(m.views[v].name);
    views.push_back(ViewProblem(file, v));
    const bool timed = v == o.view && answer;
    const std::optional<Polished> camera = timed ? answer->polished : OwnRun(o, views.back());
    a.starts.push_back(timed ? "answer" : "host run");
    if (!camera) {
      a.why = "the best row of view " + std::to_string(v) + "'s own run cannot be evaluated";
      return a;
    }
    cameras.push_back(*camera);
  }
  RetryViewsOffTheOthers(o, views, cameras, a.starts);
  std::vector<double> fx, fy;
  for (std::size_t v = 0; v < cameras.size(); ++v) {
    const std::array<double, 8>& x = cameras[v].vector;
    fx.push_back(x[0]);
    fy.push_back(x[1]);
    const std::array<double, 3> r = RotationVectorOf(x[2], x[3], x[4]);
    problem.poses.push_back({r[0], r[1], r[2], x[5], x[6], x[7]});
    problem.views.push_back(ObservationsOf(views[v]).points);
  }
  const auto [k1, k2, p1, p2, k3] = m.distortion;
  problem.start = {Median(fx), Median(fy), file.problem.centerColumn, file.problem.centerRow, k1, k2, p1, p2, k3};
  a.calibration = CalibrateJointly(problem);
  if (!a.calibration) {
    a.why = "the residuals cannot be evaluated at the start (a point at or behind a view's camera, or the "
             "distortion's start so far off that their squares overflow)";
    return a;
  }
  a.conditions = JointConditions(*a.calibration, problem.bounds, a.names);
  return a;
}
