// The auxiliary kernels, launched on the simulated device the way the GPU
// optimizer launches them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gpu/SimulatedDevice.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Two parameters make each row three doubles, with the fitness at index D.
constexpr int D = 2;

// A population of D + 1-value rows in device memory, laid out as the GPU
// optimizer uploads it: separately allocated rows behind a pointer array,
// and the int block {D, NP, points, cx, cy}.
class DevicePopulation {
 public:
  // The pointer array goes up after the rows because it holds their device addresses, which a
  // kernel follows as data[i][k]. The int block takes D from the first row's length, so there must
  // be at least one row and all rows must have the same length; five rows of three values give {2,
  // 5, 0, 0, 0}.
  DevicePopulation(DeviceRuntime& device, const std::vector<std::vector<double>>& rows) : device_(device) {
    for (const std::vector<double>& row : rows) {
      rows_.push_back(static_cast<double*>(device.Malloc(row.size() * sizeof(double))));
      device.CopyToDevice(rows_.back(), row.data(), row.size() * sizeof(double));
    }
    data = static_cast<double**>(device.Malloc(rows_.size() * sizeof(double*)));
    device.CopyToDevice(data, rows_.data(), rows_.size() * sizeof(double*));
    const int block[5] = {static_cast<int>(rows.front().size()) - 1, static_cast<int>(rows.size()), 0, 0, 0};
    int_parametry = static_cast<int*>(device.Malloc(sizeof block));
    device.CopyToDevice(int_parametry, block, sizeof block);
  }

  // Frees through the stored reference, so the device must outlive the population; the tests
  // declare the device first. A population built inside a call's argument list lives until the
  // full expression ends, which covers the launch and the copy back.
  ~DevicePopulation() {
    for (double* row : rows_) device_.Free(row);
    device_.Free(data);
    device_.Free(int_parametry);
  }

  // Row i: parameters 10 i, 10 i + 1, ..., then the given fitness.
  static std::vector<std::vector<double>> WithFitness(const std::vector<double>& fitness) {
    std::vector<std::vector<double>> rows;
    for (std::size_t i = 0; i < fitness.size(); ++i) {
      std::vector<double> row;
      // Parameters that depend on the row index tell tied rows apart: with fitness {3, 1, 2, 1,
      // 5}, row 1 is {10, 11, 1} and row 3 is {30, 31, 1}.
      for (int k = 0; k < D; ++k) row.push_back(10.0 * i + k);
      row.push_back(fitness[i]);
      rows.push_back(row);
    }
    return rows;
  }

  double** data = nullptr;
  int* int_parametry = nullptr;

 private:
  DeviceRuntime& device_;
  std::vector<double*> rows_;
};

// Returns the chosen row, parameters and fitness, as the single-thread kernel wrote it. The tests
// use this result as the reference for SharedElita.
std::vector<double> Elita(SimulatedDevice& device, const DevicePopulation& population) {
  double* vysledek = static_cast<double*>(device.Malloc((D + 1) * sizeof(double)));
  Launch(device, kElitaKernel, Dim3{1}, Dim3{1}, population.data, vysledek, population.int_parametry);
  std::vector<double> best(D + 1);
  device.CopyToHost(best.data(), vysledek, best.size() * sizeof(double));
  device.Free(vysledek);
  return best;
}

// The int block comes before the result here, the reverse of the argument order of kElitaKernel.
// The result is one double.
double StandartDeviation(SimulatedDevice& device, const DevicePopulation& population) {
  double* vysledek = static_cast<double*>(device.Malloc(sizeof(double)));
  Launch(device, kStandartDeviationKernel, Dim3{1}, Dim3{1}, population.data, population.int_parametry, vysledek);
  double odchylka = 0;
  device.CopyToHost(&odchylka, vysledek, sizeof odchylka);
  device.Free(vysledek);
  return odchylka;
}

// The two queries of the tuned form: one block of `threads` that stages the
// objective values in shared memory (one more value: the mean).
std::vector<double> SharedElita(SimulatedDevice& device, const DevicePopulation& population, std::size_t np,
                                unsigned threads) {
  double* vysledek = static_cast<double*>(device.Malloc((D + 1) * sizeof(double)));
  // The byte count is worked out from np, so np must equal the population's number of rows; five
  // rows ask for 6 * 8 = 48 bytes.
  LaunchShared(device, kElitaSharedKernel, Dim3{1}, Dim3{threads}, (np + 1) * sizeof(double), population.data,
               vysledek, population.int_parametry);
  std::vector<double> best(D + 1);
  device.CopyToHost(best.data(), vysledek, best.size() * sizeof(double));
  device.Free(vysledek);
  return best;
}

