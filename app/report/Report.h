// The report formats of a benchmark's runs: the text format's run fragments
// and summary, CSV rows and the JSON document.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/analysis/Results.h"
#include "app/analysis/Summary.h"
#include "app/common/Options.h"
#include "app/common/RunRecord.h"
#include "app/report/Context.h"

// A run's part of its repetition's text line: the milliseconds and the counter,
// "%f ms\t %d\t" for a GPU run (the host run's part follows on the line) and
// "%f ms %d\n" for a host run.
std::string TextFragment(const std::string& optimizer, const RunResult& result);
std::string CsvHeader();
std::string CsvRow(const RunRecord& run);
std::string TextSummary(const Summary& summary);
// The device of the GPU runs (with why --device auto did not use CUDA, when it
// did not) and their form, one line each; empty without GPU runs.
std::string TextDevice(const Options& options, const RunContext& context);
// Per optimizer, how many runs stopped for each reason, then the runs that a NaN
// spread stopped by name: that stop is not convergence, whatever the counter says.
std::string TextStopReasons(const std::vector<RunRecord>& runs);
// The summary as Google Benchmark's aggregate entries: per optimizer one entry
// for each of median, mean, stddev, cv, min, max and iqr, the run time as
// real_time in milliseconds and the other measures beside it.
nlohmann::ordered_json BenchmarkAggregates(const Summary& summary);
// The settings and context blocks of a JSON document.
nlohmann::ordered_json SettingsJson(const Options& options);
nlohmann::ordered_json ContextJson(const RunContext& context);
// The whole JSON document: settings, the GPU runs' device, every run and the
// summary, with the targets (null without them), the answer and, for a
// multi-view problem file, the joint calibration.
std::string Json(const Options& options, const RunContext& context, const Results& results);
