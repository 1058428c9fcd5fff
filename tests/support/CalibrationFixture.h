// The box calibration problem of the tests: a 6 x 3 x 8 box seen by a camera
// with fx = fy = 1000, angles (0.1, 0.2, 0.3), t = (1, 2, 50) and centre
// (400, 300); the observed positions are that camera's projections rounded to
// whole pixels, so kVector scores only the rounding residuals (about 1.046).
#pragma once

namespace calibration_fixture {

constexpr double kBox[3] = {6, 3, 8};
constexpr double kCenter[2] = {400, 300};
// ZobrX (column), ZobrY (row) of points 0 ... 7.
constexpr int kObserved[8][2] = {{334, 358}, {455, 398}, {351, 297}, {474, 335},
                                 {375, 344}, {480, 378}, {390, 292}, {496, 324}};
// fx, fy, alfa, beta, gama, tx, ty, tz.
constexpr double kVector[8] = {1000, 1000, 0.1, 0.2, 0.3, 1, 2, 50};
constexpr double kFitness = 1.046;

// Sets the problem up in a calibration optimizer. A template so that an
// optimizer that hides SetBody gets its own version called.
template <class Optimizer>
void Apply(Optimizer& optimizer) {
  optimizer.SetBody(kBox[0], kBox[1], kBox[2]);
  optimizer.SetCenter(kCenter[0], kCenter[1]);
  for (int i = 0; i < 8; ++i) optimizer.SetImagePoint(kObserved[i][0], kObserved[i][1], i);
}

}  // namespace calibration_fixture
