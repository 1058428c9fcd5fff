// What the program prints about its runs: the report lines of the text format,
// CSV and JSON records, and the summary.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/Options.h"
#include "app/RunLoop.h"

// Names of the calibration's parameters, in row order.
inline constexpr const char* kParameterNames[] = {"fx", "fy", "alfa", "beta", "gama", "tx", "ty", "tz"};

struct RunRecord {
  int repetition;  // from 1
  std::string optimizer;  // "gpu" or "host"
  std::string device;  // what ran it
  RunResult result;
  std::vector<double> best;  // the best row: parameters, then its objective value
  std::string deviceMath;  // gpu runs: "platform" or "portable"; empty for host runs
};

struct Spread {
  double median, min, max;
};

struct OptimizerSummary {
  std::string optimizer;
  Spread milliseconds, counter, best;
};

struct Summary {
  std::vector<OptimizerSummary> optimizers;
  // Median over the repetitions of host time / GPU time (fine clock); only when both ran.
  std::optional<double> hostToGpuRatio;
  std::string deviceMath;  // of the gpu runs; empty without any
};

Summary Summarize(const std::vector<RunRecord>& runs);

std::string CsvHeader();
std::string CsvRow(const RunRecord& run);
std::string TextSummary(const Summary& summary);
// The whole JSON document: settings, the GPU runs' device, every run and the summary.
std::string Json(const Options& options, const std::string& gpuDevice,
                 const std::vector<RunRecord>& runs, const Summary& summary);
