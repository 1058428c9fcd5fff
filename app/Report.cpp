/*
 * Condenses run records into a summary and writes records and summary as CSV, text or JSON.
 * Summarize groups the runs by optimizer name, GPU first, and its result feeds TextSummary and
 * Json; CsvRow works from a single record. A record's best row holds the parameters followed by
 * the objective, so back() reads the objective and the loops over parameters stop one short of the
 * end.
 */
#include "app/Report.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "calibration/Kalibrace.h"

namespace {

const auto& kParameterNames = Kalibrace::kParameterNames;

// Takes a copy because sorting would reorder the caller's values. With an even count it averages
// the middle two: 1, 2, 4, 9 gives 3. The list must not be empty, or the index n / 2 - 1 would
// wrap around.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Spread SpreadOf(const std::vector<double>& v) {
  // min_element and max_element are dereferenced unchecked, so this too needs at least one value.
  return {Median(v), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

// The count is in nanoseconds; dividing by a double keeps the fraction, so 1234 ns gives 1.234.
double Microseconds(const RunResult& r) { return r.elapsed.count() / 1000.0; }

std::string Formatted(const char* format, double v) {
  // Large enough for %f of any double: the largest has 309 digits before the point, plus a sign,
  // the point and six decimals.
  char text[400];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// Enough digits to read the same double back.
std::string Number(double v) { return Formatted("%.17g", v); }

// A CSV field, quoted when it holds a separator or a quote.
std::string Field(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string quoted = "\"";
  // Quotes inside the field are doubled, so the text a "b", c becomes "a ""b"", c".
  for (char c : s) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

nlohmann::ordered_json SpreadJson(const Spread& s) {
  // nlohmann::json reads a brace list made up of pairs that start with a string as an object, not
  // as an array.
  return {{"median", s.median}, {"min", s.min}, {"max", s.max}};
}

// The value, or null without one.
template <class T>
nlohmann::ordered_json Nullable(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

}  // namespace

Summary Summarize(const std::vector<RunRecord>& runs) {
  Summary summary;
  for (const char* name : {"gpu", "host"}) {
    std::vector<double> ms, counter, best;
    for (const RunRecord& r : runs) {
      if (r.optimizer != name) continue;
      ms.push_back(r.result.milliseconds);
      counter.push_back(r.result.counter);
      best.push_back(r.best.back());
    }
    // An optimizer that did not run gets no entry, which also keeps empty lists away from
    // SpreadOf.
    if (!ms.empty()) summary.optimizers.push_back({name, SpreadOf(ms), SpreadOf(counter), SpreadOf(best)});
  }
  for (const RunRecord& r : runs)
    if (r.optimizer == "gpu") summary.deviceMath = r.deviceMath;
  // Each host run is paired with the GPU run of the same repetition, and the median is taken over
  // the pairs' ratios. Host times of 900, 1000 and 1200 against GPU times of 300, 200 and 400 give
  // 3, 5 and 3, hence 3. GPU runs with no measured time are left out, as they would divide by
  // zero.
  std::vector<double> ratios;
  for (const RunRecord& host : runs) {
    if (host.optimizer != "host") continue;
    for (const RunRecord& gpu : runs)
      if (gpu.optimizer == "gpu" && gpu.repetition == host.repetition && gpu.result.elapsed.count() > 0)
        ratios.push_back(static_cast<double>(host.result.elapsed.count()) / gpu.result.elapsed.count());
  }
  if (!ratios.empty()) summary.hostToGpuRatio = Median(ratios);
  // The last record with a seed decides; host runs without one do not clear it.
  for (const RunRecord& r : runs)
    if (r.deviceSeed) summary.deviceSeed = r.deviceSeed;
  return summary;
}

// The pointers lead into the given vector, so they are valid only while it exists and is not
// resized.
std::vector<const RunRecord*> BestRuns(const std::vector<RunRecord>& runs) {
  std::vector<const RunRecord*> best;
  for (const char* name : {"gpu", "host"}) {
    const RunRecord* b = nullptr;
    for (const RunRecord& r : runs)
      if (r.optimizer == name && (!b || r.best.back() < b->best.back())) b = &r;
    if (b) best.push_back(b);
  }
  return best;
}

std::string CsvHeader() {
  // The columns here must stay in the order in which CsvRow writes its values; nothing checks that
  // the two agree.
  std::string header = "repetition,optimizer,device,milliseconds,elapsed_us,counter,best_objective";
  for (const char* name : kParameterNames) header += std::string(",") + name;
  return header + ",rms_error,max_residual,evaluations,generations,stop_reason,device_math,device_seed\n";
}

std::string CsvRow(const RunRecord& r) {
  std::string row = std::to_string(r.repetition) + "," + r.optimizer + "," + Field(r.device) + "," +
                    Formatted("%f", r.result.milliseconds) + "," + Formatted("%.3f", Microseconds(r.result)) + "," +
                    std::to_string(r.result.counter) + "," + Number(r.best.back());
  // Stops before the last entry, the objective, which already has its own column further left.
  for (std::size_t k = 0; k + 1 < r.best.size(); ++k) row += "," + Number(r.best[k]);
  row += "," + Number(r.residuals.rms) + "," + Number(r.residuals.largest) + "," + std::to_string(r.evaluations) +
         "," + std::to_string(Generations(r)) + "," + StopReasonName(r.result.stop) + "," + r.deviceMath + "," +
         (r.deviceSeed ? std::to_string(*r.deviceSeed) : "");
  return row + "\n";
}

std::string TextSummary(const Summary& summary) {
  std::string text = "summary: median [min, max]\n";
  char line[256];
  for (const OptimizerSummary& o : summary.optimizers) {
    std::snprintf(line, sizeof line,
                  "%-4s  time %.1f ms [%.1f, %.1f]  counter %.0f [%.0f, %.0f]  best %.6g [%.6g, %.6g]\n",
                  o.optimizer.c_str(), o.milliseconds.median, o.milliseconds.min, o.milliseconds.max,
                  o.counter.median, o.counter.min, o.counter.max, o.best.median, o.best.min, o.best.max);
    text += line;
  }
  // The lines from here on depend on what ran: a summary without a ratio, seed or device math
  // leaves the line out instead of printing a placeholder.
  if (summary.hostToGpuRatio) {
    std::snprintf(line, sizeof line, "time ratio host / gpu: %.3f\n", *summary.hostToGpuRatio);
    text += line;
  }
  if (summary.deviceSeed) text += "device seed: " + std::to_string(*summary.deviceSeed) + "\n";
  if (!summary.deviceMath.empty()) text += "gpu device math: " + summary.deviceMath + "\n";
  return text;
}

std::string Json(const Options& o, const RunContext& c, const std::vector<RunRecord>& runs,
                 const Summary& summary) {
  // An empty device name means there is none to report; as an empty optional it comes out as null
  // in both places that use it.
  const std::optional<std::string> gpuDevice =
      c.device.empty() ? std::nullopt : std::optional<std::string>(c.device);
  const nlohmann::ordered_json context = {
      {"version", c.version},
      {"build_type", c.buildType},
      {"cuda_backend", c.cudaBackend},
      {"device", Nullable(gpuDevice)},
      {"processor", c.processor},
      {"hardware_threads", c.hardwareThreads},
      {"started_utc", c.startedUtc},
      {"host_seed", c.hostSeed},
      {"device_seed", Nullable(c.deviceSeed)},
  };
  // These are the values asked for: a seed the user did not give is null here, while the context
  // block above carries the seeds from the run context.
  nlohmann::ordered_json settings = {
      {"repetitions", o.repetitions},
      {"population", o.population},
      {"f", o.run.F},
      {"cr", o.run.CR},
      {"generation_cap", o.run.generationCap},
      {"spread_threshold", o.run.spreadThreshold},
      {"spread_period", o.run.spreadPeriod},
      {"optimizers", o.runGpu && o.runHost ? "both" : o.runGpu ? "gpu" : "host"},
      {"host_seed", Nullable(o.hostSeed)},
      {"device_seed", Nullable(o.deviceSeed)},
      {"problem", o.problemFile.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(o.problemFile)},
      {"device_math", o.runGpu ? nlohmann::ordered_json(DeviceMathName(o.deviceMath)) : nlohmann::ordered_json()},
  };
  // Created as an array, and the optimizers below as an object, so that without any runs the
  // document shows [] and {} where a default value would show null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const RunRecord& r : runs) {
    nlohmann::ordered_json parameters;
    for (std::size_t k = 0; k + 1 < r.best.size(); ++k) parameters[kParameterNames[k]] = r.best[k];
    list.push_back({{"repetition", r.repetition},
                    {"optimizer", r.optimizer},
                    {"device", r.device},
                    {"milliseconds", r.result.milliseconds},
                    {"elapsed_us", Microseconds(r.result)},
                    {"counter", r.result.counter},
                    {"best_objective", r.best.back()},
                    {"best", parameters},
                    {"rms_error", r.residuals.rms},
                    {"max_residual", r.residuals.largest},
                    {"observed_points", r.residuals.observed},
                    {"evaluations", r.evaluations},
                    {"generations", Generations(r)},
                    {"stop_reason", StopReasonName(r.result.stop)},
                    {"device_seed", Nullable(r.deviceSeed)}});
  }
  nlohmann::ordered_json optimizers = nlohmann::ordered_json::object();
  for (const OptimizerSummary& s : summary.optimizers)
    optimizers[s.optimizer] = {{"milliseconds", SpreadJson(s.milliseconds)},
                               {"counter", SpreadJson(s.counter)},
                               {"best_objective", SpreadJson(s.best)}};
  nlohmann::ordered_json doc = {
      {"context", context},
      {"settings", settings},
      {"gpu_device", Nullable(gpuDevice)},
      {"runs", list},
      {"summary", {{"optimizers", optimizers}, {"host_to_gpu_time_ratio", Nullable(summary.hostToGpuRatio)}}}};
  // Indents by two spaces. A NaN or infinite number is written as null, since JSON has no notation
  // for it.
  return doc.dump(2) + "\n";
}
