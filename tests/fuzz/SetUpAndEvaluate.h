// What both fuzz targets do with an input that parses: the checks the program
// makes before any work, then one repetition of the benchmark on the
// optimizers the options select, at the smallest population and for one
// generation, with the summary's analysis: so that the depth check, the body,
// the objectives, the polish and its standard errors, the diagnostics and the
// targets all meet the input too.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>

#include "app/common/Options.h"
#include "app/common/Problem.h"
#include "app/report/Progress.h"
#include "app/report/Reporter.h"
#include "app/run/Measure.h"
#include "gpu/SimulatedDevice.h"

inline void SetUpAndEvaluate(const Problem& problem, const Options& options) {
  if (CheckProblem(problem, "fuzz", options)) return;  // refused: the program stops here too
  // Whatever the options ask for, a short benchmark: each input stays fast.
  Options o = options;
  o.repetitions = 1;
  o.warmup = 0;
  o.population = 4;
  o.run.generationCap = 1;
  o.run.spreadPeriod = 1;
  o.sweep.reset();
  o.summary = true;  // the polish, the diagnostics and the targets' first hits
  o.format = Format::Text;
  std::optional<SimulatedDevice> device;
  if (o.runGpu) device.emplace(1);
  Progress progress(false, stderr);
  Reporter quiet;
  Measure(o, {problem, device ? &*device : nullptr, 1, nullptr, progress}, quiet);
}
