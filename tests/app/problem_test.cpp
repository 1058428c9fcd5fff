// The problem value: the built-in box, setting an optimizer up from it, the
// depth check of the bounds, the checks against the options and the residuals
// of a camera.
#include "app/common/Problem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "app/common/Options.h"
#include "app/common/Residuals.h"
#include "app/problem/Scenario.h"
#include "calibration/Kalibrace.h"
#include "optimizer/HostRandom.h"
#include "tests/support/CalibrationFixture.h"

namespace {

namespace fixture = calibration_fixture;

TEST(BoxProblem, IsTheBoxConstructorsBodyWithTheObservedCorners) {
  const Teleso box(6, 3, 8);
  const Problem& p = BoxProblem();
  ASSERT_EQ(p.points.size(), 8u);
  const int observed[8][2] = {{38, 210}, {237, 273}, {65, 109}, {267, 171},
                              {113, 194}, {287, 247}, {137, 104}, {313, 159}};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.points[i].x, box.GetPoint(i).x);
    EXPECT_EQ(p.points[i].y, box.GetPoint(i).y);
    EXPECT_EQ(p.points[i].z, box.GetPoint(i).z);
    EXPECT_EQ(p.points[i].column, observed[i][0]);
    EXPECT_EQ(p.points[i].row, observed[i][1]);
  }
  EXPECT_EQ(p.centerColumn, 200.5);
  EXPECT_EQ(p.centerRow, 150.5);
  EXPECT_FALSE(DegenerateDepth(p)) << *DegenerateDepth(p);
}

// Setting up from the value draws and evaluates exactly what the box set-up by
// hand does, so the default program's results stay those of SetBody(6, 3, 8).
TEST(SetUpProblem, GivesTheSamePopulationAndBodyAsTheBoxSetUpByHand) {
  hostrandom::Seed(9);
  Kalibrace byHand;
  byHand.SetBody(6, 3, 8);
  byHand.SetCenter(200.5, 150.5);
  for (int i = 0; i < 8; ++i) byHand.SetImagePoint(BoxProblem().points[i].column, BoxProblem().points[i].row, i);
  byHand.InitPopulation();
  const int next = hostrandom::Draw();

  hostrandom::Seed(9);
  Kalibrace fromValue;
  SetUpBoxProblem(fromValue);
  fromValue.InitPopulation();
  EXPECT_EQ(hostrandom::Draw(), next) << "the same number of draws";
  for (int i = 0; i < 80; ++i)
    for (int j = 0; j <= 8; ++j) ASSERT_EQ(fromValue.data[i][j], byHand.data[i][j]) << i << " " << j;
  EXPECT_EQ(fromValue.bounds, byHand.bounds);
  ASSERT_EQ(fromValue.teleso.Count(), 8);
  for (int i = 0; i < 8; ++i) {
    const Bod a = fromValue.teleso.GetPoint(i), b = byHand.teleso.GetPoint(i);
    EXPECT_EQ(std::tie(a.x, a.y, a.z, a.ZobrX, a.ZobrY), std::tie(b.x, b.y, b.z, b.ZobrX, b.ZobrY));
  }
}

Problem OnePoint(double x, double y, double z) {
  Problem p = BoxProblem();
  p.points = {{x, y, z, 10, 10}};
  return p;
}

// The least depth by brute force over a fine grid of the two angles that matter.
double GridLeastDepth(const Problem& p) {
  const auto& b = p.bounds;
  double least = INFINITY;
  const int n = 800;
  for (int i = 0; i <= n; ++i)
    for (int k = 0; k <= n; ++k) {
      const double a = b[2][0] + (b[2][1] - b[2][0]) * i / n, be = b[3][0] + (b[3][1] - b[3][0]) * k / n;
      const ProblemPoint& q = p.points[0];
      least = std::min(least, -std::sin(be) * q.x + std::sin(a) * std::cos(be) * q.y +
                                  std::cos(a) * std::cos(be) * q.z + b[7][0]);
    }
  return least;
}

double ReportedDepth(const std::string& message) {
  const std::size_t at = message.find("reaches depth ");
  return std::stod(message.substr(at + 14));
}

