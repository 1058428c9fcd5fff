// What the least-squares solutions (the polish and the joint calibration)
// share: the solver's settings, and for their uncertainty, over the free
// (tangent) coordinates of a Ceres problem's parameter blocks in the order
// given, the Jacobian's rank and null space at the blocks' values and (JtJ)^-1
// by Ceres' covariance estimation (rank-revealing SVD).
#pragma once

#include <optional>
#include <vector>

#include <ceres/ceres.h>

#include <Eigen/Core>

// Eigenvalues of JtJ below this fraction of the largest count as zero: the
// Jacobian's rank, and the directions that the covariance leaves out.
constexpr double kNullSpaceTolerance = 1e-14;
// A parameter whose share of a null-space direction (unit vector) exceeds this is undetermined.
constexpr double kNullSpaceShare = 1e-6;

// Levenberg-Marquardt with dense QR on one thread, silent, at most 500
// iterations, with tolerances tight enough that solves into one minimum agree
// far below any report's digits.
ceres::Solver::Options SolverOptions();

struct NullSpace {
  int rank;
  // Per free coordinate: outside every null-space direction of the Jacobian.
  std::vector<bool> determined;
};

NullSpace NullSpaceOf(ceres::Problem& problem, const std::vector<double*>& blocks);

// (JtJ)^-1 with the eigenvalues below kNullSpaceTolerance dropped, or nothing
// when Ceres cannot compute it.
std::optional<Eigen::MatrixXd> InverseNormalMatrix(ceres::Problem& problem, const std::vector<const double*>& blocks);
