// The vector variants of the calibration objective against the narrowest one,
// on random bodies of every size up to well past the widest vector (so that
// every variant's full vectors and remainders are exercised) and random camera
// vectors within and beyond the calibration bounds.
#include "calibration/ReprojectionError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calibration/Kalibrace.h"

namespace {

std::string Bits(double v) {
  unsigned long long u;
  std::memcpy(&u, &v, sizeof u);
  return std::to_string(u);
}

std::vector<const ReprojectionVariant*> Supported() {
  std::vector<const ReprojectionVariant*> supported;
  const ReprojectionVariants all = CompiledReprojectionVariants();
  for (const ReprojectionVariant* v = all.begin; v != all.end; ++v)
    if (v->supported()) supported.push_back(v);
  return supported;
}

TEST(ReprojectionVariants, TheNarrowestAlwaysRunsAndTheWidestSupportedIsSelected) {
  const std::vector<const ReprojectionVariant*> supported = Supported();
  ASSERT_FALSE(supported.empty());
  EXPECT_EQ(supported.front(), CompiledReprojectionVariants().begin);
  EXPECT_EQ(&SelectedReprojectionVariant(), supported.back());
}

TEST(ReprojectionVariants, EveryVariantGivesTheNarrowestOnesBits) {
  std::mt19937_64 random(21);
  std::uniform_real_distribution<double> coordinate(-6, 6), pixel(-50, 900), unit(0, 1);
  const std::vector<const ReprojectionVariant*> supported = Supported();
  const ReprojectionVariant& narrowest = *supported.front();
  for (int points = 0; points <= 40; ++points) {
    Teleso body;
    for (int i = 0; i < points; ++i) {
      body.AddPoint(coordinate(random), coordinate(random), coordinate(random));
      // Some points unobserved (a position of 0 or less), most observed.
      body.SetImagePoint(static_cast<int>(pixel(random)), static_cast<int>(pixel(random)), i);
    }
    for (int trial = 0; trial < 20; ++trial) {
      // Within the bounds, and for every fourth vector up to half their width beyond.
      double x[8];
      const double reach = trial % 4 == 0 ? 2.0 : 1.0;
      for (int j = 0; j < 8; ++j) {
        const double low = Kalibrace::kBounds[j][0], high = Kalibrace::kBounds[j][1];
        x[j] = low + (unit(random) * reach - (reach - 1) / 2) * (high - low);
      }
      Kamera expected;
      expected.SetCenter(400 + unit(random), 300 - unit(random));
      Kamera given = expected;
      const double want = narrowest.error(x, expected, body);
      for (const ReprojectionVariant* v : supported) {
        SCOPED_TRACE(testing::Message() << v->name << ", " << body.Observed().Count() << " points, trial " << trial);
        Kamera camera = given;
        EXPECT_EQ(Bits(v->error(x, camera, body)), Bits(want));
        EXPECT_EQ(std::memcmp(&camera, &expected, sizeof camera), 0) << "the camera left behind";
      }
    }
  }
}

}  // namespace
