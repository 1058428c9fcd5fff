/*
 * Feeds hand-made run records through Summarize and SweepRows and checks the resulting rows as
 * values, CSV, text and JSON, without starting the program. Rows of values measured earlier go
 * back into SweepRows, which uses them to mark medians that are out of order. Target outcomes can
 * be passed in as well and add the expected running time to the rows. A separate test thins a
 * problem to evenly spaced points and checks what survives.
 */
#include "app/report/Sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/problem/Scenario.h"
#include "tests/support/Csv.h"

namespace {

// A run of ten generations that took `us` microseconds on the fine clock.
RunRecord TenGenerations(int repetition, const char* optimizer, long long us) {
  // Wrapping one side in std::string compares the characters; two plain char pointers would
  // compare addresses. The time is divided by ten generations later, so 1000 us here becomes 100
  // us per generation.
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
  // The tests index rows by this order, gpu before host.
  EXPECT_EQ(rows[0].optimizer.optimizer, "gpu");
  EXPECT_EQ(rows[1].optimizer.optimizer, "host");
  for (const SweepRow& row : rows) {
    EXPECT_EQ(row.value, 160);
    ASSERT_TRUE(row.hostToGpuRatio.has_value());
    // The ratio is of the medians: the means would give 600 / 200 = 3 instead of 2.5. Both rows
    // carry the same ratio.
    EXPECT_DOUBLE_EQ(*row.hostToGpuRatio, 500.0 / 200.0);
  }
  const SweepAxis axis{"population", {160}};
  EXPECT_EQ(SweepCsvHeader(axis),
            "population,optimizer,device,repetitions,generations,us_per_generation_median,us_per_generation_q1,"
            "us_per_generation_q3,us_per_generation_min,us_per_generation_max,us_per_generation_cv,"
            "host_to_gpu_time_ratio,noisy,not_monotonic,ert_gap,ert_ms\n");
  // Host quartiles 450 and 700; cv = sample stddev sqrt(140000 / 2) / mean 600.
  const CsvTable host(SweepCsvHeader(axis) + SweepCsvRow(rows[1]));
  const std::pair<const char*, const char*> expected[] = {
      {"population", "160"},           {"optimizer", "host"},           {"device", "host"},
      {"repetitions", "3"},            {"generations", "10"},           {"us_per_generation_median", "500"},
      {"us_per_generation_q1", "450"}, {"us_per_generation_q3", "700"}, {"us_per_generation_min", "400"},
      {"us_per_generation_max", "900"}};
  ASSERT_EQ(host.Rows(), 1u);
  // Checked before the cells are looked up by name, since a missing or extra cell would shift the
  // ones after it under the wrong header.
  ASSERT_EQ(host.Row(0).size(), 16u);
  for (const auto& [column, value] : expected) EXPECT_EQ(host.At(0, column), value) << column;
  // The value is about 0.441, and a tolerance of 1e-15 holds only if the CSV text keeps
  // practically all digits of the double.
  EXPECT_NEAR(std::stod(host.At(0, "us_per_generation_cv")), std::sqrt(70000.0) / 600, 1e-15);
  EXPECT_EQ(host.At(0, "host_to_gpu_time_ratio"), "2.5");
  // CV 0.43 and IQR 250 / 500 of the median: noisy; the first value has nothing before it to fall below.
  EXPECT_EQ(host.At(0, "noisy"), "true");
  EXPECT_EQ(host.At(0, "not_monotonic"), "false");
  // The GPU's times 100, 200 and 300 us: CV 100 / 200 and IQR 100 / 200, both above a fifth of the median.
  EXPECT_EQ(SweepTextRow(rows[0]),
            "       160  gpu        simulated (2 workers)              10         200.000     [150.000, 250.000]"
            "       2.500  noisy: CV 50 %, IQR 50 % of the median\n");
}

TEST(Sweep, AMedianOutOfOrderWithAnEarlierValueOfTheSameOptimizerAndDeviceIsMarked) {
  // Times per generation of one run each, in us: gpu 100 at 16, then 80 at 32 (falls); host 400, then 450.
  const auto at = [](long long gpu, long long host) {
    return Summarize({TenGenerations(1, "gpu", gpu), TenGenerations(1, "host", host)});
  };
  const std::vector<SweepRow> first = SweepRows(16, at(1000, 4000));
  // A copy, because first must keep holding the rows of 16 alone for the later cases that have
  // seen only that value.
  std::vector<SweepRow> all = first;
  for (const SweepRow& row : all) EXPECT_FALSE(row.notMonotonicWith) << "nothing before the first value";
  // At 32 the GPU's median of 80 us lies below its 100 us at 16, so the row names 16; the host
  // rises from 400 to 450 us and stays unmarked.
  const std::vector<SweepRow> next = SweepRows(32, at(800, 4500), all);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].notMonotonicWith, 16);
  EXPECT_FALSE(next[1].notMonotonicWith);
  EXPECT_NE(SweepTextRow(next[0]).find("not monotonic: median below that at 16"), std::string::npos)
      << SweepTextRow(next[0]);
  EXPECT_EQ(CsvTable(SweepCsvHeader({"population", {16, 32}}) + SweepCsvRow(next[0])).At(0, "not_monotonic"), "true");
  all.insert(all.end(), next.begin(), next.end());
  struct Case {
    const char* name;
    int value;
    Summary summary;
    // A reference to first or all, so both vectors have to outlive the cases and stay unchanged
    // once the table is built.
    const std::vector<SweepRow>& earlier;
    std::optional<int> gpu, host;
  };
  // 50 us would fall below the GPU's 100 and 80 us, so only the changed device name keeps this row
  // unmarked. The host's 460 us is above both of its earlier medians.
  Summary other = at(500, 4600);
  other.optimizers[0].device = "simulated (1 workers)";
  const Case cases[] = {
      {"another device's curve has no values before", 64, other, all, std::nullopt, std::nullopt},
      {"below both earlier values: the latest is named", 64, at(700, 4600), all, 32, std::nullopt},
      {"host below the latest", 64, at(1100, 4400), all, std::nullopt, 32},
      // Values need not come in order: 8 lies below 16, so a larger median than 16's is out of order.
      {"a smaller value measured later", 8, at(1200, 3000), first, 16, std::nullopt},
      {"a smaller value with smaller medians", 8, at(900, 3000), first, std::nullopt, std::nullopt},
      {"out of order with a larger value measured before", 8, at(900, 3000), all, 32, std::nullopt},
  };
  // In the second case 70 us is below both 100 at 16 and 80 at 32, and the later one, 32, is
  // named. In the last, 90 us at 8 fits below 100 at 16 but exceeds 80 at 32, so 32 is named
  // although it is the larger value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SweepRow> rows = SweepRows(c.value, c.summary, c.earlier);
    EXPECT_EQ(rows[0].notMonotonicWith, c.gpu);
    EXPECT_EQ(rows[1].notMonotonicWith, c.host);
  }
  // With 120 us at 8 against 100 us at 16 the conflict runs the other way, so the text says above
  // instead of below.
  EXPECT_NE(SweepTextRow(SweepRows(8, at(1200, 3000), first)[0]).find("not monotonic: median above that at 16"),
            std::string::npos);
}

