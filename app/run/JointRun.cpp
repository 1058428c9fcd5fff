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
  std::vector<double> fx, fy;
  for (int v = 0; v < static_cast<int>(m.views.size()); ++v) {
    a.names.push_back(m.views[v].name);
    const Problem view = ViewProblem(file, v);
    const bool timed = v == o.view && answer;
    const std::optional<Polished> camera = timed ? answer->polished : OwnRun(o, view);
    a.starts.push_back(timed ? "answer" : "host run");
    if (!camera) {
      a.why = "the best row of view " + std::to_string(v) + "'s own run cannot be evaluated";
      return a;
    }
    const std::array<double, 8>& x = camera->vector;
    fx.push_back(x[0]);
    fy.push_back(x[1]);
    const std::array<double, 3> r = RotationVectorOf(x[2], x[3], x[4]);
    problem.poses.push_back({r[0], r[1], r[2], x[5], x[6], x[7]});
    problem.views.push_back(ObservationsOf(view).points);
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
