#include "app/run/Measure.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/analysis/Diagnostics.h"
#include "app/common/StopSignals.h"
#include "app/run/JointRun.h"
#include "app/run/MultiStart.h"
#include "app/run/RunLoop.h"
#include "calibration/Kalibrace.h"
#include "gpu/CUDA_Kalibrace.h"

namespace {

// One optimizer of the benchmark and what its records say about it.
struct Entrant {
  Diferencialni& optimizer;
  RunVariant variant;
  const char* name;  // "gpu" or "host"; the lsq runs are no Entrant (LsqRecord)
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

// The optimizers of the benchmark, the GPU first; `keepBest` takes a run's best row after its end.
std::vector<Entrant> Entrants(const Options& o, const Setting& s, CUDA_Kalibrace* gpu, Kalibrace* host,
                              const std::function<void(Diferencialni&)>& keepBest) {
  std::vector<Entrant> entrants;
  if (gpu)
    entrants.push_back({*gpu,
                        {[gpu](Diferencialni&) { gpu->PrepareRun(); }, keepBest},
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
  return entrants;
}

// "repetition 3 of 10", or "warm-up 1 of 2" before the reported repetitions.
std::string RepetitionLabel(int r, const Options& o) {
  return r >= 1 ? "repetition " + std::to_string(r) + " of " + std::to_string(o.repetitions)
                : "warm-up " + std::to_string(r + o.warmup) + " of " + std::to_string(o.warmup);
}

// What a run's best row is scored and polished on.
struct Scoring {
  // The exact objective is the common one itself.
  Scoring(const Problem& problem, const Options& o)
      : observations(ObservationsOf(problem)),
        common(o.objective == ObjectiveMode::Exact ? observations : CommonObservationsOf(problem)),
        wholePixels(common.points.column == observations.points.column &&
                    common.points.row == observations.points.row),
        polish(Polishes(o)) {}

  const Observations observations;  // as measured: the polish fits them
  const Observations common;  // the objective common to every optimizer
  const bool wholePixels;  // the two are the same
  const bool polish;  // whether the reports polish (Polishes)
};

// A reported run's record scored and polished: after the run's clock has
// stopped, so that neither the score nor the polish is timed.
RunRecord Completed(RunRecord run, const Scoring& scoring) {
  run.score = ObjectiveOf(scoring.common, run.best.data());
  if (scoring.polish) {
    run.polished = Polish(scoring.observations, run.best.data());
    if (run.polished) run.uncertainty = UncertaintyOf(scoring.observations, *run.polished);
    run.conditions = CameraConditions(run, scoring.observations);
    const std::optional<Polished> least =
        scoring.wholePixels ? run.polished : Polish(scoring.common, run.best.data());
    if (least) run.commonMinimum = least->objective;
  }
  return run;
}

// The record of a reported run that left its best row in `best`.
RunRecord Record(int repetition, const Entrant& e, const RunResult& result, const std::vector<double>& best,
                 const Problem& problem, const Options& o, const Scoring& scoring) {
  RunRecord run{repetition, e.name, e.device, result, best, e.center,
                ResidualsOf(problem, best.data(), e.center[0], e.center[1], o.objective),
                static_cast<long long>(e.optimizer.NP) * result.counter, e.deviceSeed, e.deviceMath,
                o.run.fixedGenerations};
  run.ownObjective = e.ownObjective;
  return Completed(std::move(run), scoring);
}

// The record of a reported lsq run, on the problem's centre as given.
RunRecord LsqRecord(int repetition, MultiStartRun m, const Problem& problem, const Options& o,
                    const Scoring& scoring) {
  const std::vector<double> best(m.best.begin(), m.best.end());
  const std::array<double, 2> centre{problem.centerColumn, problem.centerRow};
  RunRecord run{repetition, "lsq", "host", std::move(m.result), best, centre,
                ResidualsOf(problem, best.data(), centre[0], centre[1], o.objective), m.evaluations,
                std::nullopt, "", false};
  run.startObjectives = std::move(m.startObjectives);
  return Completed(std::move(run), scoring);
}

// The benchmark's optimizers, set up on the problem; declared in construction
// order, so that the host optimizer is destroyed first.
struct Optimizers {
  Optimizers(const Options& o, const Setting& s) {
    if (o.runGpu) gpu.emplace(*s.device, o.population, s.deviceSeed, o.deviceMath, o.gpuForm, o.objective);
    if (o.runHost) {
      host.emplace();
      if (o.population != host->NP) host->SetPopulationSize(o.population);
    }
    if (host) SetUpProblem(*host, s.problem, o.objective);
    if (gpu) SetUpProblem(*gpu, s.problem, o.objective);
  }

  std::optional<CUDA_Kalibrace> gpu;
  std::optional<Kalibrace> host;
};

// The least-squares runs: starts polished on the common objective.
class LeastSquaresRuns {
 public:
  LeastSquaresRuns(const Options& o, const Problem& problem, const Scoring& scoring)
      : generator_(o.hostSeed ? *o.hostSeed : kDefaultStartSeed),
        settings_{static_cast<long long>(o.run.generationCap) * o.population, std::nullopt, false},
        solve_([&scoring](const double* start) { return Polish(scoring.common, start); }),
        bounds_(scoring.common.bounds) {
    if (problem.reference)
      settings_.target = TargetValue(*problem.reference, *std::min_element(o.targetGaps.begin(), o.targetGaps.end()));
  }

  MultiStartRun Run(bool sampled) {
    settings_.sampled = sampled;
    return RunMultiStart(bounds_, generator_, solve_, settings_);
  }

 private:
  // The starts come from a generator of their own, so that the DE runs draw
  // what they always drew.
  std::mt19937_64 generator_;
  MultiStartSettings settings_;
  const StartSolve solve_;
  const Bounds& bounds_;
};

}  // namespace

Results Measure(const Options& o, const Setting& s, Reporter& reporter, const std::string& label) {
  reporter.Begin();
  Optimizers optimizers(o, s);
  std::optional<CUDA_Kalibrace>& gpu = optimizers.gpu;
  std::optional<Kalibrace>& host = optimizers.host;

  // The best row of the last run: the parameters, then the objective value.
  std::vector<double> best((gpu ? gpu->D : host ? host->D : 8) + 1);
  std::vector<Entrant> entrants =
      Entrants(o, s, gpu ? &*gpu : nullptr, host ? &*host : nullptr,
               [&best](Diferencialni& optimizer) { optimizer.Elita(best.data()); });

  // The first hits of the targets, for the reports that show them.
  const bool sampled = SamplesFirstHits(o, s.problem.reference.has_value());
  const Scoring scoring(s.problem, o);
  std::vector<double> row(best.size());
  const auto score = [&scoring, &row](Diferencialni& optimizer) {
    optimizer.Elita(row.data());
    return ObjectiveOf(scoring.common, row.data());
  };
  LeastSquaresRuns lsq(o, s.problem, scoring);
  std::vector<RunRecord> runs;
  for (int r = 1 - o.warmup; r <= o.repetitions && !StopRequested(); ++r) {
    const bool reported = r >= 1;
    s.progress.Label(label + RepetitionLabel(r, o));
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
      runs.push_back(Record(r, e, result, best, s.problem, o, scoring));
      reporter.RunEnded(runs.back());
    }
    if (o.runLsq && !StopRequested()) {
      MultiStartRun m = lsq.Run(reported && sampled);
      ++ran;
      if (reported) {
        runs.push_back(LsqRecord(r, std::move(m), s.problem, o, scoring));
        reporter.RunEnded(runs.back());
      }
    }
    if (reported && ran == entrants.size() + o.runLsq) reporter.RepetitionEnded();
  }
  Results results = Analyze(o, s.problem.reference, std::move(runs));
  // A stop skips it, as it ends the runs.
  if (s.views && !StopRequested()) results.joint = CalibrateViews(o, *s.views, results.Answer());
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
