// The conditions that say a calibrated camera is not to be trusted, on small
// problems projected through a known camera: each badly posed kind names its
// condition and what causes it, a well-posed one names none; and the runs that
// ended in another minimum are counted and listed.
#include "app/analysis/Diagnostics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/analysis/Answer.h"
#include "calibration/Kalibrace.h"
#include "calibration/ReprojectionError.h"

namespace {

using Point = std::array<double, 3>;
// fx, fy, alfa, beta, gama, tx, ty, tz: seen obliquely from 24 units.
constexpr std::array<double, 8> kOblique = {800, 780, 0.35, -0.45, 0.12, 0.4, -0.6, 24};
// Facing the plane z = -4 square on, and nearly so.
constexpr std::array<double, 8> kFrontal = {800, 780, 0, 0, 0.12, 0.4, -0.6, 24};
constexpr std::array<double, 8> kNearlyFrontal = {800, 780, 0.03, -0.03, 0.12, 0.4, -0.6, 24};

Bounds DefaultBounds() {
  Bounds b;
  for (int j = 0; j < 8; ++j) b[j] = {Kalibrace::kBounds[j][0], Kalibrace::kBounds[j][1]};
  return b;
}

// An n x n grid of the plane z = -4 (spacing 1), or the 3 faces of the cube
// [-4, 4]^3 seen by kOblique.
std::vector<Point> PlaneGrid(int n) {
  std::vector<Point> points;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) points.push_back({i - (n - 1) / 2.0, j - (n - 1) / 2.0, -4});
  return points;
}

std::vector<Point> CubeFaces() {
  std::vector<Point> points;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const double u = -3 + 2 * i, v = -3 + 2 * j;
      points.push_back({u, v, -4});
      points.push_back({-4, u, v});
      points.push_back({u, -4, v});
    }
  return points;
}

// Points on the line through (-3, -2, -1) along (1, 0.5, 0.25), each moved
// off it by `off` body units in a fixed pattern.
std::vector<Point> Line(int n, double off) {
  std::vector<Point> points;
  for (int i = 0; i < n; ++i) {
    const double s = 6.0 * i / (n - 1), jitter = off * std::sin(1.7 * i);
    points.push_back({-3 + s, -2 + 0.5 * s + jitter, -1 + 0.25 * s - jitter});
  }
  return points;
}

// The body seen through `camera` with the centre (320, 240), each position
// moved by a fixed pseudo-noise of up to `noise` px.
Observations Seen(const std::vector<Point>& body, const std::array<double, 8>& camera, double noise,
                  const Bounds& bounds) {
  Kamera k;
  SetCamera(k, camera.data());
  k.SetCenter(320, 240);
  Observations o{{}, 320, 240, bounds};
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto [x, y, z] = body[i];
    o.points.x.push_back(x);
    o.points.y.push_back(y);
    o.points.z.push_back(z);
    o.points.column.push_back(k.ProjectX(x, y, z) + noise * std::sin(12.9898 * (i + 1)));
    o.points.row.push_back(k.ProjectY(Bod{x, y, z, 0, 0, nullptr}) + noise * std::cos(78.233 * (i + 1)));
  }
  return o;
}

// A run whose best row was `start`, polished on the observations.
RunRecord Polished(const Observations& o, const std::array<double, 8>& start, int repetition = 1,
                   const char* optimizer = "host") {
  RunRecord r{repetition, optimizer, optimizer, {}, std::vector<double>(start.begin(), start.end()), {320, 240},
              {o.points.Count(), 0, 0}, 0, std::nullopt, "", false};
  r.polished = Polish(o, start.data());
  if (r.polished) r.uncertainty = UncertaintyOf(o, *r.polished);
  return r;
}

std::vector<std::string> Names(const std::vector<Condition>& conditions) {
  std::vector<std::string> names;
  for (const Condition& c : conditions) names.push_back(c.name);
  return names;
}

