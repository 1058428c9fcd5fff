/*
 * Groups the runs by optimizer, in the order of kOptimizerNames, and reduces each group to
 * statistics or to its best run. Both functions skip an optimizer without runs, so their results
 * may be shorter than that list.
 */
#include "app/analysis/Summary.h"

#include <chrono>

Summary Summarize(const std::vector<RunRecord>& runs) {
  Summary summary;
  for (const char* name : kOptimizerNames) {
    std::vector<double> ms, perGeneration, generations, evaluations, best;
    std::string device;
    for (const RunRecord& r : runs) {
      if (r.optimizer != name) continue;
      device = r.device;
      ms.push_back(std::chrono::duration<double, std::milli>(r.result.elapsed).count());
      perGeneration.push_back(MicrosecondsPerGeneration(r));
      generations.push_back(Generations(r));
      evaluations.push_back(r.evaluations);
      best.push_back(r.best.back());
    }
    // StatisticsOf throws on an empty sample, so an optimizer that did not run must be left out
    // here.
    if (ms.empty()) continue;
    summary.optimizers.push_back({name, device, static_cast<int>(ms.size()), StatisticsOf(ms),
                                  StatisticsOf(perGeneration), StatisticsOf(generations),
                                  StatisticsOf(evaluations), StatisticsOf(best)});
  }
  // Relies on kOptimizerNames putting gpu directly before host. Medians of 300 us for host and 100
  // us for gpu give a ratio of 3.
  if (summary.optimizers.size() >= 2 && summary.optimizers[0].optimizer == "gpu" &&
      summary.optimizers[1].optimizer == "host")
    summary.hostToGpuRatio = summary.optimizers[1].perGenerationMicroseconds.median /
                             summary.optimizers[0].perGenerationMicroseconds.median;
  for (const RunRecord& r : runs)
    if (r.optimizer == "gpu") summary.deviceMath = r.deviceMath;
  for (const RunRecord& r : runs)
    if (r.deviceSeed) summary.deviceSeed = r.deviceSeed;
  return summary;
}

// The pointers refer to elements of runs, which must outlive them unchanged.
std::vector<const RunRecord*> BestRuns(const std::vector<RunRecord>& runs) {
  std::vector<const RunRecord*> best;
  for (const char* name : kOptimizerNames) {
    const RunRecord* b = nullptr;
    for (const RunRecord& r : runs)
      if (r.optimizer == name && (!b || r.best.back() < b->best.back())) b = &r;
    if (b) best.push_back(b);
  }
  return best;
}