double SharedStandartDeviation(SimulatedDevice& device, const DevicePopulation& population, std::size_t np,
                               unsigned threads) {
  double* vysledek = static_cast<double*>(device.Malloc(sizeof(double)));
  LaunchShared(device, kStandartDeviationSharedKernel, Dim3{1}, Dim3{threads}, (np + 1) * sizeof(double),
               population.data, population.int_parametry, vysledek);
  double odchylka = 0;
  device.CopyToHost(&odchylka, vysledek, sizeof odchylka);
  device.Free(vysledek);
  return odchylka;
}

// Comparing bytes instead of values lets a NaN equal the same NaN and keeps -0.0 apart from 0.0,
// neither of which == does.
std::string Bits(double x) { return std::string(reinterpret_cast<const char*>(&x), sizeof x); }

// Runs the seeding kernel and returns one state per thread of the whole grid, indexed across
// blocks. Only the x extents enter the count, so grid and block must be one-dimensional; 3 blocks
// of 1024 give 3072 states, the last at index 3071.
std::vector<curandState> CurandSetup(SimulatedDevice& device, Dim3 grid, Dim3 block, unsigned long seed) {
  std::vector<curandState> states(std::size_t{grid.x} * block.x);
  curandState* d_state = static_cast<curandState*>(device.Malloc(states.size() * sizeof(curandState)));
  Launch(device, kCurandSetup, grid, block, d_state, seed);
  device.CopyToHost(states.data(), d_state, states.size() * sizeof(curandState));
  device.Free(d_state);
  return states;
}

// Takes in the whole struct, so an equality of two results covers every word of the state and not
// only d and v.
std::string Bytes(const curandState& state) {
  return std::string(reinterpret_cast<const char*>(&state), sizeof state);
}

TEST(ElitaKernel, CopiesTheFirstOfTheBestRowsAndNeverChoosesNaN) {
  struct Case {
    const char* name;
    std::vector<double> fitness;
    std::size_t best;
  };
  // The expected rows are those of a scan that starts at row 0 and moves on only to a strictly
  // smaller value. Comparisons with NaN are false, so in {3, NaN, 2, NaN} only the 2 displaces the
  // 3, and a NaN in row 0 is not displaced at all.
  const Case cases[] = {
      {"tied best rows: the lowest index wins", {3, 1, 2, 1, 5}, 1},
      {"best in row 0", {0.5, 1, 2, 0.5}, 0},
      {"NaN in row 0 stays the result", {kNaN, 1, 0.5}, 0},
      {"NaN elsewhere is never chosen", {3, kNaN, 2, kNaN}, 2},
      {"best in the last row", {3, 2, 1, -1e300}, 3},
  };
  SimulatedDevice device(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = DevicePopulation::WithFitness(c.fitness);
    const DevicePopulation population(device, rows);
    const std::vector<double> best = Elita(device, population);
    // The bytes are compared because == would reject a correctly copied row whose fitness is NaN.
    EXPECT_EQ(std::memcmp(best.data(), rows[c.best].data(), best.size() * sizeof(double)), 0)
        << "got the row with parameters " << best[0] << ", " << best[1];
  }
}

TEST(StandartDeviationKernel, SampleDeviationInSinglePrecision) {
  SimulatedDevice device(3);
  {
    SCOPED_TRACE("equal values (exact in single precision)");
    EXPECT_EQ(StandartDeviation(device, DevicePopulation(device, DevicePopulation::WithFitness({2.5, 2.5, 2.5, 2.5}))),
              0.0);
  }
  {
    SCOPED_TRACE("1, 2, 3, 4: divisor NP - 1, division and root in float");
    // The mean is 2.5 and the squared deviations are 2.25 + 0.25 + 0.25 + 2.25 = 5, which the
    // divisor 3 turns into the 5 / 3 under the root.
    const double odchylka =
        StandartDeviation(device, DevicePopulation(device, DevicePopulation::WithFitness({1, 2, 3, 4})));
    EXPECT_EQ(odchylka, static_cast<double>(std::sqrt(5.0f / 3.0f)));
    EXPECT_NE(odchylka, std::sqrt(5.0 / 3.0)) << "computed in double precision";
  }
  {
    SCOPED_TRACE("a NaN value");
    EXPECT_TRUE(std::isnan(
        StandartDeviation(device, DevicePopulation(device, DevicePopulation::WithFitness({1, kNaN, 3, 4})))));
  }
}

