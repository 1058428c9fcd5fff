// What both fuzz targets do with an input that parses: the checks the program
// makes before any work, then the problem set up on each optimizer the options
// select, at the smallest population, with one evaluation of its population and
// one generation, so that the depth check, the body and the objectives meet the
// input too.
#pragma once

#include "app/common/Options.h"
#include "app/common/Problem.h"
#include "calibration/Kalibrace.h"
#include "gpu/CUDA_Kalibrace.h"
#include "gpu/SimulatedDevice.h"

inline void SetUpAndEvaluate(const Problem& problem, const Options& o) {
  if (CheckProblem(problem, "fuzz", o)) return;  // refused: the program stops here too
  constexpr int kPopulation = 4;
  const auto evaluate = [&](Diferencialni& optimizer, auto prepare) {
    optimizer.SetF(o.run.F);
    optimizer.SetCR(o.run.CR);
    prepare();
    optimizer.Reprodukce();
    optimizer.StandartDeviation();
    optimizer.ElitaFitness();
  };
  if (o.runGpu) {
    SimulatedDevice device(1);
    CUDA_Kalibrace gpu(device, kPopulation, 1, o.deviceMath);
    SetUpProblem(gpu, problem);
    evaluate(gpu, [&] { gpu.PrepareRun(); });
  }
  if (o.runHost) {
    Kalibrace host;
    host.SetPopulationSize(kPopulation);
    SetUpProblem(host, problem);
    evaluate(host, [&] { host.InitPopulation(); });
  }
}
