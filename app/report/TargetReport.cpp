/*
 * Renders a TargetSummary as a text table with verdicts, as CSV and as JSON, and the first hits of
 * one run as a JSON array. The figures arrive computed; the code here adds only shares and
 * relative gaps for the text. Expected running times can be infinite and medians undefined, and
 * each format has its own way to show that: words or signs in text, "inf" or an empty field in
 * CSV, null in JSON. WriteTargets puts the CSV into a file and passes on whether that worked.
 */
#include "app/report/TargetReport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/common/Format.h"
#include "app/common/Output.h"

namespace {

// A figure of the table: "inf" for an infinite running time, "-" for an undefined median.
std::string Figure(const char* format, double v) {
  // Both cases are caught before the number formatting, because the spelling of a printed NaN
  // differs between platforms.
  if (std::isinf(v)) return "inf";
  if (std::isnan(v)) return "-";
  return Formatted(format, v);
}

// JSON has no literal for infinity or NaN. Both become null, so a reader needs the reached count
// to tell that no run hit.
nlohmann::ordered_json FiniteOrNull(double v) {
  return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json();
}

}  // namespace

namespace {

// The verdicts beside the table: host / GPU, least squares / the faster DE,
// and the share of least-squares starts that found the answer.
std::string TargetVerdicts(const TargetSummary& t, std::optional<double> perGenerationRatio) {
  char line[512];
  std::string text;
  // A set ratio is taken to mean that the gpu is optimizer 0, the host is optimizer 1, and both
  // have an outcome at the verdict gap: the results of AtGap are dereferenced unchecked.
  if (t.hostToGpuErtRatio) {
    const double gpu = AtGap(t.optimizers[0], t.verdictGap)->ertMilliseconds;
    const double host = AtGap(t.optimizers[1], t.verdictGap)->ertMilliseconds;
    const double ratio = *t.hostToGpuErtRatio;
    std::string perGeneration;
    if (perGenerationRatio) perGeneration = "; per generation " + Formatted("%.3f", *perGenerationRatio);
    // With 300 ms for the host and 120 ms for the GPU the line ends in 2.500. An infinite host
    // time over a finite GPU time prints "inf"; a NaN ratio, as infinity over infinity gives, is
    // put into words.
    std::snprintf(line, sizeof line,
                  "verdict: host / gpu expected running time to gap %g: %s ms / %s ms = %s (above 1: the GPU reaches "
                  "the answer sooner)%s\n",
                  t.verdictGap, Figure("%.3f", host).c_str(), Figure("%.3f", gpu).c_str(),
                  std::isnan(ratio) ? "undefined, no run of either reached it" : Figure("%.3f", ratio).c_str(),
                  perGeneration.c_str());
    text += line;
  }
  if (t.lsqToDeErtRatio) {
    // Looks the optimizer up by name, since the faster DE can be either one. A name that is not in
    // the list gives NaN, which prints as "-".
    const auto ert = [&t](const std::string& name) {
      for (const OptimizerTargets& o : t.optimizers)
        if (o.optimizer == name) return AtGap(o, t.verdictGap)->ertMilliseconds;
      return std::numeric_limits<double>::quiet_NaN();
    };
    // This ratio reads the other way round from the one above: below 1 favours least squares, the
    // numerator.
    const double ratio = *t.lsqToDeErtRatio;
    std::snprintf(line, sizeof line,
                  "verdict, least squares: lsq / %s (the faster DE) expected running time to gap %g: %s ms / %s ms = "
                  "%s (below 1: multi-start least squares reaches the answer sooner, above 1: the DE does)\n",
                  t.fasterDe.c_str(), t.verdictGap, Figure("%.3f", ert("lsq")).c_str(),
                  Figure("%.3f", ert(t.fasterDe)).c_str(),
                  std::isnan(ratio) ? "undefined, no run of either reached it" : Figure("%.3f", ratio).c_str());
    text += line;
  }
  // Without starts there is no share to compute, and the check also keeps the division below from
  // a zero divisor.
  if (t.lsqStarts > 0) {
    // The cast keeps this from being an integer division, which would drop the fraction.
    const double share = static_cast<double>(t.lsqStartsReached) / t.lsqStarts;
    std::snprintf(line, sizeof line, "lsq starts: %d of %d (%.1f %%) reached f_ref (1 + %g): ", t.lsqStartsReached,
                  t.lsqStarts, 100 * share, t.verdictGap);
    text += line;
    // The middle case divides by the share, so zero must be told apart first. With 3 of 40 starts
    // the share is 0.075; if that is below kBenignShare, 1 / 0.075 = 13.3 prints as about 13
    // starts per answer.
    text += share >= kBenignShare ? "the problem is benign, a few starts find the answer\n"
            : share > 0 ? "the problem is not benign, about " + Formatted("%.0f", 1 / share) +
                              " starts per answer\n"
                        : "no start found the answer\n";
  }
  return text;
}

}  // namespace

