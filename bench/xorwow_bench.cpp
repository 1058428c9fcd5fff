// Costs of the simulated device's generator: the computation of the skip tables (which
// the build does once), the seeding that curand_setup does per thread, and a draw, for
// comparison.
#include <benchmark/benchmark.h>

#include <memory>

#include "gpu/kernel/Xorwow.h"

namespace {

void BM_BuildTables(benchmark::State& state) {
  unsigned int check = 0;
  for (auto _ : state) {
    auto tables = std::make_unique<xorwow::detail::Tables>();
    xorwow::detail::BuildTables(tables.get());
    check ^= tables->sequence[xorwow::detail::kPowers - 1].col[0][0];
    benchmark::DoNotOptimize(check);
  }
}
BENCHMARK(BM_BuildTables)->Unit(benchmark::kMillisecond);

// Subsequence 79 is the last thread of the benchmark's population of 80.
void BM_InitSubsequence79(benchmark::State& state) {
  xorwow::State s;
  for (auto _ : state) {
    xorwow::Init(1234, 79, 0, &s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_InitSubsequence79)->Unit(benchmark::kMicrosecond);

void BM_Next(benchmark::State& state) {
  xorwow::State s;
  xorwow::Init(1234, 0, 0, &s);
  for (auto _ : state) benchmark::DoNotOptimize(xorwow::Next(&s));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Next);

}  // namespace

BENCHMARK_MAIN();