TEST(DegenerateDepth, FindsTheLeastDepthWithinTheBounds) {
  struct Case {
    const char* name;
    Problem problem;
    bool degenerate;
  };
  std::vector<Case> cases = {
      {"straight behind the least depth", OnePoint(0, 0, -12), true},
      {"just in front", OnePoint(0, 0, -9.5), false},
      {"a least depth of exactly 0", OnePoint(0, 0, -10), true},
      {"a least depth just above 0", OnePoint(0, 0, -9.999), false},
      {"along x, turned a quarter about y", OnePoint(11, 0, 0), true},
      {"along y, turned about x", OnePoint(0, -10.5, 0), true},
      {"a diagonal beyond the reach", OnePoint(6, 6, -6), true},
      {"a diagonal within it", OnePoint(5, 5, -5), false},
  };
  Problem narrowBeta = OnePoint(11, 0, 0);
  narrowBeta.bounds[3] = {-1, 1};  // 11 sin 1 = 9.26 < 10
  cases.push_back({"along x with beta within 1 rad", narrowBeta, false});
  Problem flipped = OnePoint(0, 0, 9);
  flipped.bounds[2] = {2.5, 4};  // cos alfa reaches -1 at pi: depth 8.5 - 9
  flipped.bounds[7] = {8.5, 100};
  cases.push_back({"turned half round about x", flipped, true});
  flipped.bounds[7] = {9.5, 100};  // 9.5 - 9
  cases.push_back({"turned half round about x, further away", flipped, false});
  Problem behindTurned = OnePoint(0, 0, 9);
  behindTurned.bounds[3] = {2, 4};  // cos beta reaches -1 at pi, with alfa 0: depth 8.5 - 9
  behindTurned.bounds[7] = {8.5, 100};
  cases.push_back({"turned half round about y", behindTurned, true});
  // Angle bounds a whole turn wide or more cover every angle, however large
  // they are: the point at (0, 0, 10.5) reaches depth 10 - 10.5 when alfa or
  // beta can turn it half round.
  struct Wide {
    const char* name;
    int angle;
    double lower, upper;
    bool degenerate;
  };
  const Wide wide[] = {
      {"alfa within +-1e16", 2, -1e16, 1e16, true},   {"alfa within +-1e15", 2, -1e15, 1e15, true},
      {"alfa within +-7", 2, -7, 7, true},            {"alfa one turn from 0", 2, 0, 2 * M_PI, true},
      {"beta within +-1e16", 3, -1e16, 1e16, true},   {"alfa within [-2, 2]", 2, -2, 2, false},
      {"alfa within 1e6 + [3, 4], past pi", 2, 1e6 + 3, 1e6 + 4, true},
      {"alfa within 1e6 + [4, 5], short of pi", 2, 1e6 + 4, 1e6 + 5, false},
      {"gama within +-1e16", 4, -1e16, 1e16, false},
  };
  for (const Wide& w : wide) {
    Problem p = OnePoint(0, 0, 10.5);
    p.bounds[w.angle] = {w.lower, w.upper};
    cases.push_back({w.name, p, w.degenerate});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto why = DegenerateDepth(c.problem);
    const double grid = GridLeastDepth(c.problem);
    EXPECT_EQ(grid <= 0, c.degenerate) << "the case itself is wrong: grid depth " << grid;
    ASSERT_EQ(why.has_value(), c.degenerate) << (why ? *why : "");
    if (why) {
      EXPECT_NE(why->find("point 0 "), std::string::npos) << *why;
      // Never above what the grid finds, and at most the grid's spacing below.
      EXPECT_LE(ReportedDepth(*why), grid + 1e-5);
      EXPECT_GE(ReportedDepth(*why), grid - 0.05);
    }
  }
}

