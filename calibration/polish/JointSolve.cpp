// The joint calibration's solve and uncertainty (JointCalibration.h), in the least-squares module.
#include "calibration/polish/PolishModule.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include "calibration/polish/CeresCommon.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The pixel of the body point `p` seen with the intrinsics `k` from the pose;
// false for a point at or behind the camera.
template <class T>
bool Project(const T* k, const T* pose, const T* p, T* pixel) {
  T c[3];
  ceres::AngleAxisRotatePoint(pose, p, c);
  c[0] += pose[3];
  c[1] += pose[4];
  c[2] += pose[5];
  if (!(c[2] > T(0))) return false;
  const T x = c[0] / c[2], y = c[1] / c[2];
  const T r2 = x * x + y * y;
  const T radial = T(1) + r2 * (k[4] + r2 * (k[5] + r2 * k[8]));
  const T xd = x * radial + T(2) * k[6] * x * y + k[7] * (r2 + T(2) * x * x);
  const T yd = y * radial + k[6] * (r2 + T(2) * y * y) + T(2) * k[7] * x * y;
  pixel[0] = k[0] * xd + k[2];
  pixel[1] = k[1] * yd + k[3];
  return true;
}

// One observation's residuals, observed minus projected, column then row: a
// residual block of its own, on the intrinsics and the view's pose.
struct Reprojection {
  double point[3], column, row;

  template <class T>
  bool operator()(const T* k, const T* pose, T* r) const {
    const T p[3] = {T(point[0]), T(point[1]), T(point[2])};
    T pixel[2];
    if (!Project(k, pose, p, pixel)) return false;
    r[0] = column - pixel[0];
    r[1] = row - pixel[1];
    return true;
  }
};

// The pixel (column, row) at which a view with the pose sees the body point; NaN behind the camera.
std::array<double, 2> ProjectDistorted(const Intrinsics& camera, const Pose& pose, double x, double y, double z) {
  const double p[3] = {x, y, z};
  std::array<double, 2> pixel{kNaN, kNaN};
  Project(camera.data(), pose.data(), p, pixel.data());
  return pixel;
}

}  // namespace