TEST(SharedQueries, GiveTheOneThreadKernelsBitsWhateverTheBlock) {
  // Values of mixed signs and magnitudes, whose sum in double depends on the
  // order of the additions (checked below), so that a staging that loses,
  // repeats or reorders a value shows in the spread's bits.
  std::vector<double> mixed;
  // A fixed start value and unsigned arithmetic, which wraps modulo 2^64, give the same fixture on
  // every run.
  std::uint64_t lcg = 12345;
  for (int i = 0; i < 1500; ++i) {
    lcg = lcg * 6364136223846793005u + 1442695040888963407u;
    // The shift leaves 53 bits, as many as a double holds exactly, and the divisor is 2^53, so
    // unit lies in [0, 1) without rounding.
    const double unit = static_cast<double>(lcg >> 11) / 9007199254740992.0;
    // Every third value, from index 0 on, is negated, and the exponent runs from -30 to 29, so
    // small terms are rounded differently depending on what was added before them.
    mixed.push_back((i % 3 == 0 ? -1 : 1) * std::ldexp(unit, static_cast<int>(lcg % 60) - 30));
  }
  double forward = 0, backward = 0;
  for (double v : mixed) forward += v;
  for (auto v = mixed.rbegin(); v != mixed.rend(); ++v) backward += *v;
  ASSERT_NE(Bits(forward), Bits(backward)) << "the fixture cannot tell the order of the sum";

  struct Case {
    const char* name;
    std::vector<double> fitness;
  };
  const Case cases[] = {
      {"tied best rows", {3, 1, 2, 1, 5}},
      {"NaN in row 0", {kNaN, 1, 0.5}},
      {"NaN elsewhere", {3, kNaN, 2, kNaN}},
      {"zeros of both signs tie", {1, -0.0, 0.0, 2}},
      {"four values", {1, 2, 3, 4}},
      {"1500 mixed values", mixed},
  };
  SimulatedDevice device(3);
  for (const Case& c : cases) {
    const std::size_t np = c.fitness.size();
    const DevicePopulation population(device, DevicePopulation::WithFitness(c.fitness));
    // The single-thread results are taken once per case, and each block size below must reproduce
    // them from the same device rows.
    const std::vector<double> best = Elita(device, population);
    const double spread = StandartDeviation(device, population);
    // One thread staging everything, fewer threads than values (each stages
    // several), a warp, and one thread per value up to the largest block.
    for (unsigned threads : {1u, 3u, 32u, static_cast<unsigned>(std::min<std::size_t>((np + 31) / 32 * 32, 1024))}) {
      // The last thread count is np rounded up to a multiple of 32 and capped at 1024: 5 values
      // give 32 threads, while 1500 give 1504 and so 1024, leaving some threads with more than one
      // value.
      SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
      const std::vector<double> shared = SharedElita(device, population, np, threads);
      EXPECT_EQ(std::memcmp(shared.data(), best.data(), best.size() * sizeof(double)), 0)
          << "got the row with parameters " << shared[0] << ", " << shared[1];
      EXPECT_EQ(Bits(SharedStandartDeviation(device, population, np, threads)), Bits(spread));
    }
  }
}

TEST(SharedQueries, AQueryPastItsSharedMemoryAbortsWhereItIsChecked) {
  if (!SimulatedDevice::kChecksSharedMemory) GTEST_SKIP() << "a release build leaves shared memory unchecked";
  // This style runs the test binary anew for the death statement instead of only forking, which
  // matters when a process may hold other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The spread stages NP values and their mean: NP doubles are one short.
  std::vector<double> fitness(40);
  for (std::size_t i = 0; i < fitness.size(); ++i) fitness[i] = static_cast<double>(i);
  // Builds its own device and population, so that the process expected to die goes through the
  // whole launch by itself and shares no device with the passing call.
  const auto query = [&fitness](std::size_t bytes) {
    SimulatedDevice device(1);
    const DevicePopulation population(device, DevicePopulation::WithFitness(fitness));
    double* vysledek = static_cast<double*>(device.Malloc(sizeof(double)));
    LaunchShared(device, kStandartDeviationSharedKernel, Dim3{1}, Dim3{32}, bytes, population.data,
                 population.int_parametry, vysledek);
    device.Free(vysledek);
  };
  query((fitness.size() + 1) * sizeof(double));  // exactly enough: no report
  // The 40 values fill bytes 0 to 319, so the mean is the first write outside, at byte 320. The
  // pattern accepts either AddressSanitizer's report or the message with the exact position.
  EXPECT_DEATH(query(fitness.size() * sizeof(double)),
               "heap-buffer-overflow|wrote outside its 320 bytes of shared memory, at byte 320");
}

