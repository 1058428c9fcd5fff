// The targets part of a report: per optimizer and target the success rate, the
// median cost of the successful runs and the expected running time, then the
// verdict, the host / GPU ratio of the expected running times at one target.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/analysis/Results.h"
#include "app/analysis/Targets.h"
#include "app/common/Options.h"
#include "app/common/Output.h"
#include "app/common/RunRecord.h"

// The table of the text summary and the verdict line beside the ratio per generation.
std::string TextTargets(const TargetSummary& targets, std::optional<double> perGenerationRatio);
// The table as CSV: a header, then one row per optimizer and target; an
// infinite running time is "inf", an undefined median empty.
std::string TargetsCsv(const TargetSummary& targets);
// Writes TargetsCsv of the results to the --targets file and closes it; false,
// with one line on standard error, when no run finished, there is no reference
// optimum or the write failed (the file then keeps what it held).
bool WriteTargets(OutputFile& file, const Results& results);
// The "targets" block of the JSON document; an infinite running time is null.
nlohmann::ordered_json TargetsJson(const TargetSummary& targets);
// A run's first hits (Results::firstHits) of the targets at `gaps`: null where it never reached one.
nlohmann::ordered_json FirstHitsJson(const std::vector<std::optional<Sample>>& hits, const std::vector<double>& gaps);
