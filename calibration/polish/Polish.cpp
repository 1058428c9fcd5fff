// The least-squares code that needs Ceres, a module of its own: its entry gives its functions.
#include "calibration/polish/PolishModule.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <ceres/ceres.h>

#include "calibration/polish/CeresCommon.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A problem of one parameter block, `vector`, with the bounds on it.
std::unique_ptr<ceres::Problem> ProblemOf(const Observations& o, double* vector) {
  auto problem = std::make_unique<ceres::Problem>();
  const int residuals = 2 * o.points.Count();
  using Cost = ceres::AutoDiffCostFunction<ReprojectionResiduals, ceres::DYNAMIC, 8>;
  problem->AddResidualBlock(new Cost(new ReprojectionResiduals{&o}, residuals), nullptr, vector);
  for (int j = 0; j < 8; ++j) {
    problem->SetParameterLowerBound(vector, j, o.bounds[j][0]);
    problem->SetParameterUpperBound(vector, j, o.bounds[j][1]);
  }
  return problem;
}

// The module's functions (PolishModule.h).

void Solve(const Observations& o, Polished& p, int iterationCap) {
  const auto problem = ProblemOf(o, p.vector.data());
  const ceres::Solver::Options options = SolverOptions(iterationCap);
  ceres::Solver::Summary summary;
  ceres::Solve(options, problem.get(), &summary);
  int iterations = static_cast<int>(summary.iterations.size());
  long long evaluations = summary.num_residual_evaluations + summary.num_jacobian_evaluations;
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
    evaluations += summary.num_residual_evaluations + summary.num_jacobian_evaluations;
  }
  p.iterations = iterations;
  p.evaluations = evaluations;
  p.converged = summary.termination_type == ceres::CONVERGENCE;
  if (!p.converged)
    p.stopped = summary.termination_type == ceres::NO_CONVERGENCE  // the only limit set is the iterations'
                    ? "the iteration cap of " + std::to_string(iterationCap)
                    : summary.message;
}

Uncertainty UncertaintyAt(const Observations& o, const Polished& camera) {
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

}  // namespace

extern "C" __attribute__((visibility("default"))) const PolishModule* CalibenchPolishModule() {
  static const PolishModule module{Solve, UncertaintyAt, SolveJointly};
  return &module;
}