TEST(BodyMemory, ATriangleOfFlagsPerOptimizerSaidWhenLargeAndRefusedBeyondWhatIsAvailable) {
  constexpr std::uint64_t kPlenty = ~std::uint64_t{0}, kGiB = 1ull << 30;
  struct Case {
    int points, optimizers;
    std::uint64_t available;
    std::uint64_t each;  // n (n - 1) / 2 flags and 64 bytes a point
    bool fits;
    const char* says;  // empty: nothing to say
  };
  const Case cases[] = {
      {8, 2, kPlenty, 28 + 64 * 8, true, ""},
      {4096, 2, kPlenty, 8386560ull + 64 * 4096, true, ""},
      {8192, 2, kPlenty, 33550336ull + 64 * 8192, true,
       "f: 8192 points need 0.06 GiB for the body in 2 optimizers (0.03 GiB each: a connection flag per pair of "
       "points, which grows with the square of the points)"},
      {65536, 1, kPlenty, 2147450880ull + 64 * 65536, true, "f: 65536 points need 2.00 GiB for the body in 1 optimizer ("},
      {65536, 2, 3 * kGiB, 2147450880ull + 64 * 65536, false, "4.01 GiB for the body in 2 optimizers (2.00 GiB each"},
      {65536, 2, 3 * kGiB, 2147450880ull + 64 * 65536, false, ", more than the 3.00 GiB available"},
      {100, 2, 1000, 4950 + 64 * 100, false, "f: 100 points need 0.00 GiB"},
      // Exactly what is available fits; a byte less does not.
      {100, 2, 2 * (4950 + 6400), 4950 + 64 * 100, true, ""},
      {100, 2, 2 * (4950 + 6400) - 1, 4950 + 64 * 100, false, ", more than the 0.00 GiB available"},
      // Said from 64 MiB (67108864 bytes) on: 67096640 bytes in all is not, 67113024 is.
      {8128, 2, kPlenty, 33028128ull + 64 * 8128, true, ""},
      {8129, 2, kPlenty, 33036256ull + 64 * 8129, true, "f: 8129 points need 0.06 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.points << " points, " << c.optimizers << " optimizers");
    const BodyMemory m = BodyMemoryOf(c.points, c.optimizers, c.available, "f");
    EXPECT_EQ(m.perOptimizer, c.each);
    EXPECT_EQ(m.fits, c.fits);
    if (*c.says == '\0') EXPECT_EQ(m.message, "");
    else EXPECT_NE(m.message.find(c.says), std::string::npos) << m.message;
  }
  EXPECT_GT(AvailableMemory(), 0u);
}

TEST(DegenerateDepth, IgnoresPointsThatAreNotObserved) {
  Problem p = OnePoint(0, 0, -12);
  p.points[0].column = 0;
  p.points.push_back({0, 0, 0, 5, 5});
  EXPECT_FALSE(DegenerateDepth(p));
}

// The number that follows `after` in the message.
double NumberAfter(const std::string& message, const std::string& after) {
  const std::size_t at = message.find(after);
  EXPECT_NE(at, std::string::npos) << after << " in " << message;
  return at == std::string::npos ? NAN : std::stod(message.substr(at + after.size()));
}

TEST(DegenerateDepth, OneMessageNamesTheTzBoundThatAdmitsEveryPointAndTheCentring) {
  // A 9 x 6 board of 3-unit squares with its origin at a corner: the far
  // corner, 28 units out, turns to depth 10 - 28.3 within the default angles.
  Problem board = BoxProblem();
  board.points.clear();
  board.connections.clear();
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 9; ++i) board.points.push_back({3.0 * i, 3.0 * j, 0, 100 + i, 100 + j});
  const std::optional<std::string> why = DegenerateDepth(board);
  ASSERT_TRUE(why.has_value());
  EXPECT_NE(why->find("(the least of the 41 of 54 observed points that reach 0 or below)"), std::string::npos) << *why;
  EXPECT_EQ(why->rfind("point 53 (24, 15, 0) reaches depth ", 0), 0u) << "the furthest point: " << *why;
  const double needed = NumberAfter(*why, "tz must be at least ");
  EXPECT_NEAR(needed, std::hypot(24.0, 15.0), 1e-4) << "turned to face it, the corner lies its distance deep";
  EXPECT_NEAR(NumberAfter(*why, "reaches depth "), 10 - needed, 1e-4);
  Problem raised = board;
  raised.bounds[7][0] = needed;
  EXPECT_FALSE(DegenerateDepth(raised)) << "the bound it names admits every point";
  raised.bounds[7][0] = needed * (1 - 1e-4);
  EXPECT_TRUE(DegenerateDepth(raised)) << "and one just below it does not";
  EXPECT_EQ(why->find("upper bound must rise"), std::string::npos) << "500 lies above what it needs: " << *why;
  Problem low = board;
  low.bounds[7] = {-10, 4};
  const std::optional<std::string> both = DegenerateDepth(low);
  ASSERT_TRUE(both.has_value());
  EXPECT_NE(both->find("(its bounds are [-10, 4], so its upper bound must rise too)"), std::string::npos) << *both;
  // Centred, the board needs the depth of its half diagonal.
  EXPECT_NE(why->find(", or centre the body: with its origin at the points' centre (12, 7.5, 0), tz at least "),
            std::string::npos) << *why;
  const double centredNeed = NumberAfter(*why, "(12, 7.5, 0), tz at least ");
  EXPECT_NEAR(centredNeed, std::hypot(12.0, 7.5), 1e-4);
  Problem centred = board;
  for (ProblemPoint& q : centred.points) q.x -= 12, q.y -= 7.5;
  centred.bounds[7][0] = centredNeed;
  EXPECT_FALSE(DegenerateDepth(centred));
  // A small board centred already is admitted as it is; moved off, the message says centring suffices.
  Problem offset = board;
  for (ProblemPoint& q : offset.points) q.x = q.x / 4 + 5, q.y = q.y / 4;
  const std::optional<std::string> off = DegenerateDepth(offset);
  ASSERT_TRUE(off.has_value());
  EXPECT_NE(off->find("(8, 1.875, 0) these bounds admit every point"), std::string::npos) << *off;
}

