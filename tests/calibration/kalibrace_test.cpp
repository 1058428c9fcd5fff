/*
 * Checks the calibration object as a whole: the state a new one starts in, how its population is
 * drawn, and the objective that Fitness computes for a vector of eight camera parameters. Scripted
 * random draws push the population onto its bounds, so every drawn value is known beforehand. The
 * fitness tests load a fixture body, centre and observations, then project through the object's
 * own camera. That camera is shared state: each evaluation overwrites its parameters but leaves
 * the centre alone.
 */
#include "calibration/Kalibrace.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "tests/support/CalibrationFixture.h"
#include "tests/support/DrawScript.h"

namespace {

namespace fixture = calibration_fixture;

// Half a unit in the third decimal place, the largest rounding error of a value given to three
// decimals.
constexpr double kPrinted = 5e-4;

// fx, fy, alfa, beta, gama, tx, ty, tz.
const std::vector<std::array<double, 2>> kExpectedBounds = {
    {100, 5000}, {100, 5000}, {-1.6, 1.6}, {-1.6, 1.6}, {-1.6, 1.6}, {-50, 50}, {-50, 50}, {10, 500},
};

// A row holds the D parameters followed by their objective, so with D = 8 the score sits at
// data[i][8]. The score is compared exactly; callers pass 0, the result while no point is
// observed.
void ExpectEvaluatedWithinBounds(const Kalibrace& k, double objective) {
  for (int i = 0; i < k.NP; ++i) {
    SCOPED_TRACE(i);
    for (int j = 0; j < k.D; ++j) {
      EXPECT_GE(k.data[i][j], k.bounds[j][0]);
      EXPECT_LE(k.data[i][j], k.bounds[j][1]);
    }
    EXPECT_EQ(k.data[i][k.D], objective);
  }
}

TEST(KalibraceState, NewObjectHasTheBoundsCentreAndAZeroPopulation) {
  const Kalibrace k;
  EXPECT_EQ(k.D, 8);
  EXPECT_EQ(k.NP, 80);
  EXPECT_EQ(k.bounds, kExpectedBounds);
  EXPECT_EQ(k.kamera.GetCx(), 768);
  EXPECT_EQ(k.kamera.GetCy(), 1024);
  EXPECT_EQ(k.teleso.Count(), 0);
  ExpectEvaluatedWithinBounds(k, 0);
}

TEST(KalibraceState, ConstructorDrawsWithTheCalibrationBounds) {
  // The one scripted value serves all 80 * 8 = 640 draws. 32767 puts each parameter on its upper
  // bound, so a wrong bound in any column shows.
  DrawScript draws({}, {32767});
  const Kalibrace k;
  EXPECT_EQ(draws.consumed(), 80u * 8u);
  for (int i = 0; i < k.NP; ++i)
    for (int j = 0; j < k.D; ++j) EXPECT_DOUBLE_EQ(k.data[i][j], kExpectedBounds[j][1]);
  // The camera holds the last row evaluated.
  EXPECT_DOUBLE_EQ(k.kamera.fx, 5000);
  EXPECT_DOUBLE_EQ(k.kamera.gama, 1.6);
  EXPECT_DOUBLE_EQ(k.kamera.tz, 500);
}

TEST(KalibraceState, SetBodyGivesAnUnobservedBoxAndRedrawsThePopulation) {
  Kalibrace k;
  k.SetCenter(400, 300);
  // This point must vanish: SetBody replaces the body, so eight points are expected below, not
  // nine.
  k.teleso.AddPoint(1, 2, 3);
  {
    // Installed after construction, so consumed() counts the draws of SetBody without the
    // constructor's own 640. A draw of 0 gives the lower bound, hence data[0][0] = 100.
    DrawScript draws({}, {0});
    k.SetBody(6, 3, 8);
    EXPECT_EQ(draws.consumed(), 80u * 8u);
  }
  ASSERT_EQ(k.teleso.Count(), 8);
  EXPECT_EQ(k.teleso.GetPoint(7).x, 3);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(k.teleso.GetPoint(i).ZobrX, 0);
    EXPECT_EQ(k.teleso.GetPoint(i).ZobrY, 0);
  }
  EXPECT_EQ(k.kamera.GetCx(), 400);
  EXPECT_EQ(k.kamera.GetCy(), 300);
  EXPECT_EQ(k.data[0][0], 100);
  ExpectEvaluatedWithinBounds(k, 0);
}

