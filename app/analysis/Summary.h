// app/analysis: what the run records mean: statistics, targets, noise, conditions and the answer.
//
// The summary of a benchmark's runs: per optimizer, the statistics of each
// measure over its repetitions, and the host / GPU ratio of the times per generation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/analysis/Statistics.h"
#include "app/common/RunRecord.h"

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