TEST(OverflowingBounds, HoldExactlyAtTheDrawsWidthAndTheResidualsLimit) {
  // One point at the body's origin, observed at (1, 1), centre (0, 0): its
  // depth is tz and its rotated coordinates 0, so a residual is at most
  // 1 + fx tx / tz, below sqrt(DBL_MAX / 8) for the one point's two squares.
  const double limit = std::sqrt(std::numeric_limits<double>::max() / 8);
  Problem single = BoxProblem();
  single.points = {{0, 0, 0, 1, 1, 1, 1}};
  single.centerColumn = single.centerRow = 0;
  single.bounds = {{{1, 1}, {1, 1}, {-1, 1}, {-1, 1}, {-1, 1}, {-1, 1}, {-1, 1}, {1, 2}}};
  single.bounds[0][1] = single.bounds[1][1] = 2;
  struct Case {
    const char* name;
    int parameter;
    double lower, upper;
    const char* refusal;  // empty: accepted
  };
  const Case cases[] = {
      // The angles bound no residual: only the width counts there.
      {"alfa exactly the widest", 2, 0, kMaxBoundWidth, ""},
      {"alfa a step wider", 2, 0, std::nextafter(kMaxBoundWidth, INFINITY), "the bounds of alfa [0, 8.37116e+298] are wider than 8.37116e+298"},
      {"gama wider, both ends negative", 4, -3 * kMaxBoundWidth, -kMaxBoundWidth / 2, "the bounds of gama"},
      {"fx just within the residuals' limit", 0, 1, limit - 2, ""},
      {"fx at twice the limit", 0, 1, 2 * limit, "the bounds let a residual reach 9.48"},
      {"fx as the issue had it", 0, 100, 1e200, "the bounds let a residual reach 1e+200 px, beyond 4.74"},
  };
  EXPECT_FALSE(OverflowingBounds(single)) << *OverflowingBounds(single);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem p = single;
    p.bounds[c.parameter] = {c.lower, c.upper};
    const std::optional<std::string> why = OverflowingBounds(p);
    if (*c.refusal == '\0') {
      EXPECT_FALSE(why) << *why;
      continue;
    }
    ASSERT_TRUE(why);
    EXPECT_EQ(why->rfind(c.refusal, 0), 0u) << *why;
  }
  // The built-in box and its bounds are far within both.
  EXPECT_FALSE(OverflowingBounds(BoxProblem())) << *OverflowingBounds(BoxProblem());
  // Without a positive least depth nothing bounds a residual: the depth check's case.
  Problem behind = single;
  behind.bounds[7] = {-1, 2};
  behind.bounds[0][1] = 1e200;
  EXPECT_FALSE(OverflowingBounds(behind));
}