TEST(CurandSetup, ThreadTStartsSubsequenceTOfTheSharedSeed) {
  SimulatedDevice device(3);
  for (unsigned long seed : {0ul, 1ul, 1234ul, 0xFFFFFFFFul, 1700000000ul}) {
    for (Dim3 grid : {Dim3{1}, Dim3{3}}) {
      for (unsigned threads : {1u, 80u, 1024u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << grid.x << " blocks of " << threads);
        const std::vector<curandState> states = CurandSetup(device, grid, Dim3{threads}, seed);
        std::set<std::string> distinct;
        // The index t runs on across blocks: with 3 blocks of 80, thread 80 is the first of the
        // second block and must start subsequence 80, not 0 again.
        for (unsigned t = 0; t < states.size(); ++t) {
          curandState expected;
          curand_init(seed, t, 0, &expected);
          // A fatal assertion stops at the first wrong thread, where up to 3072 failures could
          // follow.
          ASSERT_EQ(Bytes(states[t]), Bytes(expected)) << "thread " << t;
          distinct.insert(Bytes(states[t]));
        }
        EXPECT_EQ(distinct.size(), states.size()) << "two subsequences start in the same state";
      }
    }
  }
}

// The states of a few threads as golden_generation_replay.py's XORWOW, written
// apart from the device code, computes them: the Weyl counter d, then v0 ... v4.
TEST(CurandSetup, StatesMatchTheIndependentReplay) {
  struct Case {
    unsigned long seed;
    Dim3 grid, block;
    unsigned thread;
    unsigned words[6];
  };
  // The two rows of seed 1234 share their first word because a move by whole subsequences leaves d
  // unchanged; only v0 ... v4 tell threads 1 and 79 apart.
  const Case cases[] = {
      {0, Dim3{1}, Dim3{1}, 0, {0x2abc4dd5u, 0x58213ed2u, 0x455f2458u, 0xf8a42704u, 0xdcd8f87cu, 0x511db0d6u}},
      {1234, Dim3{1}, Dim3{80}, 1, {0x3198c20fu, 0x92b6dcf7u, 0xc4fa183du, 0xf2cc7e34u, 0x0d8d4738u, 0xbc615f58u}},
      {1234, Dim3{1}, Dim3{80}, 79, {0x3198c20fu, 0xbf982496u, 0x1a537b58u, 0xa91f65f7u, 0x38853128u, 0xf9165584u}},
      {0xFFFFFFFFul, Dim3{1}, Dim3{1024}, 1023,
       {0x47aeab86u, 0x3d0c8a3au, 0x3d14e436u, 0xec5b2a84u, 0x82718efcu, 0x3d0f6ff3u}},
      {1700000000ul, Dim3{3}, Dim3{1024}, 3071,
       {0x936068d5u, 0x7ea5df22u, 0x4d8702eau, 0x07343389u, 0x121d77e0u, 0xf0ea6f01u}},
  };
  SimulatedDevice device(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", thread " << c.thread);
    // The bounds-checked access turns a thread number beyond grid times block into an exception
    // instead of a stray read.
    const curandState state = CurandSetup(device, c.grid, c.block, c.seed).at(c.thread);
    EXPECT_EQ(state.d, c.words[0]);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(state.v[k], c.words[1 + k]) << "v" << k;
  }
}

TEST(CurandSetup, EqualSeedsGiveEqualStates) {
  SimulatedDevice device(3);
  const std::vector<curandState> first = CurandSetup(device, Dim3{1}, Dim3{80}, 42);
  const std::vector<curandState> second = CurandSetup(device, Dim3{1}, Dim3{80}, 42);
  const std::vector<curandState> other = CurandSetup(device, Dim3{1}, Dim3{80}, 43);
  for (std::size_t t = 0; t < first.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(Bytes(first[t]), Bytes(second[t]));
    // A changed seed has to show in each thread's state, not merely somewhere in the array.
    EXPECT_NE(Bytes(first[t]), Bytes(other[t]));
  }
}

TEST(SimulatedKernels, SeedingDoesNotDependOnTheNumberOfWorkers) {
  // The single-thread kernels run inline whatever the pool; this one is cut into slices.
  SimulatedDevice serial(1);
  SimulatedDevice parallel(7);
  const std::vector<curandState> expected = CurandSetup(serial, Dim3{3}, Dim3{80}, 1700000000);
  // The 240 threads do not divide evenly among 7 workers, so the slices cannot all have the same
  // length.
  const std::vector<curandState> states = CurandSetup(parallel, Dim3{3}, Dim3{80}, 1700000000);
  // Equal sizes must be established first, since the comparison below reads as many bytes from
  // both arrays.
  ASSERT_EQ(states.size(), expected.size());
  EXPECT_EQ(std::memcmp(states.data(), expected.data(), states.size() * sizeof(curandState)), 0);
}

}  // namespace
