/*
 * Turns finished runs and their summary into the three report formats: text pieces, CSV lines and
 * one JSON document. The functions return strings or JSON values and write to no stream, so the
 * caller decides when output appears. CSV and JSON read a run's best vector the same way: the
 * parameter values first, in the order of the parameter names, and the objective as the last
 * element. The text pieces are separate functions that the text reporter joins, while the JSON
 * document is put together in one place from the context, settings, run and summary blocks.
 * Optimizers are told apart by their names, and "lsq" gets its own labels and stop reasons.
 */
#include "app/report/JointReport.h"
#include "app/report/Report.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/analysis/Diagnostics.h"
#include "app/analysis/Noise.h"
#include "app/common/Format.h"
#include "app/report/CameraReport.h"
#include "app/report/TargetReport.h"
#include "calibration/Kalibrace.h"

namespace {

// The position of a name here is the index of its value in a run's best vector; the CSV header and
// the JSON parameters both rely on that.
const auto& kParameterNames = Kalibrace::kParameterNames;

// How the run was stopped: by its spread or the cap, or by the cap alone.
const char* Mode(const RunRecord& r) { return r.fixedGenerations ? "fixed" : "threshold"; }

// The value, or null without one.
template <class T>
nlohmann::ordered_json Nullable(const std::optional<T>& v) {
  // Whether a value is present decides, not the value itself: a seed of 0 comes out as 0, not
  // null. Both arms are spelled as JSON values because the conditional needs one common type.
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

// The text, or null when it is empty.
nlohmann::ordered_json Nullable(const std::string& s) {
  return s.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s);
}

// The dispersion of each optimizer's time per generation, and whether the runs stopped by the same test.
nlohmann::ordered_json NoiseJson(const Summary& summary, const std::optional<std::string>& unequal) {
  // An explicit array, so that a summary with nothing but lsq, or with no optimizers, gives [] and
  // not null.
  nlohmann::ordered_json times = nlohmann::ordered_json::array();
  for (const OptimizerSummary& o : summary.optimizers) {
    if (o.optimizer == "lsq") continue;  // its time per start is not noise (TextSummary)
    const Dispersion d = DispersionOf(o.perGenerationMicroseconds);
    times.push_back({{"optimizer", o.optimizer}, {"cv", d.cv}, {"iqr_share", d.iqrShare}, {"noisy", d.Noisy()}});
  }
  return {{"share_limit", kNoisyShare}, {"time_per_generation", times}, {"unequal_stopping", Nullable(unequal)}};
}

// The value of --optimizers: both, gpu or host as before; with lsq, the list.
std::string OptimizersName(const Options& o) {
  // "host" is the fallback here: runHost is not looked at once runGpu is false.
  if (!o.runLsq) return o.runGpu && o.runHost ? "both" : o.runGpu ? "gpu" : "host";
  // With all three on, this gives "gpu,host,lsq"; with the GPU off, "host,lsq".
  return std::string(o.runGpu ? "gpu," : "") + (o.runHost ? "host," : "") + "lsq";
}

}  // namespace

// Any name but "gpu" gets the form with a line end, lsq included. The text reporter changes the
// host's line end to a tab when an lsq fragment follows.
std::string TextFragment(const std::string& optimizer, const RunResult& result) {
  const char* format = optimizer == "gpu" ? "%f ms\t %d\t" : "%f ms %d\n";
  // "%f" writes the largest double with 309 digits before the point and 6 after it, so 400 bytes
  // hold the longest fragment.
  char text[400];
  std::snprintf(text, sizeof text, format, result.milliseconds, result.counter);
  return text;
}

// The columns must stay in step with CsvRow, which writes its fields in this order with no names
// to check against. The objective comes before the parameters here, although it is last in the
// best vector.
std::string CsvHeader() {
  std::string header = "repetition,optimizer,device,milliseconds,elapsed_us,counter,best_objective";
  for (const char* name : kParameterNames) header += std::string(",") + name;
  return header + ",rms_error,max_residual,evaluations,generations,stop_reason,device_math,device_seed,mode" +
         PolishCsvHeader() + "\n";
}

