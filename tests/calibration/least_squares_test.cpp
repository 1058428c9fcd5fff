// The least-squares polish: its residuals are the host objective's to the bit,
// it reaches a camera exactly from observations that are exact, stays within
// the bounds, and refuses a row it cannot evaluate.
#include "calibration/LeastSquares.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "calibration/Kalibrace.h"
#include "calibration/ReprojectionError.h"
#include "tests/support/CalibrationFixture.h"

namespace {

namespace fixture = calibration_fixture;

void Add(ObservedPoints& points, double x, double y, double z, double column, double row) {
  points.x.push_back(x);
  points.y.push_back(y);
  points.z.push_back(z);
  points.column.push_back(column);
  points.row.push_back(row);
}

Bounds DefaultBounds() {
  Bounds b;
  for (int j = 0; j < 8; ++j) b[j] = {Kalibrace::kBounds[j][0], Kalibrace::kBounds[j][1]};
  return b;
}

// The fixture's box with its whole-pixel observations.
Observations BoxObservations() {
  Observations o{{}, fixture::kCenter[0], fixture::kCenter[1], DefaultBounds()};
  const Teleso box(fixture::kBox[0], fixture::kBox[1], fixture::kBox[2]);
  for (int i = 0; i < 8; ++i) {
    const Bod p = box.GetPoint(i);
    Add(o.points, p.x, p.y, p.z, fixture::kObserved[i][0], fixture::kObserved[i][1]);
  }
  return o;
}

// The same box seen exactly (unrounded) through the fixture's camera.
Observations ExactBoxObservations() {
  Observations o = BoxObservations();
  Kamera k;
  SetCamera(k, fixture::kVector);
  k.SetCenter(fixture::kCenter[0], fixture::kCenter[1]);
  ObservedPoints& p = o.points;
  for (int i = 0; i < p.Count(); ++i) {
    p.column[i] = k.ProjectX(p.x[i], p.y[i], p.z[i]);
    p.row[i] = k.ProjectY(Bod{p.x[i], p.y[i], p.z[i], 0, 0, nullptr});
  }
  return o;
}

// The residuals are the same projection as the host objective, products and
// sums in the same order: on whole pixels the same bits for any vector.
TEST(LeastSquares, TheObjectiveIsTheHostObjectivesToTheBit) {
  Kalibrace host;
  fixture::Apply(host);
  const Observations o = BoxObservations();
  EXPECT_EQ(ObjectiveOf(o, fixture::kVector), host.Fitness(fixture::kVector));
  std::mt19937 random(3);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 200; ++i) {
    double v[8];
    for (int j = 0; j < 8; ++j) v[j] = host.bounds[j][0] + unit(random) * (host.bounds[j][1] - host.bounds[j][0]);
    SCOPED_TRACE(i);
    const double expected = host.Fitness(v), got = ObjectiveOf(o, v);
    if (std::isnan(expected)) EXPECT_TRUE(std::isnan(got));
    else EXPECT_EQ(got, expected);
  }
}

TEST(LeastSquares, ExactObservationsGiveTheirCameraBack) {
  const Observations o = ExactBoxObservations();
  // Start well away from the camera, as a differential-evolution run may end.
  const double start[8] = {1100, 900, 0.15, 0.25, 0.25, 1.5, 1.5, 55};
  const std::optional<Polished> p = Polish(o, start);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->converged);
  EXPECT_LT(p->objective, 1e-8);
  EXPECT_DOUBLE_EQ(p->rms, p->objective / std::sqrt(8.0));
  for (int j = 0; j < 8; ++j)
    EXPECT_NEAR(p->vector[j], fixture::kVector[j], 1e-8 * std::max(1.0, std::fabs(fixture::kVector[j])))
        << Kalibrace::kParameterNames[j];
}

// A bound that excludes the camera holds the polish on it; a start outside the
// bounds is moved into them first.
TEST(LeastSquares, ThePolishStaysWithinTheBounds) {
  Observations o = ExactBoxObservations();
  o.bounds[7] = {55, 60};  // the camera's tz is 50
  const double start[8] = {1000, 1000, 0.1, 0.2, 0.3, 1, 2, 80};
  const std::optional<Polished> p = Polish(o, start);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->vector[7], 55);
  EXPECT_GT(p->objective, 1);
  for (int j = 0; j < 8; ++j) {
    EXPECT_GE(p->vector[j], o.bounds[j][0]) << j;
    EXPECT_LE(p->vector[j], o.bounds[j][1]) << j;
  }
}

TEST(LeastSquares, ARowThatCannotBeEvaluatedIsNotPolished) {
  const Observations o = BoxObservations();
  double nan[8];
  std::copy(fixture::kVector, fixture::kVector + 8, nan);
  nan[3] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(Polish(o, nan));
  Observations none = o;
  none.points = {};
  EXPECT_FALSE(Polish(none, fixture::kVector));
  // A depth of 0 at the start: tz puts the body's first point in the camera's plane.
  Observations flat = o;
  flat.points = {};
  Add(flat.points, 0, 0, 0, 100, 100);
  flat.bounds[7] = {-10, 500};
  double atZero[8] = {1000, 1000, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(Polish(flat, atZero));
}

// The covariance against a closed form: for the exact fit of the camera the
// residual variance is 0, so every standard error is 0; with one point moved
// the residual variance is SSR / (2m - 8).
TEST(LeastSquares, TheResidualVarianceScalesTheCovariance) {
  Observations o = ExactBoxObservations();
  o.points.column[2] += 0.5;
  const std::optional<Polished> p = Polish(o, fixture::kVector);
  ASSERT_TRUE(p);
  const Uncertainty u = UncertaintyOf(o, *p);
  EXPECT_EQ(u.rank, 8);
  EXPECT_EQ(u.degreesOfFreedom, 8);
  EXPECT_DOUBLE_EQ(u.residualVariance, p->objective * p->objective / 8);
  for (int j = 0; j < 8; ++j) {
    EXPECT_TRUE(u.determined[j]);
    EXPECT_DOUBLE_EQ(u.standardErrors[j] * u.standardErrors[j], u.covariance[j][j]);
    EXPECT_NEAR(u.Correlation(j, j), 1, 1e-12);
  }
  EXPECT_NEAR(u.Correlation(0, 7), u.Correlation(7, 0), 1e-12);
}

}  // namespace
