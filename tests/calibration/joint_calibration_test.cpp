// The joint calibration on generated views of a chessboard-like grid, seen by
// a known camera with lens distortion and a principal point off the image
// centre, projected here with the distortion written out independently: it
// recovers the camera within three standard errors at the noise level, holds
// fixed parameters, and refuses what it cannot evaluate.
#include "calibration/JointCalibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "calibration/Kalibrace.h"
#include "calibration/RotationVector.h"

namespace {

// fx, fy, cx, cy, k1, k2, p1, p2, k3 of a 640 x 480 camera with barrel distortion.
constexpr Intrinsics kCamera = {810, 795, 334, 229, -0.28, 0.11, 0.0012, -0.0009, -0.015};
constexpr int kViews = 10;

struct Angles {
  double alfa, beta, gama, tx, ty, tz;
};

// Ten views of the grid from different sides, every corner within the image.
Angles ViewPose(int v) {
  const double tilt = 0.45 * std::cos(0.9 * v), turn = 0.4 * std::sin(1.3 * v);
  return {tilt, turn, 0.3 * std::sin(2.1 * v), 1.5 * std::sin(v), -std::cos(1.7 * v), 30 + 2 * std::sin(0.7 * v)};
}

struct Target {
  JointProblem problem;
  std::vector<Angles> poses;
};

// The 9 x 6 grid of 2-unit squares, centred on the origin, seen by kCamera
// from each ViewPose with Gaussian noise of `sigma` px; the problem starts
// from the image centre, no distortion, focal lengths 5 % off and poses off
// by a few hundredths of a radian and half a unit.
Target Generate(double sigma, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, sigma);
  Target t;
  JointProblem& p = t.problem;
  for (int v = 0; v < kViews; ++v) {
    const Angles a = ViewPose(v);
    t.poses.push_back(a);
    ObservedPoints seen;
    for (int row = 0; row < 6; ++row)
      for (int col = 0; col < 9; ++col) {
        const double x = 2 * col - 8, y = 2 * row - 5, z = 0;
        // Rx, then Ry, then Rz, then the translation.
        const double y1 = std::cos(a.alfa) * y - std::sin(a.alfa) * z, z1 = std::sin(a.alfa) * y + std::cos(a.alfa) * z;
        const double x2 = std::cos(a.beta) * x + std::sin(a.beta) * z1, z2 = -std::sin(a.beta) * x + std::cos(a.beta) * z1;
        const double x3 = std::cos(a.gama) * x2 - std::sin(a.gama) * y1, y3 = std::sin(a.gama) * x2 + std::cos(a.gama) * y1;
        const double u = (x3 + a.tx) / (z2 + a.tz), w = (y3 + a.ty) / (z2 + a.tz);
        const double r2 = u * u + w * w;
        const auto [fx, fy, cx, cy, k1, k2, p1, p2, k3] = kCamera;
        const double radial = 1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
        const double column = fx * (u * radial + 2 * p1 * u * w + p2 * (r2 + 2 * u * u)) + cx;
        const double line = fy * (w * radial + p1 * (r2 + 2 * w * w) + 2 * p2 * u * w) + cy;
        EXPECT_TRUE(column > 0 && column < 640 && line > 0 && line < 480) << v << " " << col << " " << row;
        seen.x.push_back(x);
        seen.y.push_back(y);
        seen.z.push_back(z);
        seen.column.push_back(column + noise(random));
        seen.row.push_back(line + noise(random));
      }
    p.views.push_back(seen);
    const std::array<double, 3> r = RotationVectorOf(a.alfa + 0.03, a.beta - 0.02, a.gama + 0.04);
    p.poses.push_back({r[0], r[1], r[2], a.tx + 0.5, a.ty - 0.5, a.tz * 1.05});
  }
  p.start = {kCamera[0] * 1.05, kCamera[1] * 0.95, 320, 240, 0, 0, 0, 0, 0};
  p.fixed.fill(false);
  for (int j = 0; j < 8; ++j) p.bounds[j] = {Kalibrace::kBounds[j][0], Kalibrace::kBounds[j][1]};
  return t;
}