// One line for one run, in CsvHeader's column order. The run's best vector must not be empty,
// since its last element is read as the objective. With best = {a, b, objective}, the row has the
// objective first, then a and b.
std::string CsvRow(const RunRecord& r) {
  std::string row = std::to_string(r.repetition) + "," + r.optimizer + "," + CsvField(r.device) + "," +
                    Formatted("%f", r.result.milliseconds) + "," + Formatted("%.3f", Microseconds(r.result)) + "," +
                    std::to_string(r.result.counter) + "," + RoundTrip(r.best.back());
  // Stops before the last element, which is already written as best_objective.
  for (std::size_t k = 0; k + 1 < r.best.size(); ++k) row += "," + RoundTrip(r.best[k]);
  // Without a device seed the field is left empty but its comma stays, so the later columns do not
  // shift.
  row += "," + RoundTrip(r.residuals.rms) + "," + RoundTrip(r.residuals.largest) + "," + std::to_string(r.evaluations) +
         "," + std::to_string(Generations(r)) + "," + StopReasonName(r.result.stop) + "," + r.deviceMath + "," +
         (r.deviceSeed ? std::to_string(*r.deviceSeed) : "") + "," + Mode(r) + PolishCsvFields(r);
  return row + "\n";
}

std::string TextSummary(const Summary& summary) {
  std::string text = "summary, fine clock: median [min, max] IQR interquartile range\n";
  // Adds one row: the median with its unit, then min, max and IQR without it. The number format is
  // pasted into the row's format four times, so "%.3f" gives "%-6s%-20s%.3f%s [%.3f, %.3f] IQR
  // %.3f". It must therefore take exactly one double.
  const auto measure = [&text](const char* head, const char* name, const Statistics& s, const char* format,
                               const char* unit, const std::string& note = "") {
    // snprintf cuts a row at 255 characters; the note is added outside this buffer, so it is never
    // cut.
    char line[256];
    const std::string f = std::string("%-6s%-20s") + format + "%s [" + format + ", " + format + "] IQR " + format;
    std::snprintf(line, sizeof line, f.c_str(), head, name, s.median, unit, s.min, s.max, s.Iqr());
    text += line + (note.empty() ? "" : "  " + note) + "\n";
  };
  for (const OptimizerSummary& o : summary.optimizers) {
    // An lsq run's steps are its starts, and Ceres counts its evaluations.
    const bool lsq = o.optimizer == "lsq";
    // The optimizer's name heads its first row only; the rows below pass an empty head, which the
    // padding to 6 columns keeps aligned.
    measure(o.optimizer.c_str(), "run time", o.runMilliseconds, "%.3f", " ms");
    // A start's time is the solve's, which varies with its iterations: not noise.
    measure("", lsq ? "time per start" : "time per generation", o.perGenerationMicroseconds, "%.3f", " us",
            lsq ? "" : NoiseNote(o.perGenerationMicroseconds));
    measure("", lsq ? "starts" : "generations", o.generations, "%.0f", "");
    measure("", lsq ? "Ceres evaluations" : "evaluations", o.evaluations, "%.0f", "");
    measure("", "best objective", o.best, "%.6g", "");
  }
  // The text calls entry 1 the host and entry 0 the GPU, so the summary must hold them in that
  // order whenever the ratio is set.
  if (summary.hostToGpuRatio) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "time ratio host / gpu (medians of the time per generation): %.3f us / %.3f us = %.3f (above 1: "
                  "the GPU is faster)\n",
                  summary.optimizers[1].perGenerationMicroseconds.median,
                  summary.optimizers[0].perGenerationMicroseconds.median, *summary.hostToGpuRatio);
    text += line;
  }
  if (summary.deviceSeed) text += "device seed: " + std::to_string(*summary.deviceSeed) + "\n";
  if (!summary.deviceMath.empty()) text += "gpu device math: " + summary.deviceMath + "\n";
  return text;
}

// The line on the exact objective does not depend on the GPU: a host run with that objective still
// gets it, and the device and form lines are left out.
std::string TextDevice(const Options& options, const RunContext& context) {
  std::string text = options.objective == ObjectiveMode::Exact
                         ? "objective: exact (the positions as written, the centre as given, double precision)\n"
                         : "";
  if (!options.runGpu) return text;
  text += "gpu device: " + context.device;
  if (!context.deviceFallback.empty()) text += "; no usable CUDA device: " + context.deviceFallback;
  return text + "\ngpu form: " + GpuFormName(options.gpuForm) + "\n";
}

