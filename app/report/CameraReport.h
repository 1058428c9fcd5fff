// The calibrated cameras in the reports: a run's camera as text (the eight
// parameters with their names and units, the camera matrix K, the objective
// and the residuals), its polish, and the benchmark's answer with standard
// errors and conditions in each format.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/common/RunRecord.h"

std::string TextCamera(const RunRecord& run);
// The line that --best adds to a polished run's camera: its polished objective and RMS.
std::string TextPolished(const RunRecord& run);
// The answer (AnswerOf, null for none) with a standard error beside each
// parameter, K with the problem's centre, the objective and the uncertainty,
// then one line per condition (Diagnose) or a line saying there is none.
std::string TextAnswer(const RunRecord* answer, const std::vector<Condition>& conditions);
// One line per condition for standard error: "calibench: warning: <name>: <detail>".
std::string ConditionWarnings(const std::vector<Condition>& conditions);

// The CSV columns of a run's polish, each led by a comma, and a run's values
// (empty for a run that was not polished).
std::string PolishCsvHeader();
std::string PolishCsvFields(const RunRecord& run);

// A run's polished camera, or null; `answer` says whether it lies in another minimum.
nlohmann::ordered_json PolishedJson(const RunRecord& run, const RunRecord* answer);
// The answer with its uncertainty and conditions, or null without one.
nlohmann::ordered_json AnswerJson(const RunRecord* answer, const std::vector<Condition>& conditions);
