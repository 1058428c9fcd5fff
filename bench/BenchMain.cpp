// The entry point of the benchmark programs that run the simulated device:
// Google Benchmark's, with the processors the process may use in the context,
// the size of the device's default pool (bench/report.py states it).
#include <benchmark/benchmark.h>

#include <string>

#include "gpu/WorkerPool.h"

int main(int argc, char** argv) {
  benchmark::AddCustomContext("usable_processors", std::to_string(UsableProcessors()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