TEST(CheckProblem, RefusesWhatTheOptionsCannotRunAndSaysWhy) {
  Problem through = BoxProblem();
  through.bounds[7] = {-10, 10};  // every corner's depth passes through 0
  Problem wideBeta = BoxProblem();
  wideBeta.bounds[3] = {-7, 1};
  Problem firstUnseen = BoxProblem();
  firstUnseen.points[0].row = 0;  // a points sweep of 1 keeps only point 0
  const auto options = [](auto edit) {
    Options o;
    edit(o);
    return o;
  };
  const Options defaults;
  const Options allowed = options([](Options& o) { o.allowDegenerate = true; });
  const Options portable = options([](Options& o) { o.deviceMath = DeviceMath::Portable; });
  const Options portableHostOnly = options([](Options& o) {
    o.deviceMath = DeviceMath::Portable;
    o.runGpu = false;
  });
  const auto sweep = [&](const char* parameter, std::vector<int> values) {
    return options([&](Options& o) { o.sweep = SweepAxis{parameter, values}; });
  };
  struct Case {
    const char* name;
    Problem problem;
    Options options;
    std::optional<std::string> message;  // the refusal's, or none
    bool commandLine;
  };
  const std::string portableRefusal =
      "box: --device-math portable: the bounds [-7, 1] of beta exceed [-2 pi, 2 pi], where the portable sine and "
      "cosine are checked";
  const Case cases[] = {
      {"the box as it is", BoxProblem(), defaults, std::nullopt, false},
      {"a depth through zero", through, defaults, "box: point 0 (-3, 1.5, -4) reaches depth ", false},
      {"a depth through zero, allowed", through, allowed, std::nullopt, false},
      {"angles beyond the portable range", wideBeta, portable, portableRefusal, false},
      {"the platform's math takes any angle", wideBeta, defaults, std::nullopt, false},
      {"no GPU runs, no device math", wideBeta, portableHostOnly, std::nullopt, false},
      {"the depth is checked first", through, options([&](Options& o) { o.deviceMath = DeviceMath::Portable; }),
       "box: point 0 ", false},
      {"every point, and fewer", BoxProblem(), sweep("points", {8, 1}), std::nullopt, false},
      {"more points than the problem's",
       BoxProblem(),
       sweep("points", {4, 9}),
       "--sweep: Value 9 is not 1 to the 8 points of the problem, or leaves none observed",
       true},
      {"a points value that leaves none observed",
       firstUnseen,
       sweep("points", {8, 1}),
       "--sweep: Value 1 is not 1 to the 8 points of the problem, or leaves none observed",
       true},
      {"a population sweep is not about points", BoxProblem(), sweep("population", {9, 100}), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ProblemRefusal> refusal = CheckProblem(c.problem, "box", c.options);
    ASSERT_EQ(refusal.has_value(), c.message.has_value()) << (refusal ? refusal->message : "");
    if (!refusal) continue;
    EXPECT_EQ(refusal->message.rfind(*c.message, 0), 0u) << refusal->message;
    EXPECT_EQ(refusal->commandLine, c.commandLine);
  }
  // The depth refusal says how to proceed.
  const std::string advice = "; the objectives divide by the depth: narrow the bounds or pass --allow-degenerate";
  const std::string depth = CheckProblem(through, "box", defaults)->message;
  ASSERT_GT(depth.size(), advice.size());
  EXPECT_EQ(depth.substr(depth.size() - advice.size()), advice);
}

// The test fixture's observed positions are its camera's projections rounded to
// whole pixels, whose residuals sum to 1.046 in the objective's norm.
TEST(Residuals, OfTheFixtureCameraAreItsRoundingResiduals) {
  Problem p = BoxProblem();
  for (int i = 0; i < 8; ++i) p.points[i].column = fixture::kObserved[i][0], p.points[i].row = fixture::kObserved[i][1];
  const Residuals r = ResidualsOf(p, fixture::kVector, fixture::kCenter[0], fixture::kCenter[1]);
  EXPECT_EQ(r.observed, 8);
  EXPECT_NEAR(r.rms, fixture::kFitness / std::sqrt(8.0), 5e-4);
  EXPECT_LE(r.largest, std::sqrt(0.5)) << "no rounding moves a point by more than half a pixel per axis";
  EXPECT_GE(r.largest, r.rms);
  p.points[3].row = -1;
  EXPECT_EQ(ResidualsOf(p, fixture::kVector, fixture::kCenter[0], fixture::kCenter[1]).observed, 7);
}

}  // namespace
