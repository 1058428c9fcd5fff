// Least-squares refinement of a calibrated camera (Ceres Solver), and the
// uncertainty of the result.
//
// The differential-evolution runs search with whole-pixel observations (the
// device's point record holds integers); the polish starts from a run's best
// row and minimises the summed squared reprojection residuals of the positions
// as measured, within the bounds. Its projection is the objective's own
// (BasicProjection), differentiated automatically.
//
// The code that needs Ceres lives in a module of their own, loaded by the first
// call of Polish or UncertaintyOf (which throw std::runtime_error with
// LoadLeastSquares's message when it cannot be loaded).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "calibration/Teleso.h"

// Loads the least-squares module, once: empty, or why it cannot be loaded (one line).
std::string LoadLeastSquares();

// {lower, upper} of fx, fy, alfa, beta, gama, tx, ty, tz.
using Bounds = std::array<std::array<double, 2>, 8>;

// What a polish sees: the observed points with their measured (fractional)
// positions, the image centre as given, and the bounds of the eight parameters
// fx, fy, alfa, beta, gama, tx, ty, tz.
struct Observations {
  ObservedPoints points;
  double centerColumn, centerRow;
  Bounds bounds;
};

// Square root of the summed squared residuals of the vector over the points,
// summed in the host objective's order with its arithmetic: on whole-pixel
// positions it gives Kalibrace::Fitness's bits.
double ObjectiveOf(const Observations& observations, const double* vector);
// The residuals observed minus projected of the vector, column then row of every point in order.
std::vector<double> ResidualsOf(const Observations& observations, const double* vector);

struct Polished {
  std::array<double, 8> vector;  // fx ... tz
  std::array<double, 2> center;  // the image centre it was fitted with (as given)
  double objective;              // ObjectiveOf the vector, px
  double rms;                    // objective / sqrt(observed points), px
  int iterations;
  bool converged;  // the solver met a tolerance (not the iteration cap)
  // Why it stopped when it did not converge ("the iteration cap of 500", the
  // solver's message); empty when it converged.
  std::string stopped;
  // Objective evaluations as Ceres counts them: residual and Jacobian evaluations.
  long long evaluations = 0;
};

// The iterations a polish may take.
constexpr int kPolishIterations = 500;

// The camera the solver reaches from `start` (clamped into the bounds) within
// `iterationCap` iterations of each solve, or nothing when the residuals cannot
// be evaluated there (a NaN row, a depth of 0).
std::optional<Polished> Polish(const Observations& observations, const double* start,
                               int iterationCap = kPolishIterations);

// Why `observed` points leave the eight parameters with nothing to solve
// ("3 observed points give 6 equations for 8 parameters"); empty when they give
// at least eight equations.
std::string TooFewEquations(int observed);

// Eigenvalues of JtJ below this fraction of the largest count as zero: the
// Jacobian's rank, and the directions that the covariance leaves out.
constexpr double kNullSpaceTolerance = 1e-14;
// A parameter whose share of a null-space direction (unit vector) exceeds this is undetermined.
constexpr double kNullSpaceShare = 1e-6;

// The covariance of the eight parameters at a camera: (JtJ)^-1 from Ceres'
// covariance estimation (rank-revealing SVD), scaled by the residual variance
// SSR / (2m - 8). Entries of an undetermined parameter, and every entry when
// 2m <= 8 (no residual degrees of freedom), are NaN.
struct Uncertainty {
  int rank;              // of the Jacobian, 0 ... 8
  int degreesOfFreedom;  // 2m - 8
  double residualVariance;  // SSR / (2m - 8), px^2; NaN without degrees of freedom
  std::array<bool, 8> determined;  // outside every null-space direction of the Jacobian
  std::array<std::array<double, 8>, 8> covariance;
  std::array<double, 8> standardErrors;  // square roots of the diagonal

  double Correlation(int i, int j) const;
};

Uncertainty UncertaintyOf(const Observations& observations, const Polished& camera);