TEST(Sweep, RowsCarryTheExpectedRunningTimeAtTheVerdictGap) {
  const Summary both = Summarize({TenGenerations(1, "gpu", 1000), TenGenerations(1, "host", 4000)});
  const double inf = std::numeric_limits<double>::infinity();
  // Made-up outcomes at the gaps 0.5 and 0.01; the verdict's is 0.01.
  const auto outcome = [](double gap, double ert) { return TargetOutcome{gap, 1 + gap, 1, 1, ert, 100, 100, ert}; };
  const TargetSummary targets{{1.0, "problem"}, {0.5, 0.01}, 0.01, 10,
                              {{"gpu", {outcome(0.5, 1.0), outcome(0.01, 3.0)}, 1.0, ""},
                               {"host", {outcome(0.5, 2.0), outcome(0.01, inf)}, 1.0, ""}},
                              std::nullopt, false};
  const std::vector<SweepRow> rows = SweepRows(64, both, {}, &targets);
  ASSERT_EQ(rows.size(), 2u);
  // The GPU has 1.0 at the gap 0.5 and 3.0 at 0.01; getting 3.0 shows that the outcome is picked
  // by the verdict's gap and not by position.
  EXPECT_EQ(rows[0].ertMilliseconds, 3.0);
  EXPECT_EQ(rows[0].ertGap, 0.01);
  const std::string header = SweepCsvHeader({"population", {64}});
  EXPECT_EQ(CsvTable(header + SweepCsvRow(rows[0])).At(0, "ert_ms"), "3");
  EXPECT_EQ(CsvTable(header + SweepCsvRow(rows[1])).At(0, "ert_ms"), "inf") << "no host run reached it";
  EXPECT_EQ(CsvTable(header + SweepCsvRow(rows[1])).At(0, "ert_gap"), "0.01");
  const std::vector<SweepRow> without = SweepRows(64, both);
  EXPECT_FALSE(without[0].ertMilliseconds) << "no reference optimum, no targets";
  // An empty cell means that there were no targets, while inf means that there was one and no run
  // reached it.
  EXPECT_EQ(CsvTable(header + SweepCsvRow(without[0])).At(0, "ert_ms"), "");
  Options o;
  o.sweep = SweepAxis{"population", {64}};
  const nlohmann::json doc = nlohmann::json::parse(SweepJson(o, DescribeRun("", 0, 5, std::nullopt), rows));
  EXPECT_EQ(doc["rows"][0]["ert_ms"], 3.0);
  // JSON has no number for infinity, so the host's unreached target becomes null here where the
  // CSV writes inf.
  EXPECT_TRUE(doc["rows"][1]["ert_ms"].is_null());
}