TEST(KalibraceFitness, BoxFixtureScoresTheRoundingResiduals) {
  Kalibrace k;
  fixture::Apply(k);
  // The exact projection of point 1 is about (455.265, 397.510). Observations are whole pixels, so
  // even the true camera vector leaves a nonzero objective.
  EXPECT_EQ(k.teleso.GetPoint(1).ZobrX, 455);
  EXPECT_EQ(k.teleso.GetPoint(1).ZobrY, 398);
  EXPECT_NEAR(k.Fitness(fixture::kVector), fixture::kFitness, kPrinted);
}

TEST(KalibraceFitness, LeavesTheVectorInTheCameraAndKeepsTheCentre) {
  Kalibrace k;
  fixture::Apply(k);
  k.Fitness(fixture::kVector);
  const Kamera& c = k.kamera;
  EXPECT_EQ((std::array<double, 8>{c.fx, c.fy, c.alfa, c.beta, c.gama, c.tx, c.ty, c.tz}),
            (std::array<double, 8>{1000, 1000, 0.1, 0.2, 0.3, 1, 2, 50}));
  // Exact equality holds because the cached sine must come from the same call on the same angle; a
  // stale cache would still hold the value of the last population row.
  EXPECT_EQ(c.sinAlfa, std::sin(0.1));
  EXPECT_EQ(c.cosBeta, std::cos(0.2));
  EXPECT_EQ(c.sinGama, std::sin(0.3));
  EXPECT_EQ(c.GetCx(), 400);
  EXPECT_EQ(c.GetCy(), 300);
}

// An observation counts when both coordinates are above 0, so zero or a negative value on either
// axis drops the point. Just point 1 is set here, which makes the objective that point's pixel
// distance, or 0 if it is dropped.
TEST(KalibraceFitness, OnlyPointsObservedOnBothAxesCount) {
  struct Case {
    int zobrX, zobrY;
    bool counted;
  };
  const std::vector<Case> cases = {
      {0, 120, false}, {120, 0, false}, {-5, 40, false}, {40, -5, false}, {1, 1, true}, {455, 398, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.zobrX << ", " << c.zobrY << ")");
    Kalibrace k;
    k.SetBody(6, 3, 8);
    k.SetCenter(400, 300);
    k.SetImagePoint(c.zobrX, c.zobrY, 1);
    const double error = k.Fitness(fixture::kVector);
    if (c.counted) {
      // Where the fixture camera sees point 1, (3, 1.5, -4): Rz(gama) Ry(beta)
      // Rx(alfa) P + t projected, worked out apart from the camera's code in
      // 40-digit arithmetic.
      const double du = c.zobrX - 455.26461070344329208;
      // For (455, 398) the differences are about -0.265 and 0.490, so the expected error is about
      // 0.557.
      const double dv = c.zobrY - 397.51033352271975557;
      EXPECT_GT(error, 0);
      EXPECT_NEAR(error, std::sqrt(du * du + dv * dv), 1e-9);
    } else {
      EXPECT_EQ(error, 0);
    }
  }
}

TEST(KalibraceFitness, ZeroDepthMakesTheObjectiveNonFinite) {
  Kalibrace k;
  fixture::Apply(k);
  // Angles 0 and tz = 4 put the corners with z = -4 in the focal plane.
  const double x[8] = {1000, 1000, 0, 0, 0, 1, 2, 4};
  // A corner with x = -3 gives (-3 + 1) * 1000 / 0, an infinity that survives squaring and
  // summing. Callers must therefore expect a non-finite score instead of an error.
  EXPECT_FALSE(std::isfinite(k.Fitness(x)));
}

}  // namespace
