/*
 * Evaluates the reprojection objective and evolves a population over it. Initialize derives pass
 * from CR and sizes rows, both of which Generations relies on, so it comes first and must be
 * repeated when CR or NP changes. Every random choice advances the one state, so the order of the
 * draws determines the whole evolution.
 */
#include "bench/Floors.h"

#include <cmath>

namespace {

// The objective: rotation products formed once, then per point the depth and
// the projected column and row with the terms in the same order as the camera
// projections, the sum of squared residuals in point order.
inline double Objective(const FloorPoints& p, const double* v) {
  const double fx = v[0], fy = v[1], tx = v[5], ty = v[6], tz = v[7];
  const double sa = std::sin(v[2]), ca = std::cos(v[2]);
  const double sb = std::sin(v[3]), cb = std::cos(v[3]);
  const double sg = std::sin(v[4]), cg = std::cos(v[4]);
  const double x0 = cg * cb, x1 = cg * sa * sb, x2 = cg * ca * sb, x3 = sg * ca, x4 = sa * sg;
  const double y0 = sg * cb, y1 = sg * sa * sb, y2 = sg * ca * sb, y3 = ca * cg, y4 = sa * cg;
  const double z0 = -sb, z1 = sa * cb, z2 = ca * cb;
  const double cx = p.cx, cy = p.cy;
  const double *x = p.x.data(), *y = p.y.data(), *z = p.z.data();
  const double *column = p.column.data(), *row = p.row.data();
  const int n = static_cast<int>(p.x.size());
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double zc = z0 * x[i] + z1 * y[i] + z2 * z[i] + tz;
    const double du = column[i] - ((x0 * x[i] + x1 * y[i] + x2 * z[i] - x3 * y[i] + x4 * z[i] + tx) * fx / zc + cx);
    const double dv = row[i] - ((y0 * x[i] + y1 * y[i] + y2 * z[i] + y3 * y[i] - y4 * z[i] + ty) * fy / zc + cy);
    sum = (du * du + dv * dv) + sum;
  }
  return std::sqrt(sum);
}

// Unsigned arithmetic wraps modulo 2^32, and the result is bits 16 to 30 of the new state, 0 to
// 32767. State 1 gives 16838.
inline int Draw(std::uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return static_cast<int>((state / 65536u) % 32768u);
}

}  // namespace

void FloorObjectives(const FloorPoints& points, const double* vectors, int stride, int count, double* out) {
  for (int i = 0; i < count; ++i) out[i] = Objective(points, vectors + i * stride);
}

// Counting pass with the same division keeps its rounding: CR = 0.5 gives 16384, since 16383 /
// 32767.0 is below 0.5 and 16384 / 32767.0 is not.
void FloorEvolution::Initialize() {
  // A draw r passes the crossover test when r / 32767.0 < CR, that is when r < pass.
  pass = 0;
  while (pass <= 32767 && pass / 32767.0 < CR) ++pass;
  rows.assign(9 * NP, 0.0);
  for (int i = 0; i < NP; ++i) {
    double* r = &rows[9 * i];
    for (int j = 0; j < 8; ++j) r[j] = (Draw(state) * (upper[j] - lower[j])) / 32767.0 + lower[j];
    r[8] = Objective(points, r);
  }
}

void FloorEvolution::Generations(int count) {
  double trial[9];
  for (int g = 0; g < count; ++g) {
    for (int i = 0; i < NP; ++i) {
      int pick[3];
      do {
        for (int& k : pick) {
          // Yields 0 to NP - 2; with NP = 10, draw 0 truncates to 0 and draw 32767 gives 8. The
          // step past i then excludes the target row. Three distinct other rows must exist for the
          // loop to end, so NP is at least 4.
          k = ((NP - 1) * Draw(state) - 1) / 32767;
          if (k >= i) ++k;
        }
      } while (pick[0] == pick[1] || pick[0] == pick[2] || pick[1] == pick[2]);
      const double *a = &rows[9 * pick[0]], *b = &rows[9 * pick[1]], *c = &rows[9 * pick[2]];
      double* target = &rows[9 * i];
      for (int j = 0; j < 8; ++j) {
        if (Draw(state) < pass) {
          trial[j] = (a[j] - b[j]) * F + c[j];
          // A parameter outside its bounds is redrawn, not clamped, which consumes one more draw.
          if (trial[j] < lower[j] || trial[j] > upper[j])
            trial[j] = (Draw(state) * (upper[j] - lower[j])) / 32767.0 + lower[j];
        } else {
          trial[j] = target[j];
        }
      }
      trial[8] = Objective(points, trial);
      // A tie or a NaN trial keeps the target. An accepted trial is visible to the rows after it
      // in the same generation.
      if (target[8] > trial[8])
        for (int j = 0; j < 9; ++j) target[j] = trial[j];
    }
  }
}

// Needs at least two rows for the divisor NP - 1; objectives 1, 2 and 3 give 1.
double FloorEvolution::Spread() const {
  double sum = 0;
  for (int i = 0; i < NP; ++i) sum = sum + rows[9 * i + 8];
  const double mean = sum / NP;
  double ss = 0;
  for (int i = 0; i < NP; ++i) ss = (rows[9 * i + 8] - mean) * (rows[9 * i + 8] - mean) + ss;
  return std::sqrt(ss / (NP - 1));
}
