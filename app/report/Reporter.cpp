#include "app/report/Reporter.h"

#include "app/analysis/Answer.h"
#include "app/analysis/Diagnostics.h"
#include "app/analysis/Noise.h"
#include "app/analysis/Summary.h"
#include "app/common/Output.h"
#include "app/report/CameraReport.h"
#include "app/report/JointReport.h"
#include "app/report/Report.h"
#include "app/report/TargetReport.h"

namespace {

// One line per repetition, the cameras after it with --best; with --summary the
// summary, the stop reasons and (with --best) each optimizer's best camera at the end.
class TextReporter : public Reporter {
 public:
  TextReporter(const Options& options, const RunContext& context, Progress& progress,
               std::optional<double> reference)
      : options_(options), context_(context), progress_(progress), reference_(reference) {}

  void RunEnded(const RunRecord& run) override {
    line_ += TextFragment(run.optimizer, run.result);
    if (options_.best && !options_.summary) cameras_ += TextCamera(run) + TextPolished(run);
  }
  void JointEnded(const JointAnswer& joint) override { joint_ = joint; }
  void RepetitionEnded() override {
    // The GPU fragment has no line end of its own.
    if (!options_.runHost) line_ += "\n";
    Emit(progress_, line_ + cameras_);
    line_.clear();
    cameras_.clear();
  }
  void End(const std::vector<RunRecord>& runs) override {
    std::string text;
    if (options_.summary) {
      const Summary summary = Summarize(runs);
      text = TextSummary(summary) + TextDevice(options_, context_) + TextStopReasons(runs);
      if (const auto unequal = UnequalStopping(options_.run, runs)) text += *unequal + "\n";
      const std::optional<TargetSummary> targets = TargetsOf(options_, reference_, runs);
      text += targets        ? TextTargets(*targets, summary.hostToGpuRatio)
              : runs.empty() ? "targets: none (no run finished)\n"
                             : "targets: no reference optimum (no run could be polished and the problem gives no "
                               "\"reference\")\n";
      if (options_.best)
        for (const RunRecord* r : BestRuns(runs)) text += TextCamera(*r) + TextPolished(*r);
    }
    if (Polishes(options_)) {
      text += runs.empty() ? "answer: none (no run finished)\n" : TextAnswer(AnswerOf(runs), Diagnose(runs));
    }
    if (joint_) text += TextJoint(*joint_);
    if (text.empty()) return;
    progress_.Clear();
    Print(text);
  }

 private:
  const Options& options_;
  const RunContext context_;
  Progress& progress_;
  const std::optional<double> reference_;
  std::string line_, cameras_;  // of the repetition under way
  std::optional<JointAnswer> joint_;
};

// The header, then a row as each run ends.
class CsvReporter : public Reporter {
 public:
  explicit CsvReporter(Progress& progress) : progress_(progress) {}

  void Begin() override { Print(CsvHeader()); }
  void RunEnded(const RunRecord& run) override { Emit(progress_, CsvRow(run)); }

 private:
  Progress& progress_;
};

// One document at the end.
class JsonReporter : public Reporter {
 public:
  JsonReporter(const Options& options, const RunContext& context, Progress& progress,
               std::optional<double> reference)
      : options_(options), context_(context), progress_(progress), reference_(reference) {}

  void JointEnded(const JointAnswer& joint) override { joint_ = joint; }
  void End(const std::vector<RunRecord>& runs) override {
    progress_.Clear();
    const std::optional<TargetSummary> targets = TargetsOf(options_, reference_, runs);
    Print(Json(options_, context_, runs, Summarize(runs), targets ? &*targets : nullptr, joint_ ? &*joint_ : nullptr));
  }

 private:
  const Options& options_;
  const RunContext context_;
  Progress& progress_;
  const std::optional<double> reference_;
  std::optional<JointAnswer> joint_;
};

}  // namespace

std::unique_ptr<Reporter> MakeReporter(const Options& options, const RunContext& context, Progress& progress,
                                       std::optional<double> reference) {
  switch (options.format) {
    case Format::Text: return std::make_unique<TextReporter>(options, context, progress, reference);
    case Format::Csv: return std::make_unique<CsvReporter>(progress);
    case Format::Json: return std::make_unique<JsonReporter>(options, context, progress, reference);
  }
  return nullptr;
}

void Emit(Progress& progress, const std::string& text) {
  progress.Clear();
  Print(text);
  Flush();
}
