#include "app/Sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/Scenario.h"
#include "tests/support/Csv.h"

namespace {

// A run of ten generations that took `us` microseconds on the fine clock.
RunRecord TenGenerations(int repetition, const char* optimizer, long long us) {
  return {repetition, optimizer, optimizer == std::string("gpu") ? "simulated (2 workers)" : "host",
          {0, std::chrono::microseconds(us), 11}, std::vector<double>(9, 1.0), {200, 150}, {8, 0.5, 1.0},
          80 * 11, std::nullopt, "", true};
}

TEST(Sweep, OneRowPerOptimizerWithTheValuesRatio) {
  // Times per generation: gpu 100, 200, 300 us; host 400, 500, 900 us.
  const Summary both = Summarize({TenGenerations(1, "gpu", 1000), TenGenerations(1, "host", 4000), TenGenerations(2, "gpu", 2000),
                                  TenGenerations(2, "host", 9000), TenGenerations(3, "gpu", 3000), TenGenerations(3, "host", 5000)});
  const std::vector<SweepRow> rows = SweepRows(160, both);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].optimizer.optimizer, "gpu");
  EXPECT_EQ(rows[1].optimizer.optimizer, "host");
  for (const SweepRow& row : rows) {
    EXPECT_EQ(row.value, 160);
    ASSERT_TRUE(row.hostToGpuRatio.has_value());
    EXPECT_DOUBLE_EQ(*row.hostToGpuRatio, 500.0 / 200.0);
  }
  const SweepAxis axis{"population", {160}};
  EXPECT_EQ(SweepCsvHeader(axis),
            "population,optimizer,device,repetitions,generations,us_per_generation_median,us_per_generation_q1,"
            "us_per_generation_q3,us_per_generation_min,us_per_generation_max,us_per_generation_cv,"
            "host_to_gpu_time_ratio\n");
  // Host quartiles 450 and 700; cv = sample stddev sqrt(140000 / 2) / mean 600.
  const CsvTable host(SweepCsvHeader(axis) + SweepCsvRow(rows[1]));
  const std::pair<const char*, const char*> expected[] = {
      {"population", "160"},           {"optimizer", "host"},           {"device", "host"},
      {"repetitions", "3"},            {"generations", "10"},           {"us_per_generation_median", "500"},
      {"us_per_generation_q1", "450"}, {"us_per_generation_q3", "700"}, {"us_per_generation_min", "400"},
      {"us_per_generation_max", "900"}};
  ASSERT_EQ(host.Rows(), 1u);
  ASSERT_EQ(host.Row(0).size(), 12u);
  for (const auto& [column, value] : expected) EXPECT_EQ(host.At(0, column), value) << column;
  EXPECT_NEAR(std::stod(host.At(0, "us_per_generation_cv")), std::sqrt(70000.0) / 600, 1e-15);
  EXPECT_EQ(host.At(0, "host_to_gpu_time_ratio"), "2.5");
  EXPECT_EQ(SweepTextRow(rows[0]),
            "       160  gpu        simulated (2 workers)              10         200.000     [150.000, 250.000]"
            "       2.500\n");
}

TEST(Sweep, EvenlySpacedPointsKeepTheirConnections) {
  Problem ten = BoxProblem();
  ten.points.clear();
  for (int i = 0; i < 10; ++i) ten.points.push_back({double(i), 0, 0, 100 + i, 200});
  ten.connections = {{0, 2}, {2, 3}, {5, 7}, {7, 9}, {9, 0}};
  // Indices k * 10 / 4: 0, 2, 5, 7, renumbered 0 ... 3.
  const Problem four = EvenlySpacedPoints(ten, 4);
  ASSERT_EQ(four.points.size(), 4u);
  const int kept[] = {0, 2, 5, 7};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(four.points[k].column, 100 + kept[k]);
  EXPECT_EQ(four.connections, (std::vector<std::array<int, 2>>{{0, 1}, {2, 3}}));
  EXPECT_EQ(four.centerColumn, ten.centerColumn);
  EXPECT_EQ(four.bounds, ten.bounds);
  const Problem all = EvenlySpacedPoints(ten, 10);
  EXPECT_EQ(all.connections, ten.connections);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(all.points[k].column, 100 + k);
}

TEST(Sweep, WithoutBothOptimizersNoRatio) {
  const std::vector<SweepRow> rows = SweepRows(80, Summarize({TenGenerations(1, "host", 4000)}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].hostToGpuRatio.has_value());
  const CsvTable csv(SweepCsvHeader({"population", {80}}) + SweepCsvRow(rows[0]));
  ASSERT_EQ(csv.Row(0).size(), csv.Header().size());
  EXPECT_EQ(csv.At(0, "host_to_gpu_time_ratio"), "") << "no ratio";
  Options o;
  o.sweep = SweepAxis{"population", {80}};
  const nlohmann::json doc = nlohmann::json::parse(SweepJson(o, DescribeRun("", 0, 5, std::nullopt), rows));
  EXPECT_EQ(doc["context"]["host_seed"], 5);
  EXPECT_EQ(doc["settings"]["sweep"]["values"], nlohmann::json::array({80}));
  ASSERT_EQ(doc["rows"].size(), 1u);
  EXPECT_EQ(doc["rows"][0]["population"], 80);
  EXPECT_EQ(doc["rows"][0]["us_per_generation"]["median"], 400.0);
  EXPECT_TRUE(doc["rows"][0]["host_to_gpu_time_ratio"].is_null());
}

}  // namespace
