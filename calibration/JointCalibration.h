// One camera calibrated from several views of one body (Ceres Solver): the
// intrinsics, shared by the views, in OpenCV's model with lens distortion, and
// one pose per view, solved together by least squares on the measured
// positions; then the uncertainty of every estimated parameter.
//
// A body point P is seen in a view at camera coordinates R P + t, R the
// rotation of the view's rotation vector; x = Xc / Zc and y = Yc / Zc, r^2 =
// x^2 + y^2, and the pixel is
//   column = fx (x (1 + k1 r^2 + k2 r^4 + k3 r^6) + 2 p1 x y + p2 (r^2 + 2 x^2)) + cx
//   row    = fy (y (1 + k1 r^2 + k2 r^4 + k3 r^6) + p1 (r^2 + 2 y^2) + 2 p2 x y) + cy.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "calibration/LeastSquares.h"
#include "calibration/Teleso.h"

constexpr int kIntrinsicCount = 9;
// fx, fy, cx, cy in pixels, then the distortion coefficients.
inline constexpr const char* kIntrinsicNames[kIntrinsicCount] = {"fx", "fy", "cx", "cy", "k1",
                                                                  "k2", "p1", "p2", "k3"};
using Intrinsics = std::array<double, kIntrinsicCount>;

constexpr int kPoseCount = 6;
// The rotation vector (radians), then the translation (body units).
inline constexpr const char* kPoseNames[kPoseCount] = {"rx", "ry", "rz", "tx", "ty", "tz"};
using Pose = std::array<double, kPoseCount>;

struct JointProblem {
  // Each view's observed points with their positions as measured.
  std::vector<ObservedPoints> views;
  Intrinsics start;
  // The intrinsics held at their start.
  std::array<bool, kIntrinsicCount> fixed;
  // Each view's starting pose.
  std::vector<Pose> poses;
  // {lower, upper} of fx, fy, alfa, beta, gama, tx, ty, tz: the solve keeps fx
  // and fy, and every view's tx, ty and tz, within them.
  Bounds bounds;
};

struct JointCalibration {
  Intrinsics intrinsics;
  std::vector<Pose> poses;
  std::vector<int> viewPoints;  // observed points per view
  std::vector<double> viewRms;  // px, per view
  int observed;                 // points over all views
  double objective;  // square root of the summed squared residuals, px
  double rms;        // objective / sqrt(observed), px
  int iterations;
  bool converged;  // the solver met a tolerance (not the iteration cap)
  double seconds;  // the solve's wall-clock time (without the uncertainty)

  // The uncertainty, over the parameters in the order: the intrinsics, then
  // each view's pose. Fixed parameters are not estimated: their standard
  // error and correlations are NaN, and they count as determined.
  int estimated;         // parameters not fixed
  int rank;              // of the Jacobian over the estimated parameters
  int degreesOfFreedom;  // 2 observed - estimated
  double residualVariance;  // SSR / degreesOfFreedom, px^2; NaN without degrees of freedom
  std::vector<bool> determined;
  std::vector<double> standardErrors;  // NaN where fixed or undetermined
  std::vector<double> covariance;      // row-major, Parameters() squared; scaled like the polish's

  int Parameters() const { return kIntrinsicCount + kPoseCount * static_cast<int>(poses.size()); }
  double Correlation(int i, int j) const;
};

// The solution from the problem's start, or nothing when the residuals cannot
// be evaluated there (a point at or behind a view's camera, a view without
// points, squares summing beyond the largest double). Loads the least-squares
// module, as Polish does.
std::optional<JointCalibration> CalibrateJointly(const JointProblem& problem);
