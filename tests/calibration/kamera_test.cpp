/*
 * Pins down the camera model: its defaults, the sine and cosine caches kept beside the angles, and
 * the projection of a body point to a column and row. Cameras are built through the setters, since
 * these refresh the caches that the projection depends on. Many comparisons are exact, so the
 * order of the floating-point operations is part of what is checked. The remaining cases cover the
 * edges of the formula: the origin, points behind the camera and a depth of zero.
 */
#include "calibration/Kamera.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// Worked values are printed to three decimals.
constexpr double kPrinted = 5e-4;

using Fields = std::array<double, 16>;

// The position of a field in this array is its index in the setter test's table, for example 5 for
// alfa with 10 and 11 for its sine and cosine. Reordering the list means renumbering that table.
Fields FieldsOf(const Kamera& k) {
  return {k.fx,  k.fy,      k.tx,      k.ty,      k.tz,      k.alfa,    k.beta,    k.gama,
          k.cx,  k.cy,      k.sinAlfa, k.cosAlfa, k.sinBeta, k.cosBeta, k.sinGama, k.cosGama};
}

// A point with no observation and no flags, for calls where just the coordinates matter.
Bod At(double x, double y, double z) { return Bod{x, y, z, 0, 0, nullptr}; }

// Uses the setters instead of writing the fields, because an angle stored directly would leave its
// cached sine and cosine at the default.
Kamera Camera(double fx, double fy, double alfa, double beta, double gama, double tx, double ty,
              double tz, double cx, double cy) {
  Kamera k;
  k.SetFx(fx);
  k.SetFy(fy);
  k.SetAlfa(alfa);
  k.SetBeta(beta);
  k.SetGama(gama);
  k.SetTx(tx);
  k.SetTy(ty);
  k.SetTz(tz);
  k.SetCenter(cx, cy);
  return k;
}

// The default is not a neutral pose: beta is 0.5 and tz is -100, so the sine and cosine of beta
// have to be cached by the constructor too.
TEST(KameraState, DefaultsAndCaches) {
  const Fields expected = {500,          500,          0, 0, -100,         0, 0.5, 0, 201, 201,
                           std::sin(0.0), std::cos(0.0), std::sin(0.5), std::cos(0.5),
                           std::sin(0.0), std::cos(0.0)};
  EXPECT_EQ(FieldsOf(Kamera()), expected);
  EXPECT_EQ(Kamera().GetCx(), 201);
  EXPECT_EQ(Kamera().GetCy(), 201);
}