TEST(JointCalibration, RecoversTheKnownCameraWithinThreeStandardErrorsAtTheNoiseLevel) {
  constexpr double kSigma = 0.25;
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const Target t = Generate(kSigma, seed);
    const std::optional<JointCalibration> c = CalibrateJointly(t.problem);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->converged);
    EXPECT_EQ(c->observed, 54 * kViews);
    EXPECT_EQ(c->estimated, 9 + 6 * kViews);
    EXPECT_EQ(c->rank, c->estimated);
    for (int j = 0; j < kIntrinsicCount; ++j) {
      SCOPED_TRACE(kIntrinsicNames[j]);
      EXPECT_TRUE(c->determined[j]);
      EXPECT_LT(std::fabs(c->intrinsics[j] - kCamera[j]), 3 * c->standardErrors[j]);
    }
    // Not a trivial bound: the errors are small against what the start was
    // off by (fx 40 px, cx 14 px, k1 0.28).
    EXPECT_LT(c->standardErrors[0], 4.0);
    EXPECT_LT(c->standardErrors[2], 4.0);
    EXPECT_LT(c->standardErrors[4], 0.05);
    for (int v = 0; v < kViews; ++v) {
      SCOPED_TRACE(v);
      const Angles a = t.poses[v];
      const std::array<double, 3> r = RotationVectorOf(a.alfa, a.beta, a.gama);
      const double known[6] = {r[0], r[1], r[2], a.tx, a.ty, a.tz};
      for (int j = 0; j < kPoseCount; ++j)
        EXPECT_LT(std::fabs(c->poses[v][j] - known[j]), 4 * c->standardErrors[kIntrinsicCount + kPoseCount * v + j])
            << kPoseNames[j];
    }
    // The RMS distance of 2-D Gaussian noise is sigma sqrt(2), less the share
    // of the degrees of freedom the parameters take.
    const double expected = kSigma * std::sqrt(2.0 * c->degreesOfFreedom / (2.0 * c->observed));
    EXPECT_NEAR(c->rms, expected, 0.1 * expected);
    double sum = 0;
    for (int v = 0; v < kViews; ++v) sum += c->viewRms[v] * c->viewRms[v] * c->viewPoints[v];
    EXPECT_NEAR(std::sqrt(sum / c->observed), c->rms, 1e-12);
    EXPECT_DOUBLE_EQ(c->residualVariance, c->objective * c->objective / c->degreesOfFreedom);
    for (int i = 0; i < c->Parameters(); ++i) EXPECT_NEAR(c->Correlation(i, i), 1, 1e-12);
  }
}

TEST(JointCalibration, ExactObservationsGiveTheCameraBack) {
  const std::optional<JointCalibration> c = CalibrateJointly(Generate(0, 1).problem);
  ASSERT_TRUE(c);
  EXPECT_LT(c->rms, 1e-7);
  for (int j = 0; j < kIntrinsicCount; ++j)
    EXPECT_NEAR(c->intrinsics[j], kCamera[j], 1e-7 * std::max(1.0, std::fabs(kCamera[j]))) << kIntrinsicNames[j];
}

// Held parameters keep their start and have no standard error; the others
// are estimated with the degrees of freedom that remain.
TEST(JointCalibration, FixedParametersAreHeldAtTheirStart) {
  Target t = Generate(0.25, 4);
  t.problem.start[8] = kCamera[8];
  t.problem.start[6] = 0.001;
  for (int j : {6, 8}) t.problem.fixed[j] = true;
  const std::optional<JointCalibration> c = CalibrateJointly(t.problem);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->estimated, 7 + 6 * kViews);
  EXPECT_EQ(c->degreesOfFreedom, 2 * 54 * kViews - c->estimated);
  for (int j : {6, 8}) {
    EXPECT_EQ(c->intrinsics[j], t.problem.start[j]);
    EXPECT_TRUE(std::isnan(c->standardErrors[j]));
    EXPECT_TRUE(std::isnan(c->Correlation(j, 0)));
  }
  EXPECT_GT(c->standardErrors[0], 0);
  // p1 held 0.0002 off: the fit is worse than the free one, yet close.
  const std::optional<JointCalibration> free = CalibrateJointly(Generate(0.25, 4).problem);
  EXPECT_GT(c->objective, free->objective);
  // Every intrinsic held: only the poses are solved.
  t.problem.fixed.fill(true);
  const std::optional<JointCalibration> poses = CalibrateJointly(t.problem);
  ASSERT_TRUE(poses);
  EXPECT_EQ(poses->estimated, 6 * kViews);
  EXPECT_EQ(poses->intrinsics, t.problem.start);
  EXPECT_EQ(poses->rank, 6 * kViews);
}

TEST(JointCalibration, WhatCannotBeEvaluatedIsRefused) {
  Target t = Generate(0.25, 1);
  JointProblem empty = t.problem;
  empty.views[3] = {};
  EXPECT_FALSE(CalibrateJointly(empty));
  JointProblem behind = t.problem;
  behind.bounds[7] = {-500, 500};
  behind.poses[2][5] = -40;  // the grid behind the camera
  EXPECT_FALSE(CalibrateJointly(behind));
  JointProblem unmatched = t.problem;
  unmatched.poses.pop_back();
  EXPECT_FALSE(CalibrateJointly(unmatched));
  // Each pixel finite, but 800 x 1e300 x r^3 squared overflows: the solve
  // would end where it began, with an infinite objective.
  JointProblem overflowing = t.problem;
  overflowing.start[4] = 1e300;
  EXPECT_FALSE(CalibrateJointly(overflowing));
}

}  // namespace
