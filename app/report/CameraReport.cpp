/*
 * Turns finished runs and the benchmark's answer into text, CSV fields and JSON. The functions
 * only read the records passed in and return their result, leaving the output to the caller. The
 * eight parameters keep one order throughout, so names, units, meanings, values and standard
 * errors share an index. A missing polish or answer is an expected case: text says so in a line,
 * CSV leaves its columns empty and JSON gives null.
 */
#include "app/report/CameraReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/analysis/Diagnostics.h"
#include "app/common/Format.h"
#include "calibration/Kalibrace.h"

namespace {

// The three tables are read with one index, so a reordering must touch all of them and also the
// literal indices below: 0 and 1 are the focal lengths, 7 the depth.
const auto& kNames = Kalibrace::kParameterNames;
const char* const kUnits[8] = {"px", "px", "rad", "rad", "rad", "body units", "body units", "body units"};
const char* const kMeanings[8] = {"focal length, columns", "focal length, rows", "rotation about x",
                                  "rotation about y", "rotation about z", "translation x",
                                  "translation y", "translation z (depth)"};

// Enough digits to read the same double back; empty for NaN (no value).
std::string CsvNumber(double v) { return std::isnan(v) ? "" : RoundTrip(v); }

nlohmann::ordered_json Parameters(const std::array<double, 8>& v) {
  // An ordered_json keeps the order of insertion, so the keys appear in parameter order; a plain
  // json object would sort them by name.
  nlohmann::ordered_json parameters;
  for (int k = 0; k < 8; ++k) parameters[kNames[k]] = v[k];
  return parameters;
}

}  // namespace

std::string TextCamera(const RunRecord& r) {
  // One buffer serves all lines, so each must be appended to the text before the next is
  // formatted; snprintf cuts a longer line at the buffer's end.
  char line[256];
  std::snprintf(line, sizeof line, "%s camera, repetition %d:\n", r.optimizer.c_str(), r.repetition);
  std::string text = line;
  for (int k = 0; k < 8; ++k) {
    std::snprintf(line, sizeof line, "  %-5s %16.9g %-10s  %s\n", kNames[k], r.best[k], kUnits[k], kMeanings[k]);
    text += line;
  }
  std::snprintf(line, sizeof line, "  K     [%.9g 0 %.9g; 0 %.9g %.9g; 0 0 1]  (px; the centre this optimizer used)\n",
                r.best[0], r.center[0], r.best[1], r.center[1]);
  text += line;
  // The row has a ninth element after the parameters: index 8 is the objective.
  std::snprintf(line, sizeof line, "  objective %.9g px (square root of the summed squared residuals)\n",
                r.best[8]);
  text += line;
  std::snprintf(line, sizeof line,
                "  RMS reprojection error %.6g px over %d observed point%s, largest residual %.6g px\n",
                r.residuals.rms, r.residuals.observed, r.residuals.observed == 1 ? "" : "s", r.residuals.largest);
  return text + line;
}

std::string TextPolished(const RunRecord& r) {
  if (!r.polished) return "  polished: none (the best row cannot be evaluated)\n";
  char line[256];
  std::snprintf(line, sizeof line,
                "  polished objective %.9g px, RMS %.6g px (least squares on the measured positions)\n",
                r.polished->objective, r.polished->rms);
  return line;
}