std::string TextTargets(const TargetSummary& t, std::optional<double> perGenerationRatio) {
  char line[512];
  // Every source other than "problem" is described as the least-squares minimum.
  std::snprintf(line, sizeof line,
                "targets f_ref (1 + gap), f_ref %.9g (%s); first hits seen at the spread computations, every %d "
                "generations\n",
                t.reference.objective,
                t.reference.source == "problem" ? "the problem's reference"
                                                : "the least-squares minimum of the common objective",
                t.period);
  std::string text = line;
  if (t.lsqStarts > 0)
    text += "lsq: first hits seen after every start; its evaluations are Ceres' residual and Jacobian evaluations\n";
  text += "ERT, expected running time: what all runs spent until their first hit or their end / the runs that hit; "
          "inf: none did\n";
  // The widths match those of the row format below; change both together.
  std::snprintf(line, sizeof line, "%-6s%8s  %12s  %9s  %11s  %18s  %11s  %16s\n", "", "gap", "target", "reached",
                "median ms", "median evaluations", "ERT ms", "ERT evaluations");
  text += line;
  for (const OptimizerTargets& o : t.optimizers) {
    // The optimizer's name appears only on the first row of its group, and the later rows leave
    // that column blank.
    bool first = true;
    for (const TargetOutcome& c : o.outcomes) {
      // Joined before formatting so that a count such as 7/10 is right-aligned as one cell.
      const std::string reached = std::to_string(c.reached) + "/" + std::to_string(c.runs);
      std::snprintf(line, sizeof line, "%-6s%8g  %12.9g  %9s  %11s  %18s  %11s  %16s\n", first ? o.optimizer.c_str() : "",
                    c.gap, c.target, reached.c_str(), Figure("%.3f", c.medianMilliseconds).c_str(),
                    Figure("%.0f", c.medianEvaluations).c_str(), Figure("%.3f", c.ertMilliseconds).c_str(),
                    Figure("%.0f", c.ertEvaluations).c_str());
      text += line;
      first = false;
    }
  }
  for (const OptimizerTargets& o : t.optimizers) {
    // The gap is relative: a best score of 2.05 against a reference of 2 gives 0.025. It is
    // negative when the score lies below a positive reference. A reference of zero gives infinity
    // or NaN, which Figure can print.
    std::snprintf(line, sizeof line, "%s best camera: %.9g on the common objective, gap %s from f_ref", o.optimizer.c_str(),
                  o.bestScore, Figure("%.3g", o.bestScore / t.reference.objective - 1).c_str());
    text += line;
    if (!o.ownObjective.empty())
      text += "; its figures are scored there, not on its own objective (" + o.ownObjective + ")";
    text += "\n";
  }
  // The verdicts come last, after the table and the best cameras.
  return text + TargetVerdicts(t, perGenerationRatio);
}

std::string TargetsCsv(const TargetSummary& t) {
  // NaN is tested first and leaves the field empty; finite values are written by RoundTrip.
  const auto number = [](double v) { return std::isnan(v) ? std::string() : std::isinf(v) ? "inf" : RoundTrip(v); };
  std::string text =
      "optimizer,gap,target,reference,reference_source,reached,runs,median_ms,median_evaluations,ert_ms,"
      "ert_evaluations\n";
  // The fields follow the order of the header above. The reference and its source are repeated on
  // each row, so that a row can be read without the others.
  for (const OptimizerTargets& o : t.optimizers)
    for (const TargetOutcome& c : o.outcomes)
      text += o.optimizer + "," + number(c.gap) + "," + number(c.target) + "," + number(t.reference.objective) + "," +
              t.reference.source + "," + std::to_string(c.reached) + "," + std::to_string(c.runs) + "," +
              number(c.medianMilliseconds) + "," + number(c.medianEvaluations) + "," + number(c.ertMilliseconds) +
              "," + number(c.ertEvaluations) + "\n";
  return text;
}

