// app/report: what the program writes: the report formats, the status line and the trace file.
//
// What the program prints about a benchmark as its runs go, in the format the
// options ask for. The benchmark tells a reporter what happened and knows no
// format; each format is one implementation.
#pragma once

#include <memory>
#include <ostream>

#include "app/analysis/Results.h"
#include "app/common/Options.h"
#include "app/common/RunRecord.h"
#include "app/report/Context.h"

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
  // The benchmark ended, also after a stop: the results of every reported run.
  virtual void End(const Results&) {}
};

// The reporter of the options' format, writing to `out`; `context` goes into
// the JSON document. Streamed parts (a line, a row) are flushed as they are
// written, so that a program stopped later keeps them.
std::unique_ptr<Reporter> MakeReporter(const Options& options, const RunContext& context, std::ostream& out);
