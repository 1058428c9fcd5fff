// The least-squares optimizer (--optimizers ...,lsq) end to end: seeded and
// reproducible, the DE runs beside it unchanged, reported in every report, and
// refused where it has nothing to solve.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/Csv.h"
#include "tests/support/Program.h"

namespace {

// The rows of a CSV report with the clock's columns blanked, per optimizer.
std::vector<std::string> RowsOf(const std::string& csv, const std::string& optimizer) {
  const CsvTable table(csv);
  std::vector<std::string> rows;
  for (std::size_t r = 0; r < table.Rows(); ++r) {
    // Picking one optimizer's rows lets a report of three optimizers be compared with one of two.
    if (table.At(r, "optimizer") != optimizer) continue;
    std::string row;
    for (std::size_t c = 0; c < table.Header().size(); ++c) {
      const std::string& column = table.Header()[c];
      // A clock column keeps its comma and loses its value, so the other cells stay in place and
      // two rows are equal when nothing but the timing differs.
      row += (column == "milliseconds" || column == "elapsed_us" ? "" : table.Row(r)[c]) + ",";
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(LsqProgram, ASeededRunRepeatsAndLeavesTheDeRunsAsTheyAre) {
  const std::string common = "--device simulated --workers 2 --device-seed 3 --repetitions 3 --format csv ";
  const Outcome a = RunProgram(common + "--optimizers gpu,host,lsq --host-seed 5");
  const Outcome b = RunProgram(common + "--optimizers gpu,host,lsq --host-seed 5");
  const Outcome other = RunProgram(common + "--optimizers gpu,host,lsq --host-seed 6");
  // With lsq left out and the seeds unchanged, the gpu and host rows must match those of a in
  // every column but the clock's, so an lsq run may not disturb the random sequences of the DE.
  const Outcome both = RunProgram(common + "--optimizers both --host-seed 5");
  for (const Outcome* o : {&a, &b, &other, &both}) ASSERT_EQ(o->status, 0) << o->err;
  const std::vector<std::string> lsq = RowsOf(a.out, "lsq");
  // One row per repetition. Without this check the comparison below would also pass on two empty
  // lists.
  ASSERT_EQ(lsq.size(), 3u);
  EXPECT_EQ(lsq, RowsOf(b.out, "lsq")) << "the same seed, the same starts";
  EXPECT_NE(lsq, RowsOf(other.out, "lsq")) << "another seed, other starts";
  for (const char* de : {"gpu", "host"}) EXPECT_EQ(RowsOf(a.out, de), RowsOf(both.out, de)) << de;

  const CsvTable table(a.out);
  for (std::size_t r = 0; r < table.Rows(); ++r) {
    if (table.At(r, "optimizer") != "lsq") continue;
    // On the box, whose reference is known, a run stops at the start that reaches its smallest target.
    EXPECT_EQ(table.At(r, "stop_reason"), "target");
    // In an lsq row generations holds the number of starts, and the counter stands one above it: a
    // run that stops after 2 starts reports counter 3.
    EXPECT_EQ(std::stoi(table.At(r, "counter")), std::stoi(table.At(r, "generations")) + 1);
    EXPECT_NEAR(std::stod(table.At(r, "best_objective")), 2.19427570064938, 2.2e-4);
    EXPECT_GT(std::stoll(table.At(r, "evaluations")), 0);
  }
}

TEST(LsqProgram, TheDefaultRunsKeepTheirCountersBesideIt) {
  const Outcome o = RunProgram("--optimizers gpu,host,lsq --device simulated --workers 2");
  ASSERT_EQ(o.status, 0) << o.err;
  // Each line holds three tab-separated fields in the order of --optimizers. The gpu counter is
  // matched without being captured; group 1 is the host's counter and group 2 that of lsq.
  const std::regex line(R"(\d+\.\d{6} ms\t \d+\t\d+\.\d{6} ms (\d+)\t\d+\.\d{6} ms (\d+))");
  std::vector<int> host;
  for (const std::string& l : Lines(o.out)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    host.push_back(std::stoi(m[1]));
    EXPECT_GE(std::stoi(m[2]), 2) << "at least one start";
  }
  // Comparing the whole list also fixes the number of lines at ten and their order.
  EXPECT_EQ(host, (std::vector<int>{141, 131, 131, 131, 141, 141, 141, 141, 131, 131}));
}

TEST(LsqProgram, EveryReportCarriesItsRowsAndItsVerdict) {
  const std::string targets = TempFile("lsq_targets");
  const std::string common = "--optimizers gpu,host,lsq --device simulated --workers 2 --device-seed 3 --repetitions 4 ";
  const Outcome json = RunProgram(common + "--format json --targets " + targets);
  ASSERT_EQ(json.status, 0) << json.err;
  const CsvTable table(ReadFile(targets));
  std::remove(targets.c_str());
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["settings"]["optimizers"], "gpu,host,lsq");
  const nlohmann::json& t = doc["targets"];
  ASSERT_EQ(t["optimizers"].size(), 3u);
  EXPECT_EQ(t["optimizers"][2]["optimizer"], "lsq");
  EXPECT_EQ(table.Rows(), 12u) << "three optimizers, four targets";
  // Rows are grouped by optimizer in the order given, four targets each: gpu has 0 to 3, host 4 to
  // 7, so lsq begins at 8.
  EXPECT_EQ(table.At(8, "optimizer"), "lsq");
  // The starts: every run's, and those that reached f_ref (1.01), from the runs' own first hits.
  int starts = 0;
  for (const nlohmann::json& run : doc["runs"])
    if (run["optimizer"] == "lsq") {
      // For an lsq run generations is its number of starts, so the sum over the runs must equal
      // the total in the report.
      starts += run["generations"].get<int>();
      EXPECT_FALSE(run["first_hits"][1].is_null()) << "every box run reaches gap 0.01";
    }
  EXPECT_EQ(t["lsq_starts"], starts);
  EXPECT_GE(t["lsq_starts_reached"].get<int>(), 4) << "at least each run's last start";
  EXPECT_LE(t["lsq_starts_reached"].get<int>(), starts);
  EXPECT_EQ(t["lsq_faster_de"], "host") << "no GPU run reaches gap 0.01 on the box";

  const Outcome text = RunProgram(common + "--summary");
  ASSERT_EQ(text.status, 0) << text.err;
  // The targets follow from the reference 2.1942757: times 1.1 it is 2.41370327, times 1.01 it is
  // 2.21621846. 4/4 says that all four repetitions reached each.
  EXPECT_TRUE(std::regex_search(text.out, std::regex(R"(\nlsq +0\.1 +2\.41370327 +4/4 [^\n]*\n +0\.01 +2\.21621846 +4/4 )"))) << text.out;
  EXPECT_TRUE(std::regex_search(
      text.out, std::regex(R"(\nverdict, least squares: lsq / host \(the faster DE\) expected running time to gap )"
                           R"(0\.01: [0-9.]+ ms / [0-9.]+ ms = [0-9.]+ \(below 1: multi-start least squares )"
                           R"(reaches the answer sooner, above 1: the DE does\)\n)")))
      << text.out;
  EXPECT_TRUE(std::regex_search(text.out, std::regex(R"(\nlsq starts: \d+ of \d+ \([0-9.]+ %\) reached f_ref \(1 \+ )"
                                                     R"(0\.01\): the problem is benign)")))
      << text.out;
  EXPECT_NE(text.out.find("      Ceres evaluations   "), std::string::npos);
  EXPECT_NE(text.out.find("\nlsq: first hits seen after every start; its evaluations are Ceres' residual and "
                          "Jacobian evaluations\n"),
            std::string::npos);
}

TEST(LsqProgram, NothingToSolveIsRefusedWithThePolishsWords) {
  const std::string file = TempFile("three_points");
  std::ofstream(file) << R"({"center": {"column": 200.5, "row": 150.5}, "points": [
    {"x": -3, "y": 1.5, "z": -4, "column": 38, "row": 210},
    {"x": 3, "y": 1.5, "z": -4, "column": 237, "row": 273},
    {"x": -3, "y": -1.5, "z": -4, "column": 65, "row": 109}]})";
  // Each observed point gives two equations, one for its column and one for its row: 3 * 2 = 6,
  // fewer than the 8 parameters.
  const std::string words = "3 observed points give 6 equations for 8 parameters";
  // For the polish this is a notice: the host optimizer still gives its result, so the status
  // stays 0.
  const Outcome polish = RunProgram("--problem " + file + " --optimizers host --repetitions 1 --polish");
  EXPECT_EQ(polish.status, 0) << polish.err;
  EXPECT_NE(polish.err.find("under-determined: " + words), std::string::npos) << polish.err;
  const Outcome lsq = RunProgram("--problem " + file + " --optimizers host,lsq --repetitions 1");
  std::remove(file.c_str());
  EXPECT_EQ(lsq.status, 2);
  EXPECT_EQ(lsq.err, "calibench: " + file + ": --optimizers lsq: " + words + ", so least squares has nothing to solve\n");
  EXPECT_TRUE(lsq.out.empty()) << lsq.out;
}

TEST(LsqProgram, TheOptionsFormsAreCheckedWhole) {
  // In turn: a name repeated, an empty item at the end and at the start, both combined with a
  // further name, an unknown name and an empty list.
  for (const char* bad : {"lsq,lsq", "gpu,", ",host", "both,lsq", "cpu", ""}) {
    SCOPED_TRACE(bad);
    // The quotes hand the shell an empty argument in the last case; without them --repetitions
    // would be taken for the value of --optimizers.
    const Outcome o = RunProgram(std::string("--optimizers '") + bad + "' --repetitions 1");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("--optimizers"), std::string::npos) << o.err;
  }
  const Outcome alone = RunProgram("--optimizers lsq --repetitions 2");
  ASSERT_EQ(alone.status, 0) << alone.err;
  // With one optimizer a line is a single time and counter, without tabs.
  for (const std::string& l : Lines(alone.out)) EXPECT_TRUE(std::regex_match(l, std::regex(R"(\d+\.\d{6} ms \d+)"))) << l;
}

}  // namespace
