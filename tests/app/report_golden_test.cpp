// Each report format of one seeded run, and of a sweep, byte for byte against
// the files in golden/, recorded from the program: a host run and a GPU run
// with the device seed and the portable math give the same results on every
// machine. What the clock or the machine decides (times, their ratios, the
// context's processor and build) is masked before they are compared.
//
// The seeded runs reach no target and name no condition, so the reporters also
// format, in this process, a fixed set of records made to reach every branch:
// targets reached and missed, first hits, every named condition, the answer,
// a run stopped by a NaN spread and the unequal stopping rule.
//
// A change that means to alter a report records the files again: run this test
// with CALIBENCH_RECORD_GOLDEN=1 in the environment, then read the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/analysis/Results.h"
#include "app/report/Reporter.h"
#include "app/report/TargetReport.h"
#include "tests/support/Csv.h"
#include "tests/support/Program.h"

namespace {

const std::string kSeededRun =
    "--device simulated --workers 2 --device-math portable --device-seed 5 --host-seed 7 --repetitions 2 "
    "--warmup 1 --generations 100 --population 24 ";
const char kMasked[] = "<masked>";

std::string GoldenPath(const std::string& name) {
  return std::string(CALIBENCH_SOURCE_DIR) + "/tests/app/golden/" + name;
}

// The run lines' milliseconds, and every number of the summary lines of times
// (with a time's noise flag), of the verdict and of the targets' milliseconds.
std::string MaskText(const std::string& text) {
  static const std::regex milliseconds(R"(\d+\.\d{6} ms)");
  static const std::regex number(R"(\d+\.\d+)");
  static const std::regex noise("  noisy: .*");
  // A target's row: [optimizer] gap target reached, then median ms, median evaluations, ERT ms, ERT evaluations.
  static const std::regex target(R"(^(\S*\s+\S+\s+\S+\s+\d+/\d+\s+)\S+(\s+\S+\s+)\S+(\s+\S+)$)");
  std::string masked;
  for (std::string line : Lines(text)) {
    const bool times = line.find("run time ") != std::string::npos ||
                       line.find("time per generation") != std::string::npos || line.rfind("verdict: ", 0) == 0;
    line = std::regex_replace(line, noise, "");
    line = std::regex_replace(line, target, std::string("$1") + kMasked + "$2" + kMasked + "$3");
    masked += std::regex_replace(times ? std::regex_replace(line, number, kMasked) : line, milliseconds,
                                 std::string(kMasked) + " ms") +
              "\n";
  }
  return masked;
}

std::string MaskCsv(const std::string& text) {
  CsvTable table(text);
  for (std::size_t r = 0; r < table.Rows(); ++r)
    for (const char* column : {"milliseconds", "elapsed_us"}) table.At(r, column) = kMasked;
  return table.Text();
}

// The context keys that describe the build and the machine.
const char* const kMachineContext[] = {"version",        "build_type",    "cuda_backend", "processor", "hardware_threads",
                                       "host_objective", "portable_trig", "started_utc"};

std::string MaskJson(const std::string& text) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
  for (const char* key : kMachineContext) doc["context"][key] = kMasked;
  for (auto& run : doc["runs"])
    for (const char* key : {"milliseconds", "elapsed_us"}) run[key] = kMasked;
  for (auto& entry : doc["benchmarks"])
    for (const char* key : {"real_time", "time_per_generation_us"}) entry[key] = kMasked;
  doc["host_to_gpu_time_ratio"] = kMasked;
  for (auto& run : doc["runs"])
    for (auto& hit : run["first_hits"])
      if (!hit.is_null()) hit["elapsed_ms"] = kMasked;
  for (auto& optimizer : doc["targets"]["optimizers"])
    for (auto& target : optimizer["targets"])
      for (const char* key : {"median_ms", "ert_ms"}) target[key] = kMasked;
  doc["targets"]["host_to_gpu_ert_ratio"] = kMasked;
  for (auto& time : doc["noise"]["time_per_generation"])
    for (const char* key : {"cv", "iqr_share", "noisy"}) time[key] = kMasked;
  return doc.dump(2) + "\n";
}

