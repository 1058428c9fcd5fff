#include "calibration/LeastSquares.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <ceres/ceres.h>

#include "calibration/CeresCommon.h"
#include "calibration/Kamera.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The residuals observed minus projected, column then row, of every point in
// order, for the vector fx, fy, alfa, beta, gama, tx, ty, tz.
struct Residuals {
  const Observations* observations;

  template <class T>
  bool operator()(const T* v, T* r) const {
    using std::cos;
    using std::sin;
    const BasicProjection<T> view(sin(v[2]), cos(v[2]), sin(v[3]), cos(v[3]), sin(v[4]), cos(v[4]), v[0], v[1], v[5],
                                  v[6], v[7], observations->centerColumn, observations->centerRow);
    const ObservedPoints& p = observations->points;
    for (int i = 0; i < p.Count(); ++i) {
      const T zc = view.Depth(p.x[i], p.y[i], p.z[i]);
      *r++ = p.column[i] - view.Column(p.x[i], p.y[i], p.z[i], zc);
      *r++ = p.row[i] - view.Row(p.x[i], p.y[i], p.z[i], zc);
    }
    return true;
  }
};

// A problem of one parameter block, `vector`, with the bounds on it.
std::unique_ptr<ceres::Problem> ProblemOf(const Observations& o, double* vector) {
  auto problem = std::make_unique<ceres::Problem>();
  const int residuals = 2 * o.points.Count();
  problem->AddResidualBlock(new ceres::AutoDiffCostFunction<Residuals, ceres::DYNAMIC, 8>(new Residuals{&o}, residuals),
                            nullptr, vector);
  for (int j = 0; j < 8; ++j) {
    problem->SetParameterLowerBound(vector, j, o.bounds[j][0]);
    problem->SetParameterUpperBound(vector, j, o.bounds[j][1]);
  }
  return problem;
}

}  // namespace

double ObjectiveOf(const Observations& o, const double* vector) {
  std::vector<double> r(2 * o.points.Count());
  Residuals{&o}(vector, r.data());
  double sum = 0;
  for (std::size_t k = 0; k < r.size(); k += 2) sum = (r[k] * r[k] + r[k + 1] * r[k + 1]) + sum;
  return std::sqrt(sum);
}

std::optional<Polished> Polish(const Observations& o, const double* start) {
  Polished p;
  p.center = {o.centerColumn, o.centerRow};
  for (int j = 0; j < 8; ++j) {
    if (!std::isfinite(start[j])) return std::nullopt;
    p.vector[j] = std::clamp(start[j], o.bounds[j][0], o.bounds[j][1]);
  }
  if (o.points.Count() == 0 || !std::isfinite(ObjectiveOf(o, p.vector.data()))) return std::nullopt;
  const auto problem = ProblemOf(o, p.vector.data());
  const ceres::Solver::Options options = SolverOptions();
  ceres::Solver::Summary summary;
  ceres::Solve(options, problem.get(), &summary);
  int iterations = static_cast<int>(summary.iterations.size());
  // The bounded steps crawl along a bound; once the solve has come to rest,
  // the parameters on a bound are held there and the others solved afresh,
  // until no further parameter comes to a bound.
  for (std::vector<int> held;;) {
    const std::size_t before = held.size();
    held.clear();
    for (int j = 0; j < 8; ++j)
      if (p.vector[j] == o.bounds[j][0] || p.vector[j] == o.bounds[j][1]) held.push_back(j);
    if (held.size() <= before || held.size() == 8) break;
    problem->SetManifold(p.vector.data(), new ceres::SubsetManifold(8, held));
    ceres::Solve(options, problem.get(), &summary);
    iterations += static_cast<int>(summary.iterations.size());
  }
  p.objective = ObjectiveOf(o, p.vector.data());
  p.rms = p.objective / std::sqrt(static_cast<double>(o.points.Count()));
  p.iterations = iterations;
  p.converged = summary.termination_type == ceres::CONVERGENCE;
  return p;
}

double Uncertainty::Correlation(int i, int j) const {
  return covariance[i][j] / std::sqrt(covariance[i][i] * covariance[j][j]);
}

Uncertainty UncertaintyOf(const Observations& o, const Polished& camera) {
  Uncertainty u;
  const int m = o.points.Count();
  u.degreesOfFreedom = 2 * m - 8;
  u.residualVariance = u.degreesOfFreedom > 0 ? camera.objective * camera.objective / u.degreesOfFreedom : kNaN;
  for (auto& row : u.covariance) row.fill(kNaN);
  u.standardErrors.fill(kNaN);
  u.determined.fill(false);
  u.rank = 0;
  if (m == 0) return u;

  std::array<double, 8> x = camera.vector;
  const auto problem = ProblemOf(o, x.data());

  const NullSpace null = NullSpaceOf(*problem, {x.data()});
  u.rank = null.rank;
  for (int j = 0; j < 8; ++j) u.determined[j] = null.determined[j];
  if (u.degreesOfFreedom <= 0 || u.rank == 0) return u;

  const std::optional<Eigen::MatrixXd> c = InverseNormalMatrix(*problem, {x.data()});
  if (!c) return u;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      if (u.determined[i] && u.determined[j]) u.covariance[i][j] = (*c)(i, j) * u.residualVariance;
  for (int j = 0; j < 8; ++j) u.standardErrors[j] = std::sqrt(u.covariance[j][j]);
  return u;
}
