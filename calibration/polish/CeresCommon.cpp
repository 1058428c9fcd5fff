/*
 * Sets up the solver and analyses the Jacobian for the uncertainty estimates. NullSpaceOf derives
 * rank and determined coordinates from its own SVD, while InverseNormalMatrix has Ceres invert
 * JtJ; both cut at kNullSpaceTolerance. Callers index the two results alike, so both need the same
 * blocks in the same order.
 */
#include "calibration/polish/CeresCommon.h"

#include <Eigen/SVD>

ceres::Solver::Options SolverOptions(int iterationCap) {
  ceres::Solver::Options options;
  options.minimizer_type = ceres::TRUST_REGION;
  options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  options.linear_solver_type = ceres::DENSE_QR;
  options.max_num_iterations = iterationCap;
  options.function_tolerance = 1e-15;
  options.gradient_tolerance = 1e-15;
  options.parameter_tolerance = 1e-14;
  options.num_threads = 1;
  options.logging_type = ceres::SILENT;
  return options;
}

NullSpace NullSpaceOf(ceres::Problem& problem, const std::vector<double*>& blocks) {
  ceres::Problem::EvaluateOptions evaluate;
  evaluate.parameter_blocks = blocks;
  ceres::CRSMatrix crs;
  problem.Evaluate(evaluate, nullptr, nullptr, nullptr, &crs);
  Eigen::MatrixXd jacobian = Eigen::MatrixXd::Zero(crs.num_rows, crs.num_cols);
  for (int row = 0; row < crs.num_rows; ++row)
    for (int k = crs.rows[row]; k < crs.rows[row + 1]; ++k) jacobian(row, crs.cols[k]) = crs.values[k];
  // The full V is needed when residuals are fewer than coordinates: with 6 rows and 8 columns
  // there are 6 singular values, yet columns 6 and 7 of V still span null directions.
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(jacobian, Eigen::ComputeFullV);
  const Eigen::VectorXd& sigma = svd.singularValues();
  const double largest = sigma.size() ? sigma(0) : 0;
  NullSpace n{0, std::vector<bool>(crs.num_cols)};
  // Squared, because the tolerance applies to eigenvalues of JtJ; an all-zero Jacobian gets rank
  // 0.
  for (int k = 0; k < sigma.size(); ++k)
    n.rank += largest > 0 && sigma(k) * sigma(k) >= kNullSpaceTolerance * largest * largest;
  // The root of share is the length of axis j's projection onto the null space, from 0 to 1; at
  // full rank it is 0.
  for (int j = 0; j < crs.num_cols; ++j) {
    double share = 0;
    for (int k = n.rank; k < crs.num_cols; ++k) share += svd.matrixV()(j, k) * svd.matrixV()(j, k);
    n.determined[j] = std::sqrt(share) <= kNullSpaceShare;
  }
  return n;
}

std::optional<Eigen::MatrixXd> InverseNormalMatrix(ceres::Problem& problem,
                                                   const std::vector<const double*>& blocks) {
  ceres::Covariance::Options options;
  options.algorithm_type = ceres::DENSE_SVD;
  options.null_space_rank = -1;  // drops the eigenvalues below the tolerance
  options.min_reciprocal_condition_number = kNullSpaceTolerance;
  options.num_threads = 1;
  ceres::Covariance covariance(options);
  int size = 0;
  for (const double* b : blocks) size += problem.ParameterBlockTangentSize(b);
  // Row-major, the layout in which Ceres fills the buffer.
  Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> c(size, size);
  if (!covariance.Compute(blocks, &problem) || !covariance.GetCovarianceMatrixInTangentSpace(blocks, c.data()))
    return std::nullopt;
  return Eigen::MatrixXd(c);
}