std::string TextAnswer(const RunRecord* answer, const std::vector<Condition>& conditions) {
  if (!answer) return "answer: none (no run's best row could be evaluated)\n";
  // A non-null answer must carry both a polish and an uncertainty; neither is tested before it is
  // dereferenced, here or in AnswerJson.
  const Polished& p = *answer->polished;
  const Uncertainty& u = *answer->uncertainty;
  char line[320];
  std::snprintf(line, sizeof line,
                "answer: the %s run of repetition %d polished by least squares on the measured positions "
                "(lowest objective of all runs):\n",
                answer->optimizer.c_str(), answer->repetition);
  std::string text = line;
  for (int k = 0; k < 8; ++k) {
    const std::string error = std::isnan(u.standardErrors[k]) ? "n/a" : Formatted("%.4g", u.standardErrors[k]);
    std::snprintf(line, sizeof line, "  %-5s %16.9g %-10s +- %-10s  %s\n", kNames[k], p.vector[k], kUnits[k],
                  error.c_str(), kMeanings[k]);
    text += line;
  }
  std::snprintf(line, sizeof line, "  K     [%.9g 0 %.9g; 0 %.9g %.9g; 0 0 1]  (px; the problem's centre)\n",
                p.vector[0], p.center[0], p.vector[1], p.center[1]);
  text += line;
  const int observed = answer->residuals.observed;
  std::snprintf(line, sizeof line, "  objective %.9g px, RMS reprojection error %.6g px over %d observed point%s\n",
                p.objective, p.rms, observed, observed == 1 ? "" : "s");
  text += line;
  // Scaling the errors needs more equations than parameters. Four observed points give 8 equations
  // for 8 parameters, which leaves 0 degrees of freedom and leads to the line that says there are
  // no errors.
  if (u.degreesOfFreedom > 0) {
    // The temporary string behind c_str() lives until the end of this whole call, so the pointer
    // is still valid when snprintf reads it.
    std::snprintf(line, sizeof line,
                  "  standard errors: (JtJ)^-1 scaled by SSR / %d degrees of freedom (residual standard deviation "
                  "%.4g px); correlation fx-tz %s\n",
                  u.degreesOfFreedom, std::sqrt(u.residualVariance),
                  std::isnan(u.Correlation(0, 7)) ? "n/a" : Formatted("%.6f", u.Correlation(0, 7)).c_str());
    text += line;
  } else {
    text += "  standard errors: none (" + std::to_string(observed) +
            (observed == 1 ? " observed point leaves" : " observed points leave") +
            " no residual degrees of freedom)\n";
  }
  if (conditions.empty()) text += "  conditions: none\n";
  for (const Condition& c : conditions) text += "  " + c.name + ": " + c.detail + "\n";
  return text;
}

std::string ConditionWarnings(const std::vector<Condition>& conditions) {
  // No conditions give an empty string, so the result can be printed without a test.
  std::string text;
  for (const Condition& c : conditions) text += "calibench: warning: " + c.name + ": " + c.detail + "\n";
  return text;
}

std::string PolishCsvHeader() {
  // With eight names this makes 2 + 8 + 8 + 2 = 20 columns. PolishCsvFields must give its values
  // in exactly this order.
  std::string header = ",polished_objective,polished_rms_error";
  for (const char* name : kNames) header += std::string(",polished_") + name;
  for (const char* name : kNames) header += std::string(",se_") + name;
  return header + ",correlation_fx_tz,conditions";
}

std::string PolishCsvFields(const RunRecord& r) {
  if (!r.polished || !r.uncertainty) {
    const std::string header = PolishCsvHeader();
    // Counting the header's commas keeps a row without a polish aligned with whatever columns the
    // header has: 20 commas stand for 20 empty fields. This relies on no column name containing a
    // comma.
    return std::string(std::count(header.begin(), header.end(), ','), ',');
  }
  std::string fields = "," + CsvNumber(r.polished->objective) + "," + CsvNumber(r.polished->rms);
  for (double v : r.polished->vector) fields += "," + CsvNumber(v);
  for (double v : r.uncertainty->standardErrors) fields += "," + CsvNumber(v);
  return fields + "," + CsvNumber(r.uncertainty->Correlation(0, 7)) + "," + CsvField(ConditionNames(r.conditions));
}

nlohmann::ordered_json PolishedJson(const RunRecord& r, const RunRecord* answer) {
  if (!r.polished) return nullptr;
  // Without an answer there is nothing to compare with: the && gives false before the null pointer
  // would be dereferenced.
  return {{"objective", r.polished->objective},
          {"rms_error", r.polished->rms},
          {"best", Parameters(r.polished->vector)},
          {"iterations", r.polished->iterations},
          {"converged", r.polished->converged},
          {"other_minimum", answer && InOtherMinimum(r, *answer)}};
}

nlohmann::ordered_json AnswerJson(const RunRecord* answer, const std::vector<Condition>& conditions) {
  if (!answer) return nullptr;
  const Uncertainty& u = *answer->uncertainty;
  // Made an array explicitly, because a default json value is null and an empty list of conditions
  // should read as [].
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Condition& c : conditions) list.push_back({{"name", c.name}, {"detail", c.detail}});
  return {{"optimizer", answer->optimizer},
          {"repetition", answer->repetition},
          {"objective", answer->polished->objective},
          {"rms_error", answer->polished->rms},
          {"observed_points", answer->residuals.observed},
          {"best", Parameters(answer->polished->vector)},
          {"standard_errors", Parameters(u.standardErrors)},  // NaN (none) is written as null
          {"correlation_fx_tz", u.Correlation(0, 7)},
          {"rank", u.rank},
          {"degrees_of_freedom", u.degreesOfFreedom},
          {"residual_variance", u.residualVariance},
          {"conditions", list}};
}
