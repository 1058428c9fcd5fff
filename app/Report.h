// What the program prints about its runs: the report lines of the text format,
// CSV and JSON records, and the summary.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/Context.h"
#include "app/Options.h"
#include "app/Residuals.h"
#include "app/RunLoop.h"
#include "app/Statistics.h"

struct TargetSummary;

struct RunRecord {
  int repetition;  // from 1
  std::string optimizer;  // "gpu" or "host"
  std::string device;  // what ran it
  RunResult result;
  std::vector<double> best;  // the best row: parameters, then its objective value
  std::array<double, 2> center;  // the image centre this optimizer used (the device's is truncated)
  Residuals residuals;  // of the best row, with that centre
  // Objective evaluations: the prepared population's and one per individual and generation.
  long long evaluations;
  std::optional<std::uint32_t> deviceSeed;  // the GPU runs' seed, also when taken from the clock
  std::string deviceMath;  // gpu runs: "platform" or "portable"; empty for host runs
  // Whether the run went on to the cap whatever its spread (--fixed-generations).
  bool fixedGenerations;
};

// Generations performed by the run.
inline int Generations(const RunRecord& r) { return r.result.counter - 1; }
// Fine-clock run time divided by the generations performed; NaN without any.
double MicrosecondsPerGeneration(const RunRecord& r);

// Per optimizer, over its repetitions, on the fine clock.
struct OptimizerSummary {
  std::string optimizer;
  std::string device;
  int repetitions;
  Statistics runMilliseconds, perGenerationMicroseconds, generations, evaluations, best;
};

struct Summary {
  std::vector<OptimizerSummary> optimizers;  // gpu first
  // Median host time per generation / median GPU time per generation; only when both ran.
  std::optional<double> hostToGpuRatio;
  std::optional<std::uint32_t> deviceSeed;  // of the GPU runs
  std::string deviceMath;  // of the gpu runs; empty without any
};

Summary Summarize(const std::vector<RunRecord>& runs);
// Each optimizer's run with the lowest best objective (the first among ties), GPU first.
std::vector<const RunRecord*> BestRuns(const std::vector<RunRecord>& runs);

std::string CsvHeader();
std::string CsvRow(const RunRecord& run);
std::string TextSummary(const Summary& summary);
// Per optimizer, how many runs stopped for each reason, then the runs that a NaN
// spread stopped by name: that stop is not convergence, whatever the counter says.
std::string TextStopReasons(const std::vector<RunRecord>& runs);
// The summary as Google Benchmark's aggregate entries: per optimizer one entry
// for each of median, mean, stddev, cv, min, max and iqr, the run time as
// real_time in milliseconds and the other measures beside it.
nlohmann::ordered_json BenchmarkAggregates(const Summary& summary);
// A CSV field, quoted when it holds a separator or a quote.
std::string CsvField(const std::string& text);
// The settings and context blocks of a JSON document.
nlohmann::ordered_json SettingsJson(const Options& options);
nlohmann::ordered_json ContextJson(const RunContext& context);
// The whole JSON document: settings, the GPU runs' device, every run and the
// summary, with the targets (null without a reference optimum).
std::string Json(const Options& options, const RunContext& context, const std::vector<RunRecord>& runs,
                 const Summary& summary, const TargetSummary* targets = nullptr);