// Walks the known optimizer names, not the runs, so the order of the text does not depend on which
// run came first. Names without runs are skipped; with no runs at all the result is a bare line
// end.
std::string TextStopReasons(const std::vector<RunRecord>& runs) {
  std::string counts, nan;
  for (const char* name : kOptimizerNames) {
    const auto ran = [&](const RunRecord& r) { return r.optimizer == name; };
    if (std::none_of(runs.begin(), runs.end(), ran)) continue;
    counts += std::string(counts.empty() ? "stop reasons: " : "; ") + name;
    // Wrapped in a string so that the characters are compared and not two pointers.
    const bool lsq = name == std::string("lsq");
    bool first = true;
    // The reasons listed are the ones counted, and a count of 0 is printed too. A new stop reason
    // must be added here or its runs go missing from the line.
    for (const StopReason reason : lsq ? std::vector<StopReason>{StopReason::Target, StopReason::Repeated, StopReason::Cap}
                                       : std::vector<StopReason>{StopReason::Spread, StopReason::Cap,
                                                                 StopReason::NotANumber}) {
      const auto n = std::count_if(runs.begin(), runs.end(),
                                   [&](const RunRecord& r) { return ran(r) && r.result.stop == reason; });
      counts += std::string(first ? " " : ", ") + StopReasonName(reason) + " " + std::to_string(n);
      first = false;
    }
    // Collects the runs by name across the optimizers, as in "gpu repetition 2, host repetition
    // 5", for the line after the counts.
    for (const RunRecord& r : runs)
      if (ran(r) && r.result.stop == StopReason::NotANumber)
        nan += std::string(nan.empty() ? "" : ", ") + name + " repetition " + std::to_string(r.repetition);
  }
  std::string text = counts + "\n";
  if (!nan.empty()) text += "not converged, stopped by a NaN spread: " + nan + "\n";
  return text;
}

nlohmann::ordered_json BenchmarkAggregates(const Summary& summary) {
  struct Aggregate {
    const char* name;
    double (*of)(const Statistics&);
  };
  // Lambdas without captures convert to plain function pointers, so one table can be applied to
  // every measure of an optimizer below.
  static const Aggregate kAggregates[] = {
      {"median", [](const Statistics& s) { return s.median; }}, {"mean", [](const Statistics& s) { return s.mean; }},
      {"stddev", [](const Statistics& s) { return s.stddev; }}, {"cv", [](const Statistics& s) { return s.cv; }},
      {"min", [](const Statistics& s) { return s.min; }},       {"max", [](const Statistics& s) { return s.max; }},
      {"iqr", [](const Statistics& s) { return s.Iqr(); }}};
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const OptimizerSummary& o : summary.optimizers)
    for (const Aggregate& a : kAggregates) {
      // The name joins optimizer and aggregate, as in "gpu_median". The cv entry is marked as a
      // percentage because its real_time is no duration, although time_unit stays "ms".
      entries.push_back({{"name", o.optimizer + "_" + a.name},
                         {"run_name", o.optimizer},
                         {"run_type", "aggregate"},
                         {"repetitions", o.repetitions},
                         {"aggregate_name", a.name},
                         {"aggregate_unit", a.name == std::string("cv") ? "percentage" : "time"},
                         {"device", o.device},
                         {"real_time", a.of(o.runMilliseconds)},
                         {"time_unit", "ms"},
                         {"time_per_generation_us", a.of(o.perGenerationMicroseconds)},
                         {"generations", a.of(o.generations)},
                         {"evaluations", a.of(o.evaluations)},
                         {"best_objective", a.of(o.best)}});
    }
  return entries;
}

nlohmann::ordered_json ContextJson(const RunContext& c) {
  return {
      {"version", c.version},
      {"build_type", c.buildType},
      {"cuda_backend", c.cudaBackend},
      {"device", Nullable(c.device)},
      {"device_fallback", Nullable(c.deviceFallback)},
      {"processor", c.processor},
      {"hardware_threads", c.hardwareThreads},
      {"host_objective", c.hostObjective},
      {"portable_trig", c.portableTrig},
      {"started_utc", c.startedUtc},
      {"host_seed", c.hostSeed},
      {"device_seed", Nullable(c.deviceSeed)},
  };
}