TEST(Diagnostics, EachBadlyPosedProblemNamesItsCondition) {
  Bounds focalAbove = DefaultBounds();
  focalAbove[0] = {1000, 5000};  // fx of the camera is 800
  struct Case {
    const char* name;
    std::vector<Point> body;
    std::array<double, 8> camera;
    double noise;
    Bounds bounds;
    std::vector<std::string> expected;
    const char* detail;  // a part of the detail of the first condition; "" without
  };
  const std::vector<Point> threePoints = {{-2, -2, 0}, {2, -2, 0}, {-2, 2, 0}};
  const Case cases[] = {
      {"three faces, noise", CubeFaces(), kOblique, 0.4, DefaultBounds(), {}, ""},
      {"oblique plane grid", PlaneGrid(7), kOblique, 0.4, DefaultBounds(), {}, ""},
      {"three points", threePoints, kOblique, 0, DefaultBounds(), {"under-determined"}, "6 equations for 8"},
      {"one point", {{1, 2, 3}}, kOblique, 0, DefaultBounds(), {"under-determined"}, "1 observed point gives"},
      {"collinear points", Line(20, 0), kOblique, 0, DefaultBounds(), {"under-determined"}, "rank "},
      {"nearly collinear points", Line(20, 0.02), kOblique, 0.4, DefaultBounds(), {"ill-conditioned"}, ""},
      {"frontal plane grid", PlaneGrid(7), kFrontal, 0, DefaultBounds(), {"under-determined"}, "fx, fy, "},
      {"nearly frontal plane grid, noise", PlaneGrid(7), kNearlyFrontal, 0.4, DefaultBounds(), {"ill-conditioned"},
       "fx-tz"},
      {"fx bound above the camera's", CubeFaces(), kOblique, 0.4, focalAbove, {"at bound"},
       "fx 1000 at its lower bound 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observations o = Seen(c.body, c.camera, c.noise, c.bounds);
    std::array<double, 8> start = c.camera;
    start[0] = std::max(start[0], c.bounds[0][0]);
    const RunRecord run = Polished(o, start);
    ASSERT_TRUE(run.polished);
    const std::vector<Condition> conditions = CameraConditions(run, c.bounds);
    EXPECT_EQ(Names(conditions), c.expected) << (conditions.empty() ? "" : conditions[0].detail);
    if (!conditions.empty()) EXPECT_NE(conditions[0].detail.find(c.detail), std::string::npos) << conditions[0].detail;
  }
}

// An under-determined camera reports no standard error for the parameters its
// Jacobian leaves free, and one for those it fixes.
TEST(Diagnostics, UndeterminedParametersHaveNoStandardError) {
  const RunRecord run = Polished(Seen(Line(20, 0), kOblique, 0, DefaultBounds()), kOblique);
  ASSERT_TRUE(run.uncertainty);
  EXPECT_LT(run.uncertainty->rank, 8);
  for (int j = 0; j < 8; ++j) {
    SCOPED_TRACE(Kalibrace::kParameterNames[j]);
    EXPECT_EQ(std::isnan(run.uncertainty->standardErrors[j]), !run.uncertainty->determined[j]);
  }
  const RunRecord fine = Polished(Seen(CubeFaces(), kOblique, 0.4, DefaultBounds()), kOblique);
  EXPECT_EQ(fine.uncertainty->rank, 8);
  for (int j = 0; j < 8; ++j) EXPECT_GT(fine.uncertainty->standardErrors[j], 0) << Kalibrace::kParameterNames[j];
}

// Runs that polished into another minimum are counted per optimizer and listed
// by repetition; those that reached the answer's minimum, also to within the
// solver's last digits, are not.
TEST(Diagnostics, RunsInAnotherMinimumAreCountedAndListed) {
  const Observations o = Seen(CubeFaces(), kOblique, 0.4, DefaultBounds());
  std::vector<RunRecord> runs;
  const double objectives[][2] = {{2.42, 2.42 * (1 + 1e-9)}, {19.1, 2.42}, {2.42, 5.94}, {19.1, 2.42}};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 2; ++k) {
      RunRecord run = Polished(o, kOblique, r + 1, k ? "host" : "gpu");
      run.polished->objective = objectives[r][k];
      runs.push_back(run);
    }
  ASSERT_EQ(AnswerOf(runs), &runs[0]);
  const std::vector<Condition> conditions = Diagnose(runs, AnswerOf(runs));
  ASSERT_EQ(Names(conditions), std::vector<std::string>{"runs disagree"});
  EXPECT_EQ(conditions[0].detail,
            "2 of 4 gpu runs ended in another minimum (objective 19.1, 19.1 against 2.42): repetitions 2, 4; "
            "1 of 4 host runs ended in another minimum (objective 5.94 against 2.42): repetition 3");
  EXPECT_FALSE(InOtherMinimum(runs[1], runs[0]));
  EXPECT_TRUE(InOtherMinimum(runs[2], runs[0]));
  EXPECT_TRUE(Diagnose({}, nullptr).empty());
}

}  // namespace
