// The conditions that say a calibrated camera is not to be trusted, on small
// problems projected through a known camera: each badly posed kind names its
// condition and what causes it, a well-posed one names none; and the runs that
// ended in another minimum are counted and listed.
#include "app/analysis/Diagnostics.h"

#include <gtest/gtest.h>

#include <algorithm>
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
// moved by a fixed pseudo-noise of up to `noise` px, after radial distortion
// k1: at the normalised radius r a position moves out by k1 r^2 of its
// distance from the centre.
Observations Seen(const std::vector<Point>& body, const std::array<double, 8>& camera, double noise,
                  const Bounds& bounds, double k1 = 0) {
  Kamera k;
  SetCamera(k, camera.data());
  k.SetCenter(320, 240);
  Observations o{{}, 320, 240, bounds};
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto [x, y, z] = body[i];
    o.points.x.push_back(x);
    o.points.y.push_back(y);
    o.points.z.push_back(z);
    const double dc = k.ProjectX(x, y, z) - 320, dr = k.ProjectY(Bod{x, y, z, 0, 0, nullptr}) - 240;
    const double distortion = 1 + k1 * ((dc / camera[0]) * (dc / camera[0]) + (dr / camera[1]) * (dr / camera[1]));
    o.points.column.push_back(320 + dc * distortion + noise * std::sin(12.9898 * (i + 1)));
    o.points.row.push_back(240 + dr * distortion + noise * std::cos(78.233 * (i + 1)));
  }
  return o;
}

// A run whose best row was `start`, polished on the observations.
RunRecord Polished(const Observations& o, const std::array<double, 8>& start, int repetition = 1,
                   const char* optimizer = "host", int iterationCap = kPolishIterations) {
  RunRecord r{repetition, optimizer, optimizer, {}, std::vector<double>(start.begin(), start.end()), {320, 240},
              {o.points.Count(), 0, 0}, 0, std::nullopt, "", false};
  r.polished = Polish(o, start.data(), iterationCap);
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
    const std::vector<Condition> conditions = CameraConditions(run, o);
    EXPECT_EQ(Names(conditions), c.expected) << (conditions.empty() ? "" : conditions[0].detail);
    if (!conditions.empty()) {
      EXPECT_NE(conditions[0].detail.find(c.detail), std::string::npos) << conditions[0].detail;
    }
  }
}

// A 9 x 9 plane grid seen from close by, so that it spans the image.
constexpr std::array<double, 8> kClose = {600, 600, 0.3, -0.4, 0.1, 0, 0, 14};