// The seeds here are the options, null when not given, while ContextJson reports those of the run
// context. The device math, arithmetic and form are null without GPU runs, so that a default is
// not taken for a setting in use.
nlohmann::ordered_json SettingsJson(const Options& o) {
  return {
      {"repetitions", o.repetitions},
      {"population", o.population},
      {"f", o.run.F},
      {"cr", o.run.CR},
      {"generation_cap", o.run.generationCap},
      {"spread_threshold", o.run.spreadThreshold},
      {"spread_period", o.run.spreadPeriod},
      {"fixed_generations", o.run.fixedGenerations},
      {"warmup", o.warmup},
      {"optimizers", OptimizersName(o)},
      {"host_seed", Nullable(o.hostSeed)},
      {"device_seed", Nullable(o.deviceSeed)},
      {"problem", Nullable(o.problemFile)},
      {"device_math", o.runGpu ? nlohmann::ordered_json(DeviceMathName(o.deviceMath)) : nlohmann::ordered_json()},
      {"device_arithmetic",
       o.runGpu ? nlohmann::ordered_json(DeviceMathArithmetic(o.deviceMath)) : nlohmann::ordered_json()},
      {"gpu_form", o.runGpu ? nlohmann::ordered_json(GpuFormName(o.gpuForm)) : nlohmann::ordered_json()},
      {"objective", ObjectiveModeName(o.objective)},
      {"sweep", o.sweep ? nlohmann::ordered_json{{"parameter", o.sweep->parameter}, {"values", o.sweep->values}}
                        : nlohmann::ordered_json()},
      {"target_gaps", o.targetGaps},
  };
}

std::string Json(const Options& o, const RunContext& c, const Results& results) {
  const RunRecord* answer = results.Answer();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // Goes by index because the first hits are kept in a list parallel to the runs; with targets, it
  // needs an entry for each run.
  for (std::size_t i = 0; i < results.runs.size(); ++i) {
    const RunRecord& r = results.runs[i];
    nlohmann::ordered_json parameters;
    for (std::size_t k = 0; k + 1 < r.best.size(); ++k) parameters[kParameterNames[k]] = r.best[k];
    list.push_back({{"repetition", r.repetition},
                    {"optimizer", r.optimizer},
                    {"device", r.device},
                    {"milliseconds", r.result.milliseconds},
                    {"elapsed_us", Microseconds(r.result)},
                    {"counter", r.result.counter},
                    {"mode", Mode(r)},
                    {"best_objective", r.best.back()},
                    {"common_objective", r.score},
                    {"best", parameters},
                    {"rms_error", r.residuals.rms},
                    {"max_residual", r.residuals.largest},
                    {"observed_points", r.residuals.observed},
                    {"evaluations", r.evaluations},
                    {"generations", Generations(r)},
                    {"stop_reason", StopReasonName(r.result.stop)},
                    {"device_seed", Nullable(r.deviceSeed)},
                    {"polished", PolishedJson(r, answer)}});
    // Added to the entry just pushed; without targets the key is absent from the run, whereas the
    // document's "targets" is null.
    if (results.targets) list.back()["first_hits"] = FirstHitsJson(results.firstHits[i], results.targets->gaps);
  }
  nlohmann::ordered_json doc = {
      {"context", ContextJson(c)},
      {"settings", SettingsJson(o)},
      {"gpu_device", Nullable(c.device)},
      {"runs", list},
      {"answer", AnswerJson(answer, results.conditions)}};
  // The keys keep the order in which they are added, so this one lands between "answer" and
  // "benchmarks". It is left out, not null, without a joint calibration.
  if (results.joint) doc["joint_calibration"] = JointJson(*results.joint);
  doc["benchmarks"] = BenchmarkAggregates(results.summary);
  doc["host_to_gpu_time_ratio"] = Nullable(results.summary.hostToGpuRatio);
  doc["targets"] = results.targets ? TargetsJson(*results.targets) : nlohmann::ordered_json();
  doc["noise"] = NoiseJson(results.summary, results.unequalStopping);
  // Indented by two spaces. The library writes NaN and infinite numbers as null, so a run whose
  // objective is NaN still leaves a valid document.
  return doc.dump(2) + "\n";
}
