// app/report: what the program writes: the report formats, the status line and the trace file.
//
// What the program prints about a benchmark as its runs go, in the format the
// options ask for. The benchmark tells a reporter what happened and knows no
// format; each format is one implementation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/analysis/JointAnswer.h"
#include "app/common/Options.h"
#include "app/common/RunRecord.h"
#include "app/report/Context.h"
#include "app/report/Progress.h"

// Reports nothing: the base of the formats and the reporter of a benchmark
// whose runs only feed another report (each value of a sweep).
class Reporter {
 public:
  virtual ~Reporter() = default;
  // Before anything is set up.
  virtual void Begin() {}
  // A reported run ended (warm-up runs are not reported).
  virtual void RunEnded(const RunRecord&) {}
  // Every run of a reported repetition ended, and no stop was requested.
  virtual void RepetitionEnded() {}
  // The joint calibration of a multi-view problem file ended, after the runs and before End.
  virtual void JointEnded(const JointAnswer&) {}
  // The benchmark ended, also after a stop: every reported run's record.
  virtual void End(const std::vector<RunRecord>&) {}
};

// The reporter of the options' format. `context` goes into the JSON document;
// the status line of `progress` is cleared before each write; `reference` is
// the problem's reference optimum, when it has one, for the targets.
std::unique_ptr<Reporter> MakeReporter(const Options& options, const RunContext& context, Progress& progress,
                                       std::optional<double> reference = std::nullopt);

// Writes a streamed part of a report (a line, a row) to standard output with
// the status line cleared first, and hands it to the system, so that a program
// stopped later keeps it. What comes at the end is flushed as the output closes.
void Emit(Progress& progress, const std::string& text);