TEST(Diagnostics, SystematicRadialResidualsAreAMisfitAndNoiseIsNot) {
  struct Case {
    const char* name;
    std::vector<Point> body;
    std::array<double, 8> camera;
    double k1, noise;
    bool misfit;
  };
  const Case cases[] = {
      {"barrel distortion", PlaneGrid(9), kClose, -0.3, 0.1, true},
      {"pincushion distortion, no noise", PlaneGrid(9), kClose, 0.2, 0, true},
      {"barrel distortion on three faces", CubeFaces(), kOblique, -0.3, 0.05, true},
      {"no distortion, noise", PlaneGrid(9), kClose, 0, 0.5, false},
      {"no distortion, noise, three faces", CubeFaces(), kOblique, 0, 0.4, false},
      {"no distortion, exact", PlaneGrid(9), kClose, 0, 0, false},
      {"distortion drowned in noise", PlaneGrid(9), kClose, -0.02, 1.0, false},
      {"too few points to tell", PlaneGrid(3), kClose, -0.3, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observations o = Seen(c.body, c.camera, c.noise, DefaultBounds(), c.k1);
    const RunRecord run = Polished(o, c.camera);
    ASSERT_TRUE(run.polished);
    const std::vector<Condition> conditions = CameraConditions(run, o);
    const auto misfit = std::find_if(conditions.begin(), conditions.end(),
                                     [](const Condition& k) { return k.name == "misfit"; });
    const RadialPattern p = RadialPatternOf(o, *run.polished);
    EXPECT_EQ(misfit != conditions.end(), c.misfit) << "share " << p.share << ", rms " << p.rms << ", noise " << p.noise;
    // The RMS per coordinate is the covariance's residual standard deviation.
    EXPECT_NEAR(p.rms * p.rms, run.uncertainty->residualVariance, 1e-12 + 1e-9 * p.rms * p.rms);
    if (misfit == conditions.end()) continue;
    EXPECT_NE(misfit->detail.find("lens distortion (the model has none) or a wrong centre is the likely cause"),
              std::string::npos) << misfit->detail;
    EXPECT_GE(p.share, kMisfitShare);
  }
}

TEST(Diagnostics, APolishCutShortIsNotConvergedAndSaysWhy) {
  const Observations o = Seen(CubeFaces(), kOblique, 0.4, DefaultBounds());
  std::array<double, 8> start = kOblique;
  start[0] = 1200, start[7] = 30;  // well off the minimum
  const RunRecord cut = Polished(o, start, 1, "host", 2);
  ASSERT_TRUE(cut.polished);
  EXPECT_FALSE(cut.polished->converged);
  const std::vector<Condition> conditions = CameraConditions(cut, o);
  ASSERT_EQ(Names(conditions), std::vector<std::string>{"not converged"});
  EXPECT_NE(conditions[0].detail.find("without meeting a tolerance: the iteration cap of 2"), std::string::npos)
      << conditions[0].detail;
  const RunRecord full = Polished(o, start);
  EXPECT_TRUE(full.polished->converged);
  EXPECT_TRUE(CameraConditions(full, o).empty());
  EXPECT_LT(full.polished->objective, cut.polished->objective) << "the full polish went on";
}

// An angle at its bound is named, with the bounds that would reach beyond it; each parameter by its own name.
TEST(Diagnostics, TheAtBoundConditionNamesTheParameterAtItsBound) {
  const Observations seen = Seen(CubeFaces(), kOblique, 0.4, DefaultBounds());
  for (int j = 0; j < 8; ++j)
    for (int side : {0, 1}) {
      SCOPED_TRACE(std::string(Kalibrace::kParameterNames[j]) + (side ? " upper" : " lower"));
      Observations o = seen;
      // A bound at the camera's own value of the parameter, the other far off.
      const double v = kOblique[j], span = j <= 1 ? 500 : j == 7 ? 10 : 1;
      o.bounds[j] = side ? std::array<double, 2>{v - span, v} : std::array<double, 2>{v, v + span};
      RunRecord run{1, "host", "host", {}, std::vector<double>(kOblique.begin(), kOblique.end()), {320, 240},
                    {o.points.Count(), 0, 0}, 0, std::nullopt, "", false};
      run.polished = Polished(o, kOblique).polished;
      run.polished->vector[j] = v;  // on the bound, as a polish held there leaves it
      run.uncertainty = UncertaintyOf(o, *run.polished);
      std::string atBound;
      for (const Condition& c : CameraConditions(run, o))
        if (c.name == "at bound") atBound = c.detail;
      const std::string name = Kalibrace::kParameterNames[j];
      EXPECT_EQ(atBound.rfind(name + " ", 0), 0u) << atBound;
      for (int k = 0; k < 8; ++k)
        if (k != j) {
          EXPECT_EQ(atBound.find(std::string(Kalibrace::kParameterNames[k]) + " "), std::string::npos) << atBound;
        }
      const bool angle = j >= 2 && j <= 4;
      EXPECT_EQ(atBound.find("wider bounds in the problem file reach it (\"" + name + "\": [-3.2, 3.2])") !=
                    std::string::npos,
                angle)
          << atBound;
    }
  // An angle on a bound of half a turn or more: nothing wider would reach further.
  Observations o = seen;
  o.bounds[4] = {-3.2, 3.2};
  RunRecord run{1, "host", "host", {}, std::vector<double>(kOblique.begin(), kOblique.end()), {320, 240},
                {o.points.Count(), 0, 0}, 0, std::nullopt, "", false};
  run.polished = Polished(o, kOblique).polished;
  run.polished->vector[4] = 3.2;
  run.uncertainty = UncertaintyOf(o, *run.polished);
  std::string atBound;
  for (const Condition& c : CameraConditions(run, o))
    if (c.name == "at bound") atBound = c.detail;
  EXPECT_EQ(atBound, "gama 3.2 at its upper bound 3.2");
}

// The conditions of a polished camera `vector` in `o` whose standard errors
// and correlations are those of `covariance` (the rest as the polish gives).
std::vector<Condition> ConditionsOf(const Observations& o, const std::array<double, 8>& vector,
                                    const std::array<std::array<double, 8>, 8>* covariance = nullptr) {
  RunRecord run{1, "host", "host", {}, std::vector<double>(kOblique.begin(), kOblique.end()), {320, 240},
                {o.points.Count(), 0, 0}, 0, std::nullopt, "", false};
  run.polished = Polished(o, kOblique).polished;
  run.polished->vector = vector;
  run.uncertainty = UncertaintyOf(o, *run.polished);
  if (covariance) {
    run.uncertainty->covariance = *covariance;
    for (int j = 0; j < 8; ++j) run.uncertainty->standardErrors[j] = std::sqrt((*covariance)[j][j]);
  }
  return CameraConditions(run, o);
}

std::string Detail(const std::vector<Condition>& conditions, const std::string& name) {
  for (const Condition& c : conditions)
    if (c.name == name) return c.detail;
  return "";
}

TEST(Diagnostics, TheBoundMarginHoldsOnBothEndsJustWithinAndJustBeyond) {
  // fx's bounds span 1000 px: the margin is 1 px from either end.
  const Observations seen = Seen(CubeFaces(), kOblique, 0.4, DefaultBounds());
  struct Case {
    double offset;  // from the bound inward, px
    bool at;
  };
  for (const Case c : {Case{0, true}, Case{0.99, true}, Case{1.01, false}, Case{500, false}})
    for (int side : {0, 1}) {
      SCOPED_TRACE(testing::Message() << (side ? "upper" : "lower") << " bound, " << c.offset << " px inside");
      Observations o = seen;
      o.bounds[0] = side ? std::array<double, 2>{kOblique[0] - 1000 + c.offset, kOblique[0] + c.offset}
                         : std::array<double, 2>{kOblique[0] - c.offset, kOblique[0] + 1000 - c.offset};
      const std::string at = Detail(ConditionsOf(o, kOblique), "at bound");
      EXPECT_EQ(at.rfind(std::string("fx 800 at its ") + (side ? "upper" : "lower") + " bound ", 0) == 0, c.at) << at;
      if (!c.at) {
        EXPECT_EQ(at, "");
      }
    }
}

TEST(Diagnostics, ACorrelationOfEitherSignBeyondTheLimitIsIllConditioned) {
  const Observations o = Seen(CubeFaces(), kOblique, 0.4, DefaultBounds());
  struct Case {
    double correlation;
    bool tied;
  };
  for (const Case c : {Case{0.9995, true}, Case{-0.9995, true}, Case{0.9985, false}, Case{-0.9985, false}}) {
    SCOPED_TRACE(c.correlation);
    // Standard errors far within their limit (1e-6 of every scale), so that only the correlation can tell.
    std::array<std::array<double, 8>, 8> covariance{};
    for (int j = 0; j < 8; ++j) covariance[j][j] = 1e-12;
    covariance[0][7] = covariance[7][0] = c.correlation * 1e-12;
    const std::string ill = Detail(ConditionsOf(o, kOblique, &covariance), "ill-conditioned");
    if (c.tied) {
      EXPECT_EQ(ill, "correlation beyond 0.999: fx-tz " + std::string(c.correlation < 0 ? "-" : "") + "0.9995") << ill;
    } else {
      EXPECT_EQ(ill, "");
    }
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