// Each case lists the complete set of fields its setter may change. An angle setter changes three,
// the angle and its two cached values; the centre setter changes two.
TEST(KameraState, EachSetterWritesOnlyItsFieldAndCaches) {
  struct Case {
    const char* name;
    std::function<void(Kamera&)> set;
    std::vector<std::pair<int, double>> changed;  // field index, new value
  };
  const std::vector<Case> cases = {
      {"fx", [](Kamera& k) { k.SetFx(7); }, {{0, 7}}},
      {"fy", [](Kamera& k) { k.SetFy(8); }, {{1, 8}}},
      {"tx", [](Kamera& k) { k.SetTx(9); }, {{2, 9}}},
      {"ty", [](Kamera& k) { k.SetTy(10); }, {{3, 10}}},
      {"tz", [](Kamera& k) { k.SetTz(11); }, {{4, 11}}},
      {"alfa twice keeps the last", [](Kamera& k) { k.SetAlfa(1.0); k.SetAlfa(0.25); },
       {{5, 0.25}, {10, std::sin(0.25)}, {11, std::cos(0.25)}}},
      {"beta", [](Kamera& k) { k.SetBeta(-0.75); },
       {{6, -0.75}, {12, std::sin(-0.75)}, {13, std::cos(-0.75)}}},
      {"gama", [](Kamera& k) { k.SetGama(1.5); },
       {{7, 1.5}, {14, std::sin(1.5)}, {15, std::cos(1.5)}}},
      {"centre", [](Kamera& k) { k.SetCenter(-0.5, 150.5); }, {{8, -0.5}, {9, 150.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kamera k;
    // The expectation starts from the defaults and replaces just the listed indices, so a setter
    // that also touches another field fails the comparison of all 16.
    Fields expected = FieldsOf(k);
    for (auto [index, value] : c.changed) expected[index] = value;
    c.set(k);
    EXPECT_EQ(FieldsOf(k), expected);
  }
}

TEST(KameraProjection, WorkedExamples) {
  const Kamera worked = Camera(1000, 1000, 0.1, 0.2, 0.3, 1, 2, 50, 400, 300);
  EXPECT_NEAR(worked.ProjectX(At(3, -1.5, 4)), 495.845, kPrinted);
  EXPECT_NEAR(worked.ProjectY(At(3, -1.5, 4)), 324.200, kPrinted);
  // The overload taking three coordinates has to agree to the bit with the one taking a point.
  EXPECT_EQ(worked.ProjectX(3, -1.5, 4), worked.ProjectX(At(3, -1.5, 4)));

  const Kamera standard;
  EXPECT_NEAR(standard.ProjectX(At(-3, 1.5, -4)), 223.290, kPrinted);
  EXPECT_NEAR(standard.ProjectY(At(-3, 1.5, -4)), 193.652, kPrinted);
}

TEST(KameraProjection, ThreeFactorProductsAssociateLeftToRight) {
  // fx = fy = 1000, t = (1, 2, 50), centre (400, 300). In each case one of the
  // products (cg * sa) * sb, (cg * ca) * sb, (sg * sa) * sb, (sg * ca) * sb
  // formed as cg * (sa * sb) and so on moves the projection by one unit in
  // the last place; the values come from a replay of the formulas in Python.
  struct Case {
    // Names the product whose grouping the row is sensitive to; it appears in the failure trace.
    const char* product;
    double alfa, beta, gama;
    double x, y, z;
    double column, row;
  };
  const Case cases[] = {
      {"cg sa sb", 1.278, -1.549, 0.433, -3, -1.5, -4, 0x1.b7c1f6a96507dp+8, 0x1.aed9b4a09db19p+8},
      {"cg ca sb", -0.017, 0.845, -0.551, -3, -1.5, 4, 0x1.a45fe05c6f6d3p+8, 0x1.307ce88d91e63p+8},
      {"sg sa sb", -1.328, -0.086, -1.351, 3, -1.5, 4, 0x1.efc466813da97p+8, 0x1.2d046efa5d08dp+8},
      {"sg ca sb", -0.926, -0.338, 1.134, -3, -1.5, -4, 0x1.dcfdba31f5115p+8, 0x1.038d477604ed4p+8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    const Kamera k = Camera(1000, 1000, c.alfa, c.beta, c.gama, 1, 2, 50, 400, 300);
    // A tolerance would hide the difference of one last-place unit this test looks for, so the
    // comparison is exact and the expected values are hexadecimal literals, which carry every bit.
    EXPECT_EQ(k.ProjectX(At(c.x, c.y, c.z)), c.column);
    EXPECT_EQ(k.ProjectY(At(c.x, c.y, c.z)), c.row);
  }
}

TEST(KameraProjection, ReadsOnlyTheCoordinatesOfThePoint) {
  const Kamera k = Camera(1000, 900, 0.1, 0.2, 0.3, 1, 2, 50, 400, 300);
  bool flags[3] = {};
  // The observed position and the flags are deliberately filled in: a projection that read them
  // would differ from that of the bare point.
  const Bod observed{3, -1.5, 4, 17, -4, flags};
  EXPECT_EQ(k.ProjectX(observed), k.ProjectX(At(3, -1.5, 4)));
  EXPECT_EQ(k.ProjectY(observed), k.ProjectY(At(3, -1.5, 4)));
}

// With all angles 0 the sines are exactly 0 and the cosines exactly 1, so the rotation drops out
// without rounding. The first case gives column (3 + 1) * 1000 / (4 + 50) + 400, about 474.07, and
// row (-1.5 + 2) * 800 / 54 + 300, about 307.41. The third has a negative depth, 8 - 100 = -92.
TEST(KameraProjection, ZeroAnglesReduceToThePlainPinhole) {
  struct Case {
    double fx, fy, tx, ty, tz, cx, cy;
    Bod p;
  };
  const std::vector<Case> cases = {
      {1000, 800, 1, 2, 50, 400, 300, At(3, -1.5, 4)},
      {123.5, 4567, -7.25, 0.5, 10, 0, -20, At(-2, 9, -3.5)},
      {500, 500, 0, 0, -100, 201, 201, At(6, -3, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fx " << c.fx << ", point (" << c.p.x << ", " << c.p.y
                                    << ", " << c.p.z << ")");
    const Kamera k = Camera(c.fx, c.fy, 0, 0, 0, c.tx, c.ty, c.tz, c.cx, c.cy);
    EXPECT_EQ(k.ProjectX(c.p), (c.p.x + c.tx) * c.fx / (c.p.z + c.tz) + c.cx);
    EXPECT_EQ(k.ProjectY(c.p), (c.p.y + c.ty) * c.fy / (c.p.z + c.tz) + c.cy);
  }
}

// Rotation leaves the origin where it is, so the angles must not matter. With t = (5, -4, 40) it
// lands at 400 + 125 = 525 and 300 - 80 = 220.
TEST(KameraProjection, OriginLandsAtTheCentreShiftedByTheTranslation) {
  EXPECT_EQ(Kamera().ProjectX(At(0, 0, 0)), 201);
  EXPECT_EQ(Kamera().ProjectY(At(0, 0, 0)), 201);

  const Kamera k = Camera(1000, 800, 0.1, 0.2, 0.3, 5, -4, 40, 400, 300);
  EXPECT_DOUBLE_EQ(k.ProjectX(At(0, 0, 0)), 400 + 1000 * 5 / 40.0);
  EXPECT_DOUBLE_EQ(k.ProjectY(At(0, 0, 0)), 300 + 800 * -4 / 40.0);
}

// Nothing clips a negative depth. Dividing by -10 turns the offsets 2000 and 1000 into -200 and
// -100, so the point lands on the opposite side of the centre with finite coordinates.
TEST(KameraProjection, PointBehindTheCameraIsMirroredThroughTheCentre) {
  const Kamera k = Camera(1000, 1000, 0, 0, 0, 0, 0, 0, 400, 300);
  EXPECT_EQ(k.ProjectX(At(2, 1, -10)), 400 - 200);
  EXPECT_EQ(k.ProjectY(At(2, 1, -10)), 300 - 100);
}

TEST(KameraProjection, ZeroDepthGivesInfinityOrNaN) {
  // Zc = z + tz = 0 for every point with z = 5.
  const Kamera k = Camera(1000, 1000, 0, 0, 0, 0, 0, -5, 400, 300);
  // The division is not guarded: the sign of the numerator picks the infinity, and a numerator of
  // 0 gives NaN. Code that uses a projection has to cope with both.
  EXPECT_EQ(k.ProjectX(At(1, 0, 5)), INFINITY);
  EXPECT_EQ(k.ProjectX(At(-1, 0, 5)), -INFINITY);
  EXPECT_TRUE(std::isnan(k.ProjectY(At(1, 0, 5))));  // 0 / 0
}

}  // namespace
