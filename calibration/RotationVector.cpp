#include "calibration/RotationVector.h"

#include <cmath>

#include <ceres/rotation.h>

namespace {

using Matrix = std::array<double, 9>;  // row-major

Matrix Times(const Matrix& a, const Matrix& b) {
  Matrix c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[3 * i + j] += a[3 * i + k] * b[3 * k + j];
  return c;
}

}  // namespace

std::array<double, 3> RotationVectorOf(double alfa, double beta, double gama) {
  const double sa = std::sin(alfa), ca = std::cos(alfa), sb = std::sin(beta), cb = std::cos(beta);
  const double sg = std::sin(gama), cg = std::cos(gama);
  const Matrix rx{1, 0, 0, 0, ca, -sa, 0, sa, ca};
  const Matrix ry{cb, 0, sb, 0, 1, 0, -sb, 0, cb};
  const Matrix rz{cg, -sg, 0, sg, cg, 0, 0, 0, 1};
  const Matrix r = Times(rz, Times(ry, rx));
  std::array<double, 3> v;
  ceres::RotationMatrixToAngleAxis(ceres::RowMajorAdapter3x3(r.data()), v.data());
  return v;
}

std::array<double, 3> AnglesOf(const std::array<double, 3>& rotation) {
  Matrix r;
  ceres::AngleAxisToRotationMatrix(rotation.data(), ceres::RowMajorAdapter3x3(r.data()));
  // R[2][0] = -sin(beta), R[2][1] = sin(alfa) cos(beta), R[2][2] = cos(alfa) cos(beta),
  // R[1][0] = sin(gama) cos(beta), R[0][0] = cos(gama) cos(beta).
  const double beta = std::asin(std::fmax(-1.0, std::fmin(1.0, -r[6])));
  if (std::hypot(r[0], r[3]) > 1e-12)
    return {std::atan2(r[7], r[8]), beta, std::atan2(r[3], r[0])};
  // Gimbal lock: cos(beta) = 0. With gama = 0, R[0][1] = sin(alfa) sin(beta) and R[1][1] = cos(alfa).
  return {std::atan2(r[1] * (beta > 0 ? 1 : -1), r[4]), beta, 0.0};
}
