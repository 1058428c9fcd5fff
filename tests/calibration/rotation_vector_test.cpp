// The conversion between the three angles and a rotation vector, against
// rotations formed independently: the product Rz(gama) Ry(beta) Rx(alfa)
// written out, and Rodrigues' formula applied to points by hand.
#include "calibration/RotationVector.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Vector = std::array<double, 3>;

// Rz(gama) Ry(beta) Rx(alfa) p, one rotation after the other.
Vector ByAngles(double alfa, double beta, double gama, const Vector& p) {
  const Vector x{p[0], std::cos(alfa) * p[1] - std::sin(alfa) * p[2], std::sin(alfa) * p[1] + std::cos(alfa) * p[2]};
  const Vector y{std::cos(beta) * x[0] + std::sin(beta) * x[2], x[1], -std::sin(beta) * x[0] + std::cos(beta) * x[2]};
  return {std::cos(gama) * y[0] - std::sin(gama) * y[1], std::sin(gama) * y[0] + std::cos(gama) * y[1], y[2]};
}

// Rodrigues: p cos t + (k x p) sin t + k (k . p) (1 - cos t), k the unit axis.
Vector ByVector(const Vector& v, const Vector& p) {
  const double t = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (t == 0) return p;
  const Vector k{v[0] / t, v[1] / t, v[2] / t};
  const Vector cross{k[1] * p[2] - k[2] * p[1], k[2] * p[0] - k[0] * p[2], k[0] * p[1] - k[1] * p[0]};
  const double dot = k[0] * p[0] + k[1] * p[1] + k[2] * p[2];
  Vector r;
  for (int i = 0; i < 3; ++i) r[i] = p[i] * std::cos(t) + cross[i] * std::sin(t) + k[i] * dot * (1 - std::cos(t));
  return r;
}

constexpr double kPi = 3.14159265358979323846;

struct Case {
  double alfa, beta, gama;
};
// Small and large angles, each axis alone, a half turn (the vector's length is
// pi) and beta at +-pi/2, where alfa and gama are tied.
const Case kCases[] = {{0, 0, 0},           {0.35, -0.45, 0.12}, {3.0, 0, 0},       {0, -1.4, 0},
                       {0, 0, -2.9},        {kPi, 0, 0},         {0, 0, kPi},       {2.5, 1.2, -2.8},
                       {-3.1, -0.2, 3.1},   {0.4, kPi / 2, 0},   {-0.7, -kPi / 2, 0}, {1e-9, -2e-9, 3e-9}};
const Vector kPoints[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.3, -2, 1.7}};

TEST(RotationVector, TurnsPointsAsTheThreeAnglesDo) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.alfa << " " << c.beta << " " << c.gama);
    const Vector v = RotationVectorOf(c.alfa, c.beta, c.gama);
    EXPECT_LE(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), kPi + 1e-12);
    for (const Vector& p : kPoints) {
      const Vector expected = ByAngles(c.alfa, c.beta, c.gama, p), got = ByVector(v, p);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], 1e-12);
    }
  }
}

TEST(RotationVector, TheAnglesOfAVectorGiveItsRotationBack) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.alfa << " " << c.beta << " " << c.gama);
    const Vector v = RotationVectorOf(c.alfa, c.beta, c.gama);
    const Vector a = AnglesOf(v);
    EXPECT_LE(std::fabs(a[1]), kPi / 2);
    for (const Vector& p : kPoints) {
      const Vector expected = ByVector(v, p), got = ByAngles(a[0], a[1], a[2], p);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], 1e-9);
    }
    // Within their ranges and away from beta = +-pi/2, the angles are the ones given.
    if (std::fabs(c.beta) < 1.5 && std::fabs(c.alfa) < kPi && std::fabs(c.gama) < kPi) {
      EXPECT_NEAR(a[0], c.alfa, 1e-9);
      EXPECT_NEAR(a[1], c.beta, 1e-9);
      EXPECT_NEAR(a[2], c.gama, 1e-9);
    }
  }
}

}  // namespace
