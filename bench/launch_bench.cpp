// Cost of an empty launch on the simulated device: the empty kernel
// cuda_fitness as one block of 80 threads (the population size), with one
// worker and with the default pool.
#include <benchmark/benchmark.h>

#include "gpu/SimulatedDevice.h"

namespace {

constexpr unsigned kThreads = 80;

void BM_EmptyLaunch(benchmark::State& state) {
  SimulatedDevice device(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) Launch(device, kCudaFitness, Dim3{1}, Dim3{kThreads}, nullptr, nullptr, nullptr);
  if (device.Launches(KernelId::cuda_fitness).count != static_cast<std::size_t>(state.iterations())) state.SkipWithError("launches lost");
  state.SetLabel(device.Name());
  state.SetItemsProcessed(state.iterations() * kThreads);
}

}  // namespace

// 0 = the default pool (the processors the process may use).
BENCHMARK(BM_EmptyLaunch)->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime();
