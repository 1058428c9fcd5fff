// The generated target in examples/: its known camera scores the rounding
// residuals in the program's own projection, and both optimizers recover it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/common/Residuals.h"
#include "app/problem/ProblemFile.h"
#include "calibration/Kalibrace.h"
#include "calibration/ReprojectionError.h"
#include "tests/support/Program.h"

namespace {

using nlohmann::json;

const std::string kTarget = std::string(CALIBENCH_SOURCE_DIR) + "/examples/target48.json";

json Known() {
  std::ifstream in(std::string(CALIBENCH_SOURCE_DIR) + "/examples/target48.camera.json");
  return json::parse(in);
}

std::array<double, 8> Vector(const json& camera) {
  std::array<double, 8> v;
  for (int k = 0; k < 8; ++k) v[k] = camera[Kalibrace::kParameterNames[k]].get<double>();
  return v;
}

// The generator projects with its own code; the program's projection of the
// known camera must score exactly the rounding residuals it wrote down.
TEST(Target, TheKnownCameraScoresTheGeneratorsRoundingResiduals) {
  const auto read = ReadProblemFile(kTarget);
  ASSERT_EQ(read.index(), 0u) << std::get<std::string>(read);
  const ProblemFile& file = std::get<ProblemFile>(read);
  EXPECT_EQ(file.rounded, 0) << "the generator writes whole pixels";
  EXPECT_EQ(file.problem.points.size(), 48u);
  const json known = Known();
  const std::array<double, 8> v = Vector(known);
  const Residuals r = ResidualsOf(file.problem, v.data(), known["center"]["column"], known["center"]["row"]);
  EXPECT_EQ(r.observed, 48);
  EXPECT_NEAR(r.rms, known["rms_error"].get<double>(), 1e-9);
  EXPECT_LE(r.largest, std::sqrt(0.5)) << "rounding moves a point by at most half a pixel per axis";
}

// Measured over device and host seeds 1 ... 7: every run of either optimizer
// ends at RMS 0.389845 px, below the known camera's 0.4075 px (the fit also
// absorbs part of the rounding), and at fx -0.32 %, fy -0.40 %, tz -0.29 %,
// beta +0.0012 rad, tx +0.0016 from the known camera, the same for every seed
// and both optimizers to 3e-5: that offset is the least-squares answer to
// the rounded observations, not a failure to converge. The tolerances are
// about three times those offsets.
TEST(Target, BothOptimizersRecoverTheKnownCameraWithoutNoise) {
  constexpr double kRelative = 0.01;  // fx, fy, tz
  constexpr double kAngle = 0.005;   // rad
  constexpr double kShift = 0.01;    // tx, ty, body units
  const Outcome o = RunProgram("--problem " + kTarget +
                               " --repetitions 1 --threshold 0 --device simulated --device-seed 1 --format json");
  ASSERT_EQ(o.status, 0) << o.err;
  const json report = json::parse(o.out);
  const json known = Known();
  const double floor = known["rms_error"].get<double>();
  ASSERT_EQ(report["runs"].size(), 2u);
  for (const json& run : report["runs"]) {
    SCOPED_TRACE(run["optimizer"].get<std::string>());
    // The known camera lies within the bounds, so the optimum cannot score worse.
    EXPECT_LE(run["rms_error"].get<double>(), floor * (1 + 1e-6));
    EXPECT_GE(run["rms_error"].get<double>(), 0.9 * floor);
    for (int k = 0; k < 8; ++k) {
      const char* name = Kalibrace::kParameterNames[k];
      SCOPED_TRACE(name);
      const double want = known[name].get<double>(), got = run["best"][name].get<double>();
      const double tolerance = k < 2 || k == 7 ? kRelative * want : k < 5 ? kAngle : kShift;
      EXPECT_NEAR(got, want, tolerance);
    }
  }
}

}  // namespace

// A 9 x 6 board seen from close by through a lens with barrel distortion
// (k1 = -0.3 at the normalised radius), positions to a hundredth of a pixel;
// with k1 = 0 the same board with 0.3 px of pseudo-noise.
std::string Board(double k1, const std::string& name) {
  Kamera camera;
  const std::array<double, 8> v = {600, 600, 0.3, -0.4, 0.1, 0, 0, 14};
  SetCamera(camera, v.data());
  camera.SetCenter(320, 240);
  json doc = {{"center", {{"column", 320}, {"row", 240}}}, {"points", json::array()}};
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 9; ++i) {
      const Bod p{i - 4.0, j - 2.5, 0, 0, 0, nullptr};
      const double dc = camera.ProjectX(p) - 320, dr = camera.ProjectY(p) - 240;
      const double d = 1 + k1 * ((dc / 600) * (dc / 600) + (dr / 600) * (dr / 600));
      const double noise = k1 == 0 ? 0.3 : 0;
      const double column = 320 + dc * d + noise * std::sin(12.9898 * (i + 9 * j + 1));
      const double row = 240 + dr * d + noise * std::cos(78.233 * (i + 9 * j + 1));
      doc["points"].push_back({{"x", p.x}, {"y", p.y}, {"z", 0}, {"column", std::round(column * 100) / 100},
                               {"row", std::round(row * 100) / 100}});
    }
  const std::string path = TempFile(name);
  std::ofstream(path) << doc.dump();
  return path;
}

TEST(Target, ADistortedBoardIsAMisfitInEveryReportAndACleanOneIsNot) {
  const std::string distorted = Board(-0.3, "distorted_board"), clean = Board(0, "clean_board");
  const std::string run = " --device simulated --workers 2 --device-seed 3 --repetitions 2";
  const Outcome text = RunProgram("--problem " + distorted + run + " --polish");
  const Outcome csv = RunProgram("--problem " + distorted + run + " --format csv");
  const Outcome doc = RunProgram("--problem " + distorted + run + " --format json");
  const Outcome fine = RunProgram("--problem " + clean + run + " --format json");
  std::remove(distorted.c_str());
  std::remove(clean.c_str());
  for (const Outcome* o : {&text, &csv, &doc, &fine}) ASSERT_EQ(o->status, 0) << o->err;
  const std::string warning = "calibench: warning: misfit: the residuals are systematic: RMS ";
  EXPECT_NE(text.out.find("\n  misfit: the residuals are systematic: "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("lens distortion (the model has none) or a wrong centre is the likely cause\n"),
            std::string::npos);
  for (const Outcome* o : {&text, &csv, &doc}) EXPECT_NE(o->err.find(warning), std::string::npos) << o->err;
  EXPECT_NE(csv.out.find(",misfit\n"), std::string::npos) << csv.out;
  const auto names = [](const Outcome& o) {
    std::vector<std::string> n;
    const json report = json::parse(o.out);
    for (const json& c : report["answer"]["conditions"]) n.push_back(c["name"]);
    return n;
  };
  const std::vector<std::string> distortedNames = names(doc), cleanNames = names(fine);
  EXPECT_NE(std::find(distortedNames.begin(), distortedNames.end(), "misfit"), distortedNames.end());
  EXPECT_EQ(std::find(cleanNames.begin(), cleanNames.end(), "misfit"), cleanNames.end()) << fine.out;
  EXPECT_EQ(fine.err.find("misfit"), std::string::npos) << fine.err;
}