// Every number with a fraction in a sweep's rows, each a time or a ratio of
// times, and the padding before it, which its width decides; the flags the
// times decide (noise, order) after them.
std::string MaskSweepText(const std::string& text) {
  static const std::regex number(R"( +(\[?)\d+\.\d+)");
  static const std::regex flags(R"(  (noisy|not monotonic): .*)");
  std::string masked;
  for (std::string line : Lines(text)) {
    line = std::regex_replace(line, flags, "");
    masked += (masked.empty() ? line : std::regex_replace(line, number, std::string(" $1") + kMasked)) + "\n";
  }
  return masked;
}

std::string MaskSweepCsv(const std::string& text) {
  CsvTable table(text);
  for (std::size_t r = 0; r < table.Rows(); ++r)
    for (const std::string& column : table.Header())
      if (column.rfind("us_per_generation_", 0) == 0 || column == "host_to_gpu_time_ratio" || column == "noisy" ||
          column == "not_monotonic")
        table.At(r, column) = kMasked;
  // A running time is the clock's unless no run reached the target.
  for (std::size_t r = 0; r < table.Rows(); ++r)
    if (table.At(r, "ert_ms") != "" && table.At(r, "ert_ms") != "inf") table.At(r, "ert_ms") = kMasked;
  return table.Text();
}

std::string MaskSweepJson(const std::string& text) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
  for (const char* key : kMachineContext) doc["context"][key] = kMasked;
  for (auto& row : doc["rows"])
    for (const char* key : {"us_per_generation", "host_to_gpu_time_ratio", "noisy", "not_monotonic"}) row[key] = kMasked;
  for (auto& row : doc["rows"])
    if (!row["ert_ms"].is_null()) row["ert_ms"] = kMasked;
  return doc.dump(2) + "\n";
}

TEST(ReportGolden, EachFormatOfASeededRunAsRecorded) {
  struct Case {
    const char* args;
    const char* golden;
    std::string (*mask)(const std::string&);
  };
  const Case cases[] = {
      {"--best", "text_best.txt", MaskText},
      {"--summary --best", "text_summary_best.txt", MaskText},
      {"--format csv", "runs.csv", MaskCsv},
      {"--format json", "runs.json", MaskJson},
      {"--sweep points=8,4", "sweep.txt", MaskSweepText},
      {"--sweep points=8,4 --format csv", "sweep.csv", MaskSweepCsv},
      {"--sweep points=8,4 --format json", "sweep.json", MaskSweepJson},
  };
  const bool record = std::getenv("CALIBENCH_RECORD_GOLDEN") != nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = RunProgram(kSeededRun + c.args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    if (record) std::ofstream(GoldenPath(c.golden), std::ios::binary) << c.mask(o.out);
    const std::string golden = ReadFile(GoldenPath(c.golden));
    ASSERT_FALSE(golden.empty()) << c.golden;
    EXPECT_EQ(c.mask(o.out), golden);
  }
}

// A run whose best objective fell at the given spread computations (every 10
// generations, 100 evaluations and 1 ms apart), polished to `polished`.
RunRecord Fixed(int repetition, const char* optimizer, const std::vector<double>& falls, double polished,
                StopReason stop = StopReason::Spread) {
  RunRecord r{repetition, optimizer, optimizer == std::string("gpu") ? "simulated (2 workers)" : "host",
              {}, {}, {320, 240}, {12, 0.25 * repetition, 0.5 * repetition}, 0, std::nullopt, "", false};
  const int generations = 10 * static_cast<int>(falls.size()) + 10;
  r.result.counter = generations + 1;
  r.result.milliseconds = 2.0 * repetition + (optimizer == std::string("gpu") ? 0 : 5);
  r.result.elapsed = std::chrono::microseconds(static_cast<long long>(r.result.milliseconds * 1000 + 250));
  r.result.stop = stop;
  for (std::size_t k = 0; k < falls.size(); ++k)
    r.result.samples.push_back({10 * static_cast<int>(k + 1), 100 * static_cast<long long>(k + 2),
                                std::chrono::milliseconds(k + 1), falls[k]});
  r.evaluations = 100LL * (generations / 10 + 1);
  r.best = {800.0 + repetition, 780, 0.35, -0.45, 0.12, 0.4, -0.6, 24, falls.empty() ? 9.0 : falls.back()};
  if (r.optimizer == "gpu") {
    r.deviceSeed = 5;
    r.deviceMath = "portable";
  }
  Polished p{{800.5, 780.25, 0.35, -0.45, 0.12, 0.4, -0.6, 24}, {320, 240}, polished, polished / std::sqrt(12.0), 7,
             true, ""};
  Uncertainty u{8, 16, 0.0625, {}, {}, {2.0, 2.5, 0.01, 0.02, 0.005, 0.1, 0.2, 0.5}};
  for (int j = 0; j < 8; ++j) {
    u.determined[j] = true;
    u.covariance[j][j] = u.standardErrors[j] * u.standardErrors[j];
  }
  u.covariance[0][7] = u.covariance[7][0] = 0.9995 * u.standardErrors[0] * u.standardErrors[7];
  r.polished = p;
  r.uncertainty = u;
  r.score = r.best.back();
  r.commonMinimum = polished;
  if (r.optimizer == "gpu") r.ownObjective = "single precision";
  return r;
}

