#include "app/run/Measure.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "app/analysis/Diagnostics.h"
#include "app/common/StopSignals.h"
#include "app/run/MultiStart.h"
#include "app/run/RunLoop.h"
#include "calibration/Kalibrace.h"
#include "gpu/CUDA_Kalibrace.h"

namespace {

// One optimizer of the benchmark and what its records say about it.
struct Entrant {
  Diferencialni& optimizer;
  RunVariant variant;
  const char* name;  // "gpu" or "host"
  std::string device;
  // The centre of the run's objective: the device's rounded objective truncates it toward zero.
  std::array<double, 2> center;
  std::optional<std::uint32_t> deviceSeed;
  const char* deviceMath;  // "" for the host
  std::string ownObjective;  // RunRecord::ownObjective
};

// The trace row of a reported run and the status line, after each spread
// computation; empty (nothing added to the timed loop) without either.
SpreadCheck AtSpread(Trace* trace, SpreadCheck progress, const char* name, int repetition) {
  if (!trace && !progress) return {};
  return [trace, progress, name, repetition](Diferencialni& opt, int generation, double spread,
                                             std::chrono::steady_clock::time_point now) {
    if (trace) trace->Row(repetition, name, generation, opt.ElitaFitness(), spread);
    const bool drawn = progress && progress(opt, generation, spread, now);
    return trace || drawn;
  };
}

// How the device's objective differs from the common one: it narrows to single
// precision, and takes a fractional centre truncated toward zero.
std::string DeviceObjective(const Problem& problem) {
  const bool truncated = std::trunc(problem.centerColumn) != problem.centerColumn ||
                         std::trunc(problem.centerRow) != problem.centerRow;
  return std::string(truncated ? "the centre truncated to whole pixels, " : "") + "single precision";
}

}  // namespace