TEST(Sweep, EvenlySpacedPointsKeepTheirConnections) {
  Problem ten = BoxProblem();
  ten.points.clear();
  // The column 100 + i serves as a label that tells which original point ended up at each new
  // index.
  for (int i = 0; i < 10; ++i) ten.points.push_back({double(i), 0, 0, 100 + i, 200});
  ten.connections = {{0, 2}, {2, 3}, {5, 7}, {7, 9}, {9, 0}};
  // Indices k * 10 / 4: 0, 2, 5, 7, renumbered 0 ... 3.
  ten.reference = 3.5;
  const Problem four = EvenlySpacedPoints(ten, 4);
  EXPECT_FALSE(four.reference.has_value()) << "the reference optimum is the whole problem's";
  ASSERT_EQ(four.points.size(), 4u);
  const int kept[] = {0, 2, 5, 7};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(four.points[k].column, 100 + kept[k]);
  // A connection survives only if both ends are kept: 0-2 becomes 0-1 and 5-7 becomes 2-3, while
  // 2-3, 7-9 and 9-0 each lose an end.
  EXPECT_EQ(four.connections, (std::vector<std::array<int, 2>>{{0, 1}, {2, 3}}));
  EXPECT_EQ(four.centerColumn, ten.centerColumn);
  EXPECT_EQ(four.bounds, ten.bounds);
  const Problem all = EvenlySpacedPoints(ten, 10);
  // Asking for all ten points leaves the problem whole, so its reference still applies and is
  // kept.
  EXPECT_EQ(all.reference, 3.5);
  EXPECT_EQ(all.connections, ten.connections);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(all.points[k].column, 100 + k);
}

TEST(Sweep, WithoutBothOptimizersNoRatio) {
  const std::vector<SweepRow> rows = SweepRows(80, Summarize({TenGenerations(1, "host", 4000)}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].hostToGpuRatio.has_value());
  const CsvTable csv(SweepCsvHeader({"population", {80}}) + SweepCsvRow(rows[0]));
  // The missing ratio must still take up a cell, or the columns after it would move left.
  ASSERT_EQ(csv.Row(0).size(), csv.Header().size());
  EXPECT_EQ(csv.At(0, "host_to_gpu_time_ratio"), "") << "no ratio";
  Options o;
  o.sweep = SweepAxis{"population", {80}};
  const nlohmann::json doc = nlohmann::json::parse(SweepJson(o, DescribeRun("", 0, 5, std::nullopt), rows));
  EXPECT_EQ(doc["context"]["host_seed"], 5);
  EXPECT_EQ(doc["settings"]["sweep"]["values"], nlohmann::json::array({80}));
  ASSERT_EQ(doc["rows"].size(), 1u);
  EXPECT_EQ(doc["rows"][0]["population"], 80);
  // 4000 us over ten generations.
  EXPECT_EQ(doc["rows"][0]["us_per_generation"]["median"], 400.0);
  EXPECT_TRUE(doc["rows"][0]["host_to_gpu_time_ratio"].is_null());
}

}  // namespace
