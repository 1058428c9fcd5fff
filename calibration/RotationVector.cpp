#include "calibration/RotationVector.h"

#include <cmath>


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
  // The unit quaternion (w, q) of R (Shepperd's method: from the largest of
  // the trace and the diagonal, well conditioned at every angle), then the
  // vector q / |q| times the angle 2 atan2(|q|, w).
  double w, q[3];
  const double trace = r[0] + r[4] + r[8];
  if (trace >= 0) {
    const double t = std::sqrt(trace + 1);
    w = 0.5 * t;
    q[0] = (r[7] - r[5]) * 0.5 / t;
    q[1] = (r[2] - r[6]) * 0.5 / t;
    q[2] = (r[3] - r[1]) * 0.5 / t;
  } else {
    int i = 0;
    if (r[4] > r[0]) i = 1;
    if (r[8] > r[3 * i + i]) i = 2;
    const int j = (i + 1) % 3, k = (j + 1) % 3;
    const double t = std::sqrt(r[3 * i + i] - r[3 * j + j] - r[3 * k + k] + 1);
    q[i] = 0.5 * t;
    w = (r[3 * k + j] - r[3 * j + k]) * 0.5 / t;
    q[j] = (r[3 * j + i] + r[3 * i + j]) * 0.5 / t;
    q[k] = (r[3 * k + i] + r[3 * i + k]) * 0.5 / t;
  }
  const double sine = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  // The shorter way round: an angle of at most pi.
  const double angle = 2 * (w < 0 ? std::atan2(-sine, -w) : std::atan2(sine, w));
  const double scale = sine > 0 ? angle / sine : 2;
  return {q[0] * scale, q[1] * scale, q[2] * scale};
}

std::array<double, 3> AnglesOf(const std::array<double, 3>& rotation) {
  // Rodrigues: R = I cos t + [k]x sin t + k k^T (1 - cos t), k the unit axis.
  const double t = std::sqrt(rotation[0] * rotation[0] + rotation[1] * rotation[1] + rotation[2] * rotation[2]);
  const double k[3] = {t > 0 ? rotation[0] / t : 1, t > 0 ? rotation[1] / t : 0, t > 0 ? rotation[2] / t : 0};
  const double c = std::cos(t), s = std::sin(t);
  const Matrix r{c + k[0] * k[0] * (1 - c),        k[0] * k[1] * (1 - c) - k[2] * s, k[0] * k[2] * (1 - c) + k[1] * s,
                 k[1] * k[0] * (1 - c) + k[2] * s, c + k[1] * k[1] * (1 - c),        k[1] * k[2] * (1 - c) - k[0] * s,
                 k[2] * k[0] * (1 - c) - k[1] * s, k[2] * k[1] * (1 - c) + k[0] * s, c + k[2] * k[2] * (1 - c)};
  // R[2][0] = -sin(beta), R[2][1] = sin(alfa) cos(beta), R[2][2] = cos(alfa) cos(beta),
  // R[1][0] = sin(gama) cos(beta), R[0][0] = cos(gama) cos(beta).
  const double beta = std::asin(std::fmax(-1.0, std::fmin(1.0, -r[6])));
  if (std::hypot(r[0], r[3]) > 1e-12)
    return {std::atan2(r[7], r[8]), beta, std::atan2(r[3], r[0])};
  // Gimbal lock: cos(beta) = 0. With gama = 0, R[0][1] = sin(alfa) sin(beta) and R[1][1] = cos(alfa).
  return {std::atan2(r[1] * (beta > 0 ? 1 : -1), r[4]), beta, 0.0};
}