Results Measure(const Options& o, const Setting& s, Reporter& reporter, const std::string& label) {
  reporter.Begin();
  // Declared in construction order, so that the host optimizer is destroyed first.
  std::optional<CUDA_Kalibrace> gpu;
  std::optional<Kalibrace> host;
  if (o.runGpu) gpu.emplace(*s.device, o.population, s.deviceSeed, o.deviceMath, o.gpuForm, o.objective);
  if (o.runHost) {
    host.emplace();
    if (o.population != host->NP) host->SetPopulationSize(o.population);
  }
  if (host) SetUpProblem(*host, s.problem, o.objective);
  if (gpu) SetUpProblem(*gpu, s.problem, o.objective);

  // The best row of the last run: the parameters, then the objective value.
  std::vector<double> best((gpu ? gpu->D : host ? host->D : 8) + 1);
  const auto keepBest = [&](Diferencialni& optimizer) { optimizer.Elita(best.data()); };
  std::vector<Entrant> entrants;
  if (gpu)
    entrants.push_back({*gpu,
                        {[&](Diferencialni&) { gpu->PrepareRun(); }, keepBest},
                        "gpu",
                        s.device->Name(),
                        o.objective == ObjectiveMode::Exact
                            ? std::array<double, 2>{s.problem.centerColumn, s.problem.centerRow}
                            : std::array<double, 2>{std::trunc(s.problem.centerColumn), std::trunc(s.problem.centerRow)},
                        s.deviceSeed,
                        DeviceMathName(o.deviceMath),
                        o.objective == ObjectiveMode::Exact ? "" : DeviceObjective(s.problem)});
  if (host) {
    RunVariant variant = HostVariant();
    variant.afterEnd = keepBest;
    entrants.push_back(
        {*host, variant, "host", "host", {s.problem.centerColumn, s.problem.centerRow}, std::nullopt, "", ""});
  }

  const bool polish = Polishes(o);
  // The first hits of the targets, for the reports that show them.
  const bool sampled = SamplesFirstHits(o, s.problem.reference.has_value());
  const Observations observations = ObservationsOf(s.problem);
  // The exact objective is the common one itself.
  const Observations common = o.objective == ObjectiveMode::Exact ? observations : CommonObservationsOf(s.problem);
  const bool wholePixels = common.points.column == observations.points.column && common.points.row == observations.points.row;
  std::vector<double> row(best.size());
  const auto score = [&common, &row](Diferencialni& optimizer) {
    optimizer.Elita(row.data());
    return ObjectiveOf(common, row.data());
  };
  // After a run's clock has stopped: neither the score nor the polish is timed.
  const auto completeRecord = [&](RunRecord& run) {
    run.score = ObjectiveOf(common, run.best.data());
    if (polish) {
      run.polished = Polish(observations, run.best.data());
      if (run.polished) run.uncertainty = UncertaintyOf(observations, *run.polished);
      run.conditions = CameraConditions(run, observations);
      const std::optional<Polished> least = wholePixels ? run.polished : Polish(common, run.best.data());
      if (least) run.commonMinimum = least->objective;
    }
    reporter.RunEnded(run);
  };
  // The least-squares runs' starts, from a generator of their own, so that the
  // DE runs draw what they always drew.
  std::mt19937_64 startGenerator(o.hostSeed ? *o.hostSeed : kDefaultStartSeed);
  MultiStartSettings multiStart{static_cast<long long>(o.run.generationCap) * o.population, std::nullopt, false};
  if (s.problem.reference)
    multiStart.target = TargetValue(*s.problem.reference, *std::min_element(o.targetGaps.begin(), o.targetGaps.end()));
  const StartSolve solve = [&common](const double* start) { return Polish(common, start); };
  std::vector<RunRecord> runs;
  for (int r = 1 - o.warmup; r <= o.repetitions && !StopRequested(); ++r) {
    const bool reported = r >= 1;
    s.progress.Label(label + (reported ? "repetition " + std::to_string(r) + " of " + std::to_string(o.repetitions)
                                       : "warm-up " + std::to_string(r + o.warmup) + " of " +
                                             std::to_string(o.warmup)));
    std::size_t ran = 0;
    for (Entrant& e : entrants) {
      // A stop between the two runs drops the repetition's GPU half from the
      // text line, so that no line is half; one during the host run lets it
      // finish and keeps the line.
      if (StopRequested()) break;
      // Set for every run, so that none keeps the previous repetition's.
      e.variant.atSpread = AtSpread(reported ? s.trace : nullptr, s.progress.Check(e.name), e.name, r);
      e.variant.sampled = reported && sampled;
      e.variant.score = score;
      const RunResult result = TimedRun(e.optimizer, e.variant, o.run);
      ++ran;
      if (reported && s.trace) s.trace->Flush();
      if (!reported) continue;
      const Residuals residuals = ResidualsOf(s.problem, best.data(), e.center[0], e.center[1], o.objective);
      runs.push_back({r, e.name, e.device, result, best, e.center, residuals,
                      static_cast<long long>(e.optimizer.NP) * result.counter, e.deviceSeed, e.deviceMath,
                      o.run.fixedGenerations});
      runs.back().ownObjective = e.ownObjective;
      completeRecord(runs.back());
    }
    if (o.runLsq && !StopRequested()) {
      multiStart.sampled = reported && sampled;
      MultiStartRun m = RunMultiStart(common.bounds, startGenerator, solve, multiStart);
      ++ran;
      if (reported) {
        const std::vector<double> lowest(m.best.begin(), m.best.end());
        const std::array<double, 2> centre{s.problem.centerColumn, s.problem.centerRow};
        runs.push_back({r, "lsq", "host", std::move(m.result), lowest, centre,
                        ResidualsOf(s.problem, lowest.data(), centre[0], centre[1], o.objective), m.evaluations,
                        std::nullopt, "", false});
        runs.back().startObjectives = std::move(m.startObjectives);
        completeRecord(runs.back());
      }
    }
    if (reported && ran == entrants.size() + o.runLsq) reporter.RepetitionEnded();
  }
  Results results = Analyze(o, s.problem.reference, std::move(runs));
  reporter.End(results);
  return results;
}

void MeasureSweep(const Options& o, const Setting& s, SweepReporter& reporter) {
  reporter.Begin();
  Reporter quiet;
  std::vector<SweepRow> all;
  const bool points = o.sweep->parameter == "points";
  for (int value : o.sweep->values) {
    Options at = o;
    if (!points) at.population = value;
    const Problem problem = points ? EvenlySpacedPoints(s.problem, value) : s.problem;
    const Results results = Measure(at, {problem, s.device, s.deviceSeed, s.trace, s.progress}, quiet,
                                    o.sweep->parameter + " " + std::to_string(value) + ", ");
    if (StopRequested()) break;
    const std::vector<SweepRow> rows =
        SweepRows(value, results.summary, all, results.targets ? &*results.targets : nullptr);
    reporter.ValueEnded(rows);
    all.insert(all.end(), rows.begin(), rows.end());
  }
  reporter.End(all);
}