std::optional<JointCalibration> SolveJointly(const JointProblem& jp) {
  JointCalibration c;
  c.intrinsics = jp.start;
  c.poses = jp.poses;
  const int views = static_cast<int>(jp.views.size());
  if (views == 0 || static_cast<int>(jp.poses.size()) != views) return std::nullopt;
  for (int j : {0, 1}) c.intrinsics[j] = std::clamp(c.intrinsics[j], jp.bounds[j][0], jp.bounds[j][1]);
  for (Pose& pose : c.poses)
    for (int j = 3; j < 6; ++j) pose[j] = std::clamp(pose[j], jp.bounds[j + 2][0], jp.bounds[j + 2][1]);

  ceres::Problem problem;
  c.observed = 0;
  // The summed squared residuals at the start: beyond the largest double (a
  // distortion coefficient of 1e300), no step can be judged and the solve ends
  // where it began with an infinite objective.
  double startSum = 0;
  for (int v = 0; v < views; ++v) {
    const ObservedPoints& p = jp.views[v];
    if (p.Count() == 0) return std::nullopt;
    for (int i = 0; i < p.Count(); ++i) {
      const Reprojection r{{p.x[i], p.y[i], p.z[i]}, p.column[i], p.row[i]};
      const std::array<double, 2> pixel = ProjectDistorted(c.intrinsics, c.poses[v], p.x[i], p.y[i], p.z[i]);
      startSum += (p.column[i] - pixel[0]) * (p.column[i] - pixel[0]) + (p.row[i] - pixel[1]) * (p.row[i] - pixel[1]);
      if (!std::isfinite(startSum)) return std::nullopt;
      problem.AddResidualBlock(
          new ceres::AutoDiffCostFunction<Reprojection, 2, kIntrinsicCount, kPoseCount>(new Reprojection(r)),
          nullptr, c.intrinsics.data(), c.poses[v].data());
    }
    c.observed += p.Count();
    for (int j = 3; j < 6; ++j) {
      problem.SetParameterLowerBound(c.poses[v].data(), j, jp.bounds[j + 2][0]);
      problem.SetParameterUpperBound(c.poses[v].data(), j, jp.bounds[j + 2][1]);
    }
  }
  std::vector<int> fixed;
  for (int j = 0; j < kIntrinsicCount; ++j)
    if (jp.fixed[j]) fixed.push_back(j);
  for (int j : {0, 1}) {
    problem.SetParameterLowerBound(c.intrinsics.data(), j, jp.bounds[j][0]);
    problem.SetParameterUpperBound(c.intrinsics.data(), j, jp.bounds[j][1]);
  }
  if (fixed.size() == kIntrinsicCount) problem.SetParameterBlockConstant(c.intrinsics.data());
  else if (!fixed.empty()) problem.SetManifold(c.intrinsics.data(), new ceres::SubsetManifold(kIntrinsicCount, fixed));

  const ceres::Solver::Options options = SolverOptions(kPolishIterations);
  ceres::Solver::Summary summary;
  const auto started = std::chrono::steady_clock::now();
  ceres::Solve(options, &problem, &summary);
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  c.iterations = static_cast<int>(summary.iterations.size());
  c.converged = summary.termination_type == ceres::CONVERGENCE;

  double all = 0;
  for (int v = 0; v < views; ++v) {
    const ObservedPoints& p = jp.views[v];
    double sum = 0;
    for (int i = 0; i < p.Count(); ++i) {
      const std::array<double, 2> pixel = ProjectDistorted(c.intrinsics, c.poses[v], p.x[i], p.y[i], p.z[i]);
      sum += (p.column[i] - pixel[0]) * (p.column[i] - pixel[0]) + (p.row[i] - pixel[1]) * (p.row[i] - pixel[1]);
    }
    c.viewPoints.push_back(p.Count());
    c.viewRms.push_back(std::sqrt(sum / p.Count()));
    all += sum;
  }
  c.objective = std::sqrt(all);
  c.rms = std::sqrt(all / c.observed);

  // The uncertainty over the estimated parameters, in tangent order: the free
  // intrinsics, then each pose.
  const int n = c.Parameters();
  std::vector<int> estimated;
  for (int j = 0; j < kIntrinsicCount; ++j)
    if (!jp.fixed[j]) estimated.push_back(j);
  for (int j = kIntrinsicCount; j < n; ++j) estimated.push_back(j);
  std::vector<double*> blocks;
  if (fixed.size() < kIntrinsicCount) blocks.push_back(c.intrinsics.data());
  for (Pose& pose : c.poses) blocks.push_back(pose.data());
  c.estimated = static_cast<int>(estimated.size());
  c.degreesOfFreedom = 2 * c.observed - c.estimated;
  c.residualVariance = c.degreesOfFreedom > 0 ? all / c.degreesOfFreedom : kNaN;
  c.determined.assign(n, true);
  c.standardErrors.assign(n, kNaN);
  c.covariance.assign(static_cast<std::size_t>(n) * n, kNaN);
  const NullSpace null = NullSpaceOf(problem, blocks);
  c.rank = null.rank;
  for (int k = 0; k < c.estimated; ++k) c.determined[estimated[k]] = null.determined[k];
  if (c.degreesOfFreedom <= 0 || c.rank == 0) return c;
  const std::optional<Eigen::MatrixXd> inverse =
      InverseNormalMatrix(problem, std::vector<const double*>(blocks.begin(), blocks.end()));
  if (!inverse) return c;
  for (int a = 0; a < c.estimated; ++a)
    for (int b = 0; b < c.estimated; ++b)
      if (null.determined[a] && null.determined[b])
        c.covariance[static_cast<std::size_t>(n) * estimated[a] + estimated[b]] = (*inverse)(a, b) * c.residualVariance;
  for (int j = 0; j < n; ++j) c.standardErrors[j] = std::sqrt(c.covariance[static_cast<std::size_t>(n) * j + j]);
  return c;
}
