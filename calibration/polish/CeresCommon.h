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

#include "calibration/LeastSquares.h"

// Levenberg-Marquardt with dense QR on one thread, silent, at most
// `iterationCap` iterations, with tolerances tight enough that solves into one minimum agree
// far below any report's digits.
ceres::Solver::Options SolverOptions(int iterationCap);

struct NullSpace {
  int rank;
  // Per free coordinate: outside every null-space direction of the Jacobian.
  std::vector<bool> determined;
};

NullSpace NullSpaceOf(ceres::Problem& problem, const std::vector<double*>& blocks);

// (JtJ)^-1 with the eigenvalues below kNullSpaceTolerance dropped, or nothing
// when Ceres cannot compute it.
std::optional<Eigen::MatrixXd> InverseNormalMatrix(ceres::Problem& problem, const std::vector<const double*>& blocks);
