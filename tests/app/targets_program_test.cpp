// The targets end to end: the program's success rates and expected running
// times against the same figures recomputed here from its per-run first hits.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/common/Problem.h"
#include "app/problem/Scenario.h"
#include "calibration/Kalibrace.h"
#include "calibration/ReprojectionError.h"
#include "tests/support/Csv.h"
#include "tests/support/Program.h"

namespace {

// Nine significant digits without trailing zeros, so 100 gives "100" and 2.1943 gives "2.1943",
// the form in which the warning quotes the reference.
std::string Shortest(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// The expected running time is the time spent in all runs divided by the number of runs that
// reached the target, with a run that missed it counted at its full length. Hits after 3 and 5 ms
// and one miss of 10 ms give 18 / 2 = 9 ms. The test adds this up from the JSON's runs and
// compares it with both the JSON's targets and the CSV table.
TEST(TargetsProgram, TheTableFollowsFromEachRunsFirstHits) {
  const std::string csvFile = TempFile("targets");
  const Outcome o = RunProgram("--device simulated --workers 2 --device-seed 3 --repetitions 6 --format json "
                               "--target-gap 0.5,0.01,0.0005 --targets " + csvFile);
  ASSERT_EQ(o.status, 0) << o.err;
  const nlohmann::json doc = nlohmann::json::parse(o.out);
  const CsvTable table(ReadFile(csvFile));
  // The table was parsed from the text already read, so the file can go before the checks, some of
  // which end the test early.
  std::remove(csvFile.c_str());
  const nlohmann::json& targets = doc["targets"];
  EXPECT_EQ(targets["reference_source"], "problem");
  EXPECT_EQ(targets["gaps"], nlohmann::json::array({0.5, 0.01, 0.0005}));
  EXPECT_EQ(targets["verdict_gap"], 0.01);
  ASSERT_EQ(table.Rows(), 6u) << "two optimizers, three targets";
  // row counts on through both loops, so the CSV must list the GPU's three gaps first and then the
  // host's, in the order given on the command line.
  int row = 0, allReached = 0, noneReached = 0;
  for (const char* optimizer : {"gpu", "host"})
    for (int g = 0; g < 3; ++g, ++row) {
      SCOPED_TRACE(std::string(optimizer) + " gap " + std::to_string(g));
      int reached = 0, runs = 0;
      double ms = 0, evaluations = 0;
      for (const nlohmann::json& run : doc["runs"]) {
        if (run["optimizer"] != optimizer) continue;
        ++runs;
        const nlohmann::json& hit = run["first_hits"][g];
        // A miss adds the whole run's time and evaluations but no success. Its time is in
        // microseconds and a hit's in milliseconds, hence the division.
        if (hit.is_null()) {
          ms += run["elapsed_us"].get<double>() / 1000;
          evaluations += run["evaluations"].get<double>();
          continue;
        }
        ++reached;
        ms += hit["elapsed_ms"].get<double>();
        evaluations += hit["evaluations"].get<double>();
        EXPECT_EQ(hit["generations"].get<int>() % 10, 0) << "seen at the spread computations";
        EXPECT_LE(hit["generations"], run["generations"]);
        // 80 evaluations for the start and 80 for each generation: a hit at generation 10 has cost
        // 880.
        EXPECT_EQ(hit["evaluations"], 80 * (hit["generations"].get<int>() + 1));
        EXPECT_LE(hit["elapsed_ms"].get<double>(), run["elapsed_us"].get<double>() / 1000);
        // The gaps are given from loose to tight, so g - 1 is the easier target. A run that missed
        // that one has no generation to compare with.
        if (g > 0 && !run["first_hits"][g - 1].is_null()) {
          EXPECT_GE(hit["generations"], run["first_hits"][g - 1]["generations"]) << "a tighter target comes later";
        }
      }
      const nlohmann::json& outcome = targets["optimizers"][optimizer == std::string("gpu") ? 0 : 1]["targets"][g];
      allReached += reached == runs;
      noneReached += reached == 0;
      EXPECT_EQ(outcome["reached"], reached);
      EXPECT_EQ(outcome["runs"], runs);
      EXPECT_EQ(table.At(row, "optimizer"), optimizer);
      EXPECT_EQ(table.At(row, "reached"), std::to_string(reached));
      // Exact equality, so the CSV must write the target with enough digits to read back as the
      // same double.
      EXPECT_EQ(std::stod(table.At(row, "target")), targets["reference"].get<double>() * (1 + targets["gaps"][g].get<double>()));
      if (reached) {
        // The tolerance grows with the summed time, since the two sides may add the runs up with
        // different rounding. Evaluations are whole numbers with exact sums, so they are compared
        // more strictly below.
        EXPECT_NEAR(outcome["ert_ms"].get<double>(), ms / reached, 1e-9 * ms);
        EXPECT_NEAR(std::stod(table.At(row, "ert_ms")), ms / reached, 1e-9 * ms);
        EXPECT_DOUBLE_EQ(outcome["ert_evaluations"].get<double>(), evaluations / reached);
      } else {
        EXPECT_TRUE(outcome["ert_ms"].is_null());
        // With no success the division has no finite result: the table says inf, the JSON null,
        // and the median of the hits is left empty.
        EXPECT_EQ(table.At(row, "ert_ms"), "inf");
        EXPECT_EQ(table.At(row, "median_ms"), "");
      }
    }
  // These two make sure that the seeds and gaps exercise both branches above; without them the
  // test could pass with one branch never entered.
  EXPECT_GT(allReached, 0) << "the fixture has targets every run reaches";
  EXPECT_GT(noneReached, 0) << "and targets none reaches";
}

TEST(TargetsProgram, TheSummaryGivesTheTableTheVerdictAndUnequalStopping) {
  struct Case {
    const char* args;
    // Texts that the output must contain and texts that it must not.
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {"--summary", {"targets f_ref (1 + gap), f_ref 2.1942757", "\nverdict: host / gpu expected running time to gap 0.01: ",
                     " (above 1: the GPU reaches the answer sooner); per generation ",
                     " on the common objective, gap ", "; its figures are scored there, not on its own objective (the "
                     "centre truncated to whole pixels, single precision)\nhost best camera: "},
       {"unequal stopping"}},
      {"--summary --threshold 0 --generations 40", {"\nunequal stopping: --threshold 0: ", "--fixed-generations for equal work"}, {}},
      {"--summary --threshold 0 --generations 40 --fixed-generations", {"\nverdict: "}, {"unequal stopping"}},
      {"--summary --optimizers host", {"\nhost       0.1 "}, {"verdict", "gpu"}},
  };
  // The second and third cases differ only in --fixed-generations: without it a threshold of 0
  // brings the warning of unequal stopping, with it the warning has to be gone. With the host
  // alone there is nothing to compare, so neither a verdict nor the GPU may appear.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = RunProgram(std::string("--device simulated --device-seed 2 --repetitions 3 ") + c.args);
    ASSERT_EQ(o.status, 0) << o.err;
    for (const std::string& p : c.present) EXPECT_NE(o.out.find(p), std::string::npos) << p << " in\n" << o.out;
    for (const std::string& a : c.absent) EXPECT_EQ(o.out.find(a), std::string::npos) << a << " in\n" << o.out;
  }
}

TEST(TargetsProgram, AProblemFilesReferenceSetsTheTargets) {
  nlohmann::json problem = nlohmann::json::parse(ReadFile(std::string(CALIBENCH_SOURCE_DIR) + "/examples/box.json"));
  // Replaces the reference that the box brings along, so the targets below can only come from this
  // value.
  problem["reference"] = 2.5;
  const std::string file = TempFile("reference_problem");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the program opens it.
  std::ofstream(file) << problem.dump();
  const Outcome o = RunProgram("--problem " + file + " --optimizers host --repetitions 2 --format json --target-gap 0.2");
  std::remove(file.c_str());
  ASSERT_EQ(o.status, 0) << o.err;
  const nlohmann::json doc = nlohmann::json::parse(o.out);
  EXPECT_EQ(doc["targets"]["reference"], 2.5);
  // 2.5 * (1 + 0.2) = 3. Index 0 is the host here, because the list holds only the optimizers that
  // ran.
  EXPECT_DOUBLE_EQ(doc["targets"]["optimizers"][0]["targets"][0]["target"].get<double>(), 3.0);
  EXPECT_EQ(doc["settings"]["target_gaps"], nlohmann::json::array({0.2}));
}

TEST(TargetsProgram, WithoutAReferenceTheLeastSquaresMinimumOnWholePixelsIsTheReference) {
  const Outcome o = RunProgram("--problem " + std::string(CALIBENCH_SOURCE_DIR) +
                               "/examples/target48.json --device simulated --device-seed 1 --repetitions 2 --format json");
  ASSERT_EQ(o.status, 0) << o.err;
  const nlohmann::json doc = nlohmann::json::parse(o.out);
  EXPECT_EQ(doc["targets"]["reference_source"], "least squares");
  EXPECT_EQ(doc["targets"]["reference"], doc["answer"]["objective"]) << "whole pixels: the answer's own data";
  EXPECT_FALSE(doc["targets"]["gpu_centre_truncated"]) << "a centre of whole pixels";
  // The GPU's own objective can be held against the answer too, since no centre was truncated; the
  // slack of 1e-6 leaves room for its single precision.
  for (const nlohmann::json& run : doc["runs"])
    EXPECT_GE(run["best_objective"].get<double>(), doc["answer"]["objective"].get<double>() * (1 - 1e-6))
        << "no run goes below the least-squares optimum";
}

// The built-in box's objective as the host optimizer evaluates it: the common
// objective, computed here by another code path than the program's scoring.
double HostObjective(const nlohmann::json& best) {
  Kalibrace host;
  SetUpProblem(host, BoxProblem());
  std::array<double, 8> x;
  // Fitness takes a bare array, so the values must follow the order of kParameterNames.
  for (int j = 0; j < 8; ++j) x[j] = best[Kalibrace::kParameterNames[j]].get<double>();
  return host.Fitness(x.data());
}

TEST(TargetsProgram, AGpuRunIsCountedOnlyWhereItsCameraReachesTheTargetOnTheCommonObjective) {
  // The device's own objective (the centre 200.5, 150.5 truncated, single
  // precision) has its minimum below the box's f_ref 2.1943 ... but its cameras
  // score about 2.9 on the host's.
  const Outcome o = RunProgram("--device simulated --workers 2 --device-seed 2 --host-seed 2 --repetitions 3 "
                               "--format json --target-gap 0.01,0.5");
  ASSERT_EQ(o.status, 0) << o.err;
  const nlohmann::json doc = nlohmann::json::parse(o.out);
  // Targets follow the order of --target-gap, here the tight one first: about 2.1943 * 1.01 =
  // 2.216, and 2.1943 * 1.5 = 3.291 for the loose one. A GPU camera that scores about 2.9 lies
  // between them.
  const double target = doc["targets"]["optimizers"][0]["targets"][0]["target"].get<double>();
  const double loose = doc["targets"]["optimizers"][0]["targets"][1]["target"].get<double>();
  int ownBelow = 0;
  for (const nlohmann::json& run : doc["runs"]) {
    SCOPED_TRACE(run["optimizer"].get<std::string>() + " repetition " + std::to_string(run["repetition"].get<int>()));
    const double score = HostObjective(run["best"]);
    EXPECT_DOUBLE_EQ(run["common_objective"].get<double>(), score);
    if (run["optimizer"] == "host") {
      EXPECT_EQ(run["best_objective"], run["common_objective"]) << "the host's own objective is the common one";
      continue;
    }
    // Counts the runs that would pass if the GPU were judged by its own objective; the checks
    // after it show that the same runs miss the target on the common one.
    ownBelow += run["best_objective"].get<double>() <= target;
    EXPECT_GT(score, target);
    EXPECT_TRUE(run["first_hits"][0].is_null()) << "own objective " << run["best_objective"];
    // The first hit must agree with the score of the final camera: at about 2.9 the loose target
    // of 3.291 counts as reached.
    EXPECT_EQ(run["first_hits"][1].is_null(), score > loose) << "the end's camera scores " << score;
  }
  EXPECT_EQ(ownBelow, 3) << "every GPU run's own objective is below the target";
  EXPECT_EQ(doc["targets"]["optimizers"][0]["targets"][0]["reached"], 0);
  EXPECT_EQ(doc["targets"]["optimizers"][1]["targets"][0]["reached"], 3) << "the host reaches it";
  // The host's time is finite and the GPU's infinite, so their quotient is 0 and not undefined.
  EXPECT_EQ(doc["targets"]["host_to_gpu_ert_ratio"], 0.0) << "no GPU run reached the verdict's gap";
}

TEST(TargetsProgram, OnFractionalPositionsFRefIsTheRunsObjectivesMinimumAndTheVerdictIsDefined) {
  // A 6 x 5 plane grid seen obliquely, its positions to a hundredth of a pixel;
  // then the same grid with the positions rounded as the optimizers see them.
  nlohmann::json fractional = {{"center", {{"column", 320}, {"row", 240}}}, {"points", nlohmann::json::array()}};
  // Copied while the list of points is still empty, so both files share the centre and get their
  // own positions.
  nlohmann::json rounded = fractional;
  Kamera camera;
  SetCamera(camera, std::array<double, 8>{800, 780, 0.3, -0.4, 0.1, 0.2, -0.3, 20}.data());
  camera.SetCenter(320, 240);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 5; ++j) {
      const double x = i - 2.5, y = j - 2, z = 0;
      const Bod p{x, y, z, 0, 0, nullptr};
      // Offsets of up to 0.4 px in a pattern that no camera follows.
      const double column = std::round((camera.ProjectX(p) + 0.4 * std::sin(7.0 * (i + 5 * j))) * 100) / 100;
      const double row = std::round((camera.ProjectY(p) + 0.4 * std::cos(5.0 * (i + 7 * j))) * 100) / 100;
      fractional["points"].push_back({{"x", x}, {"y", y}, {"z", z}, {"column", column}, {"row", row}});
      // Rounds the hundredths already written to the other file, not the raw projection: 100.496
      // is written as 100.5 and becomes 101, while rounding it directly would give 100 and a
      // different problem.
      rounded["points"].push_back({{"x", x}, {"y", y}, {"z", z}, {"column", std::round(column)}, {"row", std::round(row)}});
    }
  const std::string fractionalFile = TempFile("fractional"), roundedFile = TempFile("rounded");
  std::ofstream(fractionalFile) << fractional.dump();
  std::ofstream(roundedFile) << rounded.dump();
  const std::string run = " --device simulated --workers 2 --device-seed 4 --host-seed 4 --repetitions 3 --format json";
  const Outcome a = RunProgram("--problem " + fractionalFile + run);
  const Outcome b = RunProgram("--problem " + roundedFile + run);
  std::remove(fractionalFile.c_str());
  std::remove(roundedFile.c_str());
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  const nlohmann::json docA = nlohmann::json::parse(a.out), docB = nlohmann::json::parse(b.out);
  const nlohmann::json& targets = docA["targets"];
  EXPECT_EQ(targets["reference_source"], "least squares");
  // The first file's reference must equal the second file's answer: the targets are set on whole
  // pixels, where the runs are scored, even though the answer is fitted to the positions as
  // written.
  EXPECT_NEAR(targets["reference"].get<double>(), docB["answer"]["objective"].get<double>(),
              1e-9 * docB["answer"]["objective"].get<double>())
      << "the least-squares minimum of the whole-pixel positions";
  EXPECT_GT(targets["reference"].get<double>(), 1.1 * docA["answer"]["objective"].get<double>())
      << "the answer, on the positions as written, lies well below it";
  // If the reference came from the fractional positions it would lie below what the runs can
  // reach, and small gaps could never be met.
  for (const nlohmann::json& r : docA["runs"])
    EXPECT_GE(r["common_objective"].get<double>(), targets["reference"].get<double>() * (1 - 1e-9));
  // At least one success for each optimizer makes both expected running times finite, which the
  // ratio below needs.
  for (int k : {0, 1}) EXPECT_GE(targets["optimizers"][k]["targets"][1]["reached"], 1) << "gap 0.01, optimizer " << k;
  EXPECT_TRUE(targets["host_to_gpu_ert_ratio"].is_number()) << "the verdict is defined";
}

