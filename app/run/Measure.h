// app/run: the benchmark: the optimizers set up, every run timed, every record handed to a reporter.
//
// The benchmark itself: the problem set up in the optimizers that the options
// select, then the warm-up and the timed repetitions, each a GPU run followed
// by a host run; or that benchmark at each value of a sweep.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/analysis/Results.h"
#include "app/common/Options.h"
#include "app/common/Problem.h"
#include "app/common/RunRecord.h"
#include "app/problem/ProblemFile.h"
#include "app/report/Progress.h"
#include "app/report/Reporter.h"
#include "app/report/Sweep.h"
#include "app/report/Trace.h"
#include "gpu/DeviceRuntime.h"

// Everything the repetitions of one benchmark share.
struct Setting {
  const Problem& problem;
  DeviceRuntime* device;  // null without GPU runs
  std::uint32_t deviceSeed;
  Trace* trace;  // null without --trace
  Progress& progress;
  // A multi-view problem file whose views are calibrated jointly after the
  // runs, into the results (CalibratesJointly); null for none.
  const ProblemFile* views = nullptr;
};

// Tells `reporter` of each reported run and repetition as it ends, and at the
// end gives it the results (Analyze) of them all; `label` begins the status
// line's label. Returns those results: of the reported runs, after a stop of
// those that finished.
Results Measure(const Options& options, const Setting& setting, Reporter& reporter, const std::string& label = "");

// The benchmark at each value of the options' sweep. After a stop the rows
// cover the values whose repetitions all finished.
void MeasureSweep(const Options& options, const Setting& setting, SweepReporter& reporter);