bool WriteTargets(OutputFile& file, const Results& results) {
  const std::optional<TargetSummary>& targets = results.targets;
  // Checked before the first write, so nothing is handed to the file when there are no targets.
  // The message tells a benchmark without a finished run from one without a reference.
  if (!targets) {
    std::fprintf(stderr, "calibench: --targets: %s, so no targets to write\n",
                 results.runs.empty() ? "no run finished" : "no reference optimum");
    return false;
  }
  file.Write(TargetsCsv(*targets));
  // The result of Close is the result of the whole write.
  return file.Close();
}

nlohmann::ordered_json TargetsJson(const TargetSummary& t) {
  nlohmann::ordered_json optimizers = nlohmann::ordered_json::array();
  for (const OptimizerTargets& o : t.optimizers) {
    nlohmann::ordered_json outcomes = nlohmann::ordered_json::array();
    for (const TargetOutcome& c : o.outcomes)
      outcomes.push_back({{"gap", c.gap},
                          {"target", c.target},
                          {"reached", c.reached},
                          {"runs", c.runs},
                          {"median_ms", FiniteOrNull(c.medianMilliseconds)},
                          {"median_evaluations", FiniteOrNull(c.medianEvaluations)},
                          {"ert_ms", FiniteOrNull(c.ertMilliseconds)},
                          {"ert_evaluations", FiniteOrNull(c.ertEvaluations)}});
    optimizers.push_back({{"optimizer", o.optimizer},
                          {"best_score", FiniteOrNull(o.bestScore)},
                          {"own_objective", o.ownObjective.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(o.ownObjective)},
                          {"targets", outcomes}});
  }
  // Starts as null and stays so when the ratio is absent, infinite or NaN.
  nlohmann::ordered_json ratio;
  if (t.hostToGpuErtRatio && std::isfinite(*t.hostToGpuErtRatio)) ratio = *t.hostToGpuErtRatio;
  nlohmann::ordered_json doc = {{"reference", t.reference.objective},
                                {"reference_source", t.reference.source},
                                {"gaps", t.gaps},
                                {"verdict_gap", t.verdictGap},
                                {"period_generations", t.period},
                                {"optimizers", optimizers},
                                {"host_to_gpu_ert_ratio", ratio},
                                {"gpu_centre_truncated", t.gpuCentreTruncated}};
  // Only where lsq ran, so that the reports without it stay as they were.
  if (t.lsqStarts > 0) {
    // An empty name means that there is no faster DE to compare with, and becomes null.
    doc["lsq_faster_de"] = t.fasterDe.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(t.fasterDe);
    // NAN stands in for an absent ratio, so that one call maps absent, infinite and undefined
    // alike to null.
    doc["lsq_to_de_ert_ratio"] = FiniteOrNull(t.lsqToDeErtRatio ? *t.lsqToDeErtRatio : NAN);
    doc["lsq_starts"] = t.lsqStarts;
    doc["lsq_starts_reached"] = t.lsqStartsReached;
  }
  return doc;
}

// The hits and gaps are paired by index, so `found` needs at least as many entries as `gaps`.
nlohmann::ordered_json FirstHitsJson(const std::vector<std::optional<Sample>>& found, const std::vector<double>& gaps) {
  nlohmann::ordered_json hits = nlohmann::ordered_json::array();
  for (std::size_t k = 0; k < gaps.size(); ++k) {
    const std::optional<Sample>& hit = found[k];
    if (!hit) {
      // The null keeps the place of a missed target, so that entry k still belongs to gap k.
      hits.push_back(nullptr);
      continue;
    }
    // Converted to fractional milliseconds, so 1500 microseconds become 1.5 and not 1.
    hits.push_back({{"gap", gaps[k]},
                    {"generations", hit->generations},
                    {"evaluations", hit->evaluations},
                    {"elapsed_ms", std::chrono::duration<double, std::milli>(hit->elapsed).count()}});
  }
  return hits;
}