// Two repetitions of both optimizers against the reference optimum 1: the
// host run of repetition 1 is the answer and names the camera's conditions,
// the GPU run of repetition 2 ends in another minimum after a NaN spread.
std::vector<RunRecord> FixedRecords() {
  std::vector<RunRecord> runs = {Fixed(1, "gpu", {3.0, 1.2, 1.005}, 1.02), Fixed(1, "host", {1.4, 1.00005}, 1.0),
                                 Fixed(2, "gpu", {5.0}, 4.5, StopReason::NotANumber),
                                 Fixed(2, "host", {1.3, 1.3, 1.008}, 1.0)};
  runs[1].conditions = {{"under-determined", "rank 7 of 8: alfa and gama move together"},
                        {"ill-conditioned", "fx and tz correlate at 0.9995"},
                        {"at bound", "tz 24 at its upper bound 24"},
                        {"not converged", "the least-squares polish stopped after 7 iterations"},
                        {"misfit", "the residuals are systematic"}};
  return runs;
}

RunContext FixedContext() {
  return {"1.0.0", "Release", false, "simulated (2 workers)", "", "a processor", 2, "scalar", "scalar",
          "2026-01-01T00:00:00Z", 7, 5};
}

TEST(ReportGolden, EveryBranchOfAFixedRecordSetAsRecorded) {
  Options o;
  o.repetitions = 2;
  o.summary = true;
  o.best = true;
  o.targetGaps = {0.5, 0.01, 1e-4};
  o.deviceSeed = 5;
  o.hostSeed = 7;
  o.deviceMath = DeviceMath::Portable;
  o.run.spreadThreshold = 0;  // below what a host run's spread reaches: the unequal stopping rule
  const bool record = std::getenv("CALIBENCH_RECORD_GOLDEN") != nullptr;
  for (const Format format : {Format::Text, Format::Csv, Format::Json}) {
    o.format = format;
    const std::vector<RunRecord> runs = FixedRecords();
    const Results results = Analyze(o, 1.0, runs);
    ASSERT_TRUE(results.targets.has_value());
    ASSERT_EQ(results.Answer(), &results.runs[1]);
    std::ostringstream out;
    const std::unique_ptr<Reporter> reporter = MakeReporter(o, FixedContext(), out);
    reporter->Begin();
    for (std::size_t k = 0; k < runs.size(); ++k) {
      reporter->RunEnded(runs[k]);
      if (k % 2 == 1) reporter->RepetitionEnded();
    }
    reporter->End(results);
    const char* golden = format == Format::Text ? "branches.txt" : format == Format::Csv ? "branches.csv" : "branches.json";
    SCOPED_TRACE(golden);
    if (record) std::ofstream(GoldenPath(golden), std::ios::binary) << out.str();
    EXPECT_EQ(out.str(), ReadFile(GoldenPath(golden)));
    if (format != Format::Csv) continue;
    if (record) std::ofstream(GoldenPath("branches_targets.csv"), std::ios::binary) << TargetsCsv(*results.targets);
    EXPECT_EQ(TargetsCsv(*results.targets), ReadFile(GoldenPath("branches_targets.csv")));
  }
}

}  // namespace