TEST(TargetsProgram, BadTargetOptionsExitWithStatusTwo) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"--target-gap -0.1", "--target-gap"},
      {"--target-gap 0.1,", "--target-gap"},
      {"--target-gap 0.1,,0.2", "--target-gap: Value 0.1,,0.2 is not a list X,X,... of numbers"},
      {"--target-gap 0.1,0.1", "listed twice"},
      {"--target-gap nan", "--target-gap"},
      {"--targets /no/such/dir/t.csv", "--targets: /no/such/dir/t.csv: cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = RunProgram(std::string("--repetitions 1 ") + c.args);
    EXPECT_EQ(o.status, 2);
    // Nothing on the standard output shows that the options are refused before a report is begun.
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
}

TEST(TargetsProgram, AReferenceThatTheRunsBeatIsWarnedOf) {
  // The box's optimum is 2.1942757 px (its own "reference"): 100 lies far
  // above it, and 2.1943 just above it, over the polished answer.
  const std::string problem = TempFile("beaten_reference");
  nlohmann::json box = nlohmann::json::parse(ReadFile(CALIBENCH_SOURCE_DIR "/examples/box.json"));
  struct Case {
    double reference;
    const char* warning;  // empty: none
  };
  // The last entry reads the box's own reference now, before the loop overwrites that field, so it
  // still holds the original value when its turn comes.
  const Case cases[] = {
      {100, "the runs' lowest objective "},
      {2.1943, "the runs' lowest objective 2.1942757 "},
      {box["reference"].get<double>(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    box["reference"] = c.reference;
    // Opening the file again empties it, so each case leaves only its own problem there.
    std::ofstream(problem) << box.dump();
    const Outcome o = RunProgram("--device simulated --workers 2 --repetitions 2 --polish --problem " + problem);
    EXPECT_EQ(o.status, 0) << o.err;
    // The box's own reference must bring no message at all, so the whole error output is compared
    // and not just searched for the warning.
    if (*c.warning == '\0') {
      EXPECT_EQ(o.err, "");
      continue;
    }
    ASSERT_EQ(Lines(o.err).size(), 1u) << o.err;
    // rfind with position 0 finds a match only at the very start, so the line has to begin with
    // this text.
    EXPECT_EQ(o.err.rfind("calibench: " + problem + ": " + c.warning, 0), 0u) << o.err;
    EXPECT_NE(o.err.find(" is lower than the problem's \"reference\" " + Shortest(c.reference)), std::string::npos)
        << o.err;
  }
  std::remove(problem.c_str());
}

}  // namespace
