#include "app/report/Reporter.h"

#include <string>

#include "app/analysis/Summary.h"
#include "app/report/CameraReport.h"
#include "app/report/JointReport.h"
#include "app/report/Report.h"
#include "app/report/TargetReport.h"

namespace {

// One line per repetition, the cameras after it with --best; with --summary the
// summary, the stop reasons and (with --best) each optimizer's best camera at the end.
class TextReporter : public Reporter {
 public:
  TextReporter(const Options& options, const RunContext& context, std::ostream& out)
      : options_(options), context_(context), out_(out) {}

  void RunEnded(const RunRecord& run) override {
    // The lsq fragment follows on the host's line.
    if (run.optimizer == "lsq" && !line_.empty() && line_.back() == '\n') line_.back() = '\t';
    line_ += TextFragment(run.optimizer, run.result);
    if (options_.best && !options_.summary) cameras_ += TextCamera(run) + TextPolished(run);
  }
  void RepetitionEnded() override {
    // The GPU fragment has no line end of its own.
    if (line_.empty() || line_.back() != '\n') line_ += "\n";
    out_ << line_ + cameras_ << std::flush;
    line_.clear();
    cameras_.clear();
  }
  void End(const Results& results) override {
    std::string text;
    if (options_.summary) {
      text = TextSummary(results.summary) + TextDevice(options_, context_) + TextStopReasons(results.runs);
      if (results.unequalStopping) text += *results.unequalStopping + "\n";
      text += results.targets      ? TextTargets(*results.targets, results.summary.hostToGpuRatio)
              : results.runs.empty() ? "targets: none (no run finished)\n"
                                     : "targets: no reference optimum (no run could be polished and the problem gives "
                                       "no \"reference\")\n";
      if (options_.best)
        for (const RunRecord* r : BestRuns(results.runs)) text += TextCamera(*r) + TextPolished(*r);
    }
    if (Polishes(options_))
      text += results.runs.empty() ? "answer: none (no run finished)\n"
                                   : TextAnswer(results.Answer(), results.conditions);
    if (results.joint) text += TextJoint(*results.joint);
    if (!text.empty()) out_ << text;
  }

 private:
  const Options& options_;
  const RunContext context_;
  std::ostream& out_;
  std::string line_, cameras_;  // of the repetition under way
};

// The header, then a row as each run ends.
class CsvReporter : public Reporter {
 public:
  explicit CsvReporter(std::ostream& out) : out_(out) {}

  void Begin() override { out_ << CsvHeader(); }
  void RunEnded(const RunRecord& run) override { out_ << CsvRow(run) << std::flush; }

 private:
  std::ostream& out_;
};

// One document at the end.
class JsonReporter : public Reporter {
 public:
  JsonReporter(const Options& options, const RunContext& context, std::ostream& out)
      : options_(options), context_(context), out_(out) {}

  void End(const Results& results) override { out_ << Json(options_, context_, results); }

 private:
  const Options& options_;
  const RunContext context_;
  std::ostream& out_;
};

}  // namespace

std::unique_ptr<Reporter> MakeReporter(const Options& options, const RunContext& context, std::ostream& out) {
  switch (options.format) {
    case Format::Text: return std::make_unique<TextReporter>(options, context, out);
    case Format::Csv: return std::make_unique<CsvReporter>(out);
    case Format::Json: return std::make_unique<JsonReporter>(options, context, out);
  }
  return nullptr;
}
