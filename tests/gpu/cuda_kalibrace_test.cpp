// The GPU optimizer on the simulated device: its buffers, the upload, the
// alternating row sets, the queries, release and determinism.
#include "gpu/CUDA_Kalibrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/problem/Scenario.h"
#include "app/run/RunLoop.h"
#include "bench/BenchProblem.h"
#include "gpu/FaultInjectingDevice.h"
#include "gpu/SimulatedDevice.h"
#include "gpu/kernel/Kernels.h"
#include "optimizer/HostRandom.h"
#include "tests/support/CalibrationFixture.h"

namespace {

namespace fixture = calibration_fixture;

using Row = std::vector<double>;

// Seeds the device generators only. The host population comes from hostrandom, so a test that
// compares two objects, or counts on a strict improvement, has to seed that one as well.
constexpr std::uint32_t kSeed = 1700000000;

// Copies `count` elements out of device memory as raw bytes, so T has to be a plain type that
// survives a byte copy. A count of zero gives an empty vector and a zero-byte copy.
template <class T>
std::vector<T> Read(DeviceRuntime& device, const T* p, std::size_t count) {
  std::vector<T> values(count);
  device.CopyToHost(values.data(), p, count * sizeof(T));
  return values;
}

// `rows` is a host list that holds device addresses: it can be walked here, but its targets are
// reachable only through CopyToHost. A row is nine doubles, the eight parameters at 0 to 7 and the
// objective value at 8.
std::vector<Row> ReadRows(DeviceRuntime& device, const std::vector<double*>& rows) {
  std::vector<Row> values;
  for (const double* row : rows) values.push_back(Read(device, row, 9));
  return values;
}

// Copies the values rather than the pointers, so the result stays a snapshot of the population as
// it was when later calls change gpu.data.
std::vector<Row> HostRows(const CUDA_Kalibrace& gpu) {
  std::vector<Row> rows;
  for (const auto& row : gpu.data) rows.emplace_back(row.get(), row.get() + 9);
  return rows;
}

// The lowest objective value, the first row among equals.
Row Best(const std::vector<Row>& rows) {
  // Dereferences the result of min_element directly, so `rows` must not be empty.
  return *std::min_element(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a[8] < b[8]; });
}

// Lets EXPECT_EQ compare objects bit by bit: this tells 0.0 from -0.0, finds a NaN equal to
// itself, and works for structs without an operator==.
std::string Bytes(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

// The box problem set up and uploaded, with F = 0.5 and CR = 0.99.
class CudaKalibraceTest : public testing::Test {
 protected:
  // Changes the host side only. Nothing reaches the device buffers until a test calls PrepareRun,
  // so a test that launches a generation has to call that first.
  CudaKalibraceTest() {
    fixture::Apply(gpu);
    gpu.SetF(0.5f);
    gpu.SetCR(0.99f);
  }

  // Each Reprodukce swaps d_data and d_vysledek, so the parity of the total number of generations
  // decides which row set holds the current population: h_dataRows after an even number,
  // h_vysledekRows after an odd one.
  void Generations(int n) {
    for (int i = 0; i < n; ++i) gpu.Reprodukce();
  }

  // Declared before `gpu`, which keeps a reference to it: members are destroyed in reverse order,
  // so the optimizer releases its buffers while the device still exists.
  SimulatedDevice device{2};
  CUDA_Kalibrace gpu{device, 80, kSeed};
};

TEST(CudaKalibraceConstruction, AllocatesEveryBufferAndSeedsTheGenerators) {
  // 4 is the smallest population the constructor accepts; the buffer sizes below are formulas in
  // n, so the three sizes show which buffers grow with the population.
  for (int np : {4, 80, 200}) {
    SCOPED_TRACE(testing::Message() << "population " << np);
    const std::size_t n = np;
    SimulatedDevice device(2);
    const CUDA_Kalibrace gpu(device, np, kSeed);

    // A multiset, because sizes repeat and the number of buffers of one size matters. For a
    // population of 80 it holds 160 rows and 8 other buffers, 168 in all.
    std::multiset<std::size_t> expected;
    for (std::size_t i = 0; i < 2 * n; ++i) expected.insert(72);  // rows of D + 1 doubles
    // In order: the two pointer arrays, the two bounds of 8 doubles, the body that is still empty,
    // 2 double parameters, 5 int parameters, and the generator states at 48 bytes each. The
    // zero-byte body counts as an allocation too, so it must be released like the others.
    expected.insert({8 * n, 8 * n, 64, 64, 0, 16, 20, 48 * n});
    EXPECT_EQ(device.LiveSizes(), expected);
    EXPECT_EQ(device.Allocations(), expected.size());
    EXPECT_EQ(device.Releases(), 0u);

    // The constructor itself launches the generator setup, once, in a single block with one thread
    // per individual at these sizes. PrepareRun does not have to come first.
    const SimulatedDevice::LaunchRecord setup = device.Launches(KernelId::curand_setup);
    EXPECT_EQ(setup.count, 1u);
    EXPECT_EQ(std::vector<unsigned>({setup.grid.x, setup.grid.y, setup.grid.z}), std::vector<unsigned>({1, 1, 1}));
    EXPECT_EQ(std::vector<unsigned>({setup.block.x, setup.block.y, setup.block.z}),
              std::vector<unsigned>({static_cast<unsigned>(np), 1, 1}));
    EXPECT_EQ(device.Launches(KernelId::ReprodukceKernel).count, 0u);

    // The pointer arrays list the two disjoint row sets; state t is subsequence t of the seed.
    EXPECT_EQ(Read(device, gpu.d_data, n), gpu.h_dataRows);
    EXPECT_EQ(Read(device, gpu.d_vysledek, n), gpu.h_vysledekRows);
    std::set<double*> rows(gpu.h_dataRows.begin(), gpu.h_dataRows.end());
    rows.insert(gpu.h_vysledekRows.begin(), gpu.h_vysledekRows.end());
    // The set drops duplicates, so 2n distinct addresses prove both that no row is listed twice
    // and that the two sets share none. A shared row would be read and written in the same
    // generation.
    EXPECT_EQ(rows.size(), 2 * n);
    const std::vector<curandState> states = Read(device, gpu.d_state, n);
    for (unsigned t = 0; t < n; ++t) {
      curandState expectedState;
      curand_init(kSeed, t, 0, &expectedState);
      // ASSERT rather than EXPECT, so the first wrong state ends the test instead of printing one
      // failure per individual.
      ASSERT_EQ(Bytes(&states[t], sizeof(curandState)), Bytes(&expectedState, sizeof expectedState)) << "state " << t;
    }
  }
}

// The device kernel draws its donors as the host does: a population it could
// not draw three distinct partners from is refused before any buffer exists.
TEST(CudaKalibraceConstruction, RefusesAPopulationOfThree) {
  SimulatedDevice device(2);
  EXPECT_THROW(
      {
        try {
          CUDA_Kalibrace gpu(device, 3, kSeed);
        } catch (const std::invalid_argument& e) {
          // The message is checked inside the statement and the exception is then thrown on,
          // because EXPECT_THROW sees only the type and would fail if the inner handler swallowed
          // it.
          EXPECT_STREQ(e.what(), "population must be at least 4, got 3");
          throw;
        }
      },
      std::invalid_argument);
  EXPECT_EQ(device.LeakReport(), "");
}

TEST(CudaKalibraceConstruction, SetBodyResizesTheBodyBuffer) {
  SimulatedDevice device(2);
  CUDA_Kalibrace gpu(device, 80, kSeed);
  const std::size_t allocations = device.Allocations();
  gpu.SetBody(6, 3, 8);
  EXPECT_EQ(device.LiveSizes().count(0), 0u) << "the empty body buffer is still live";
  // 320 bytes are 8 points of 40 bytes. The old buffer is replaced, not kept beside the new one,
  // which is why exactly one more allocation and one release are expected.
  EXPECT_EQ(device.LiveSizes().count(320), 1u);
  EXPECT_EQ(device.Allocations(), allocations + 1);
  EXPECT_EQ(device.Releases(), 1u);
}

TEST(CudaKalibraceConstruction, PrepareRunFitsTheBodyBufferToTheCurrentBody) {
  struct Case {
    const char* name;
    std::function<void(CUDA_Kalibrace&)> change;
    int points;
  };
  // In these cases the body changes after, or without, a call of the SetBody that resizes the
  // buffer, so its size no longer fits when PrepareRun starts. In the last one the buffer has 320
  // bytes for 8 points and has to become 280 for 7.
  const Case cases[] = {
      {"a point added to the public body", [](CUDA_Kalibrace& gpu) { gpu.teleso.AddPoint(1, 2, 3); }, 1},
      {"the base class's SetBody", [](CUDA_Kalibrace& gpu) { static_cast<Kalibrace&>(gpu).SetBody(6, 3, 8); }, 8},
      {"a point removed after SetBody",
       [](CUDA_Kalibrace& gpu) {
         gpu.SetBody(6, 3, 8);
         gpu.teleso.RemovePoint(2);
       },
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedDevice device(2);
    {
      // The inner scope ends the optimizer's life before the leak report is read; inside it the
      // buffers are still live and would be reported.
      CUDA_Kalibrace gpu(device, 80, kSeed);
      c.change(gpu);
      gpu.PrepareRun();
      const std::size_t bytes = c.points * sizeof(Bod);
      // At a population of 80 no other buffer has 40, 280 or 320 bytes, so a count of one can only
      // be the body.
      EXPECT_EQ(device.LiveSizes().count(bytes), 1u);
      const std::vector<Bod> image = DeviceImage(gpu.teleso);
      EXPECT_EQ(Bytes(Read(device, gpu.d_Body, c.points).data(), bytes), Bytes(image.data(), bytes));
    }
    EXPECT_EQ(device.LeakReport(), "");
  }
}

TEST(CudaKalibraceConstruction, AnEmptyBodyUploadsNothing) {
  SimulatedDevice device(2);
  CUDA_Kalibrace gpu(device, 80, kSeed);
  gpu.PrepareRun();  // a zero-byte copy into the zero-byte body buffer
  // The order is dimension, population, number of points, then the centre's x and y. Without a
  // SetCenter call the centre is 768, 1024.
  EXPECT_EQ(Read(device, gpu.d_int_parametry, 5), std::vector<int>({8, 80, 0, 768, 1024}));
  // Parents worse than any trial: with nothing observed every trial scores 0.
  for (int i = 0; i < 80; ++i) {
    const double fitness = i + 1.0;
    // Written straight into the device rows, after PrepareRun, which would overwrite them with the
    // host population. No generation has run yet, so h_dataRows are the parents.
    device.CopyToDevice(gpu.h_dataRows[i] + 8, &fitness, sizeof fitness);
  }
  gpu.Reprodukce();
  // The parents score 1 to 80 and a trial scores 0, so selection has to take the trial in every
  // row. A row that kept its parent would show its index plus one.
  for (const Row& row : ReadRows(device, gpu.h_vysledekRows)) ASSERT_EQ(row[8], 0.0);
  EXPECT_EQ(gpu.ElitaFitness(), 0.0);
}

TEST_F(CudaKalibraceTest, PrepareRunUploadsTheHostProblem) {
  gpu.PrepareRun();
  // On a new object d_data designates h_dataRows, so the first upload lands there.
  EXPECT_EQ(ReadRows(device, gpu.h_dataRows), HostRows(gpu));
  EXPECT_EQ(Read(device, gpu.d_spodni_mez, 8), Row({100, 100, -1.6, -1.6, -1.6, -50, -50, 10}));
  EXPECT_EQ(Read(device, gpu.d_horni_mez, 8), Row({5000, 5000, 1.6, 1.6, 1.6, 50, 50, 500}));
  const std::vector<Bod> image = DeviceImage(gpu.teleso);
  const std::vector<Bod> uploaded = Read(device, gpu.d_Body, 8);
  EXPECT_EQ(Bytes(uploaded.data(), 320), Bytes(image.data(), 320));
  // 0.5 is exact in single precision but 0.99 is not: SetCR takes a float, so the device holds
  // 0.99f widened to double, which differs from the double 0.99.
  EXPECT_EQ(Read(device, gpu.d_double_parametry, 2), Row({0.5, static_cast<double>(0.99f)}));
  EXPECT_EQ(Read(device, gpu.d_int_parametry, 5), std::vector<int>({8, 80, 8, 400, 300}));
}

TEST_F(CudaKalibraceTest, TheDeviceCentreIsTruncatedTowardZero) {
  struct Case {
    double cx, cy;
    int x, y;
  };
  // The values separate truncation from its neighbours: rounding would make 2.9 a 3, and rounding
  // down would make -0.5 a -1 and -1.9 a -2. The last case has nothing to cut off.
  const Case cases[] = {{200.5, 150.5, 200, 150}, {-0.5, -0.5, 0, 0}, {-1.9, 2.9, -1, 2}, {768, 1024, 768, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "centre (" << c.cx << ", " << c.cy << ")");
    gpu.SetCenter(c.cx, c.cy);
    gpu.PrepareRun();
    EXPECT_EQ(Read(device, gpu.d_int_parametry, 5), std::vector<int>({8, 80, 8, c.x, c.y}));
    EXPECT_EQ(gpu.kamera.GetCx(), c.cx) << "the host keeps its centre";
  }
}

TEST_F(CudaKalibraceTest, SettersReachTheDeviceOnlyThroughPrepareRun) {
  gpu.PrepareRun();
  // Snapshots of what the first upload put on the device. The setters below change only host
  // values, so these must still match until the second PrepareRun.
  const Row doubles = Read(device, gpu.d_double_parametry, 2);
  const std::vector<int> ints = Read(device, gpu.d_int_parametry, 5);
  const std::vector<Bod> body = Read(device, gpu.d_Body, 8);
  gpu.SetF(0.25f);
  gpu.SetCR(0.5f);
  gpu.SetCenter(10.5, 20.5);
  gpu.SetImagePoint(5, 6, 3);
  EXPECT_EQ(Read(device, gpu.d_double_parametry, 2), doubles);
  EXPECT_EQ(Read(device, gpu.d_int_parametry, 5), ints);
  EXPECT_EQ(Bytes(Read(device, gpu.d_Body, 8).data(), 320), Bytes(body.data(), 320));
  gpu.PrepareRun();
  // 0.25 and 0.5 are exact in single precision, so the literals can be compared without the float
  // cast that 0.99 needs.
  EXPECT_EQ(Read(device, gpu.d_double_parametry, 2), Row({0.25, 0.5}));
  EXPECT_EQ(Read(device, gpu.d_int_parametry, 5), std::vector<int>({8, 80, 8, 10, 20}));
  // The last argument of SetImagePoint is the point's index, so point 3 carries the new coordinate
  // 5 once the body is uploaded again.
  EXPECT_EQ(Read(device, gpu.d_Body, 8)[3].ZobrX, 5);
}

TEST_F(CudaKalibraceTest, GenerationsAlternateTheRowSets) {
  // Kept to compare addresses: a generation exchanges the two pointer arrays and copies no rows
  // back, so after the swap the same two addresses must appear in the opposite members.
  double** const first = gpu.d_data;
  double** const second = gpu.d_vysledek;
  gpu.PrepareRun();
  const std::vector<Row> parents = HostRows(gpu);
  // A sentinel in the rows about to be written: better than any parent, so a
  // generation that took them for its parents would keep it.
  const Row sentinel(9, -1.0);
  for (double* row : gpu.h_vysledekRows) device.CopyToDevice(row, sentinel.data(), 9 * sizeof(double));

  gpu.Reprodukce();
  EXPECT_EQ(gpu.d_data, second);
  EXPECT_EQ(gpu.d_vysledek, first);
  EXPECT_EQ(ReadRows(device, gpu.h_dataRows), parents) << "the generation wrote the rows it read";
  const std::vector<Row> children = ReadRows(device, gpu.h_vysledekRows);
  int replaced = 0;
  for (int i = 0; i < 80; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(children[i][8], 0.0) << "not written from the h_dataRows parents";
    // Child i competes only with parent i, so the comparison holds row by row and not just for the
    // best of the population.
    EXPECT_LE(children[i][8], parents[i][8]);
    replaced += children[i] != parents[i];
  }
  // Without this, a generation that merely copied its parents would pass the checks above.
  EXPECT_GT(replaced, 0);

  {
    SCOPED_TRACE("after an odd number: the queries read the h_vysledekRows rows");
    Row best(9);
    gpu.Elita(best.data());
    EXPECT_EQ(best, Best(children));
    EXPECT_EQ(gpu.ElitaFitness(), best[8]);
  }

  // With the one generation above this makes ten, an even number, so both pointers are back where
  // they began.
  Generations(9);
  EXPECT_EQ(gpu.d_data, first);
  EXPECT_EQ(gpu.d_vysledek, second);
}

TEST_F(CudaKalibraceTest, PrepareRunAfterAnOddNumberUploadsIntoTheCurrentRows) {
  gpu.PrepareRun();
  // Three swaps leave d_data on the h_vysledekRows set, so the upload must follow the pointer
  // instead of going to h_dataRows as it did the first time.
  Generations(3);
  const std::vector<Row> other = ReadRows(device, gpu.h_dataRows);
  gpu.PrepareRun();
  EXPECT_EQ(ReadRows(device, gpu.h_vysledekRows), HostRows(gpu));
  EXPECT_EQ(ReadRows(device, gpu.h_dataRows), other) << "the rows d_data does not designate were written";
  Row best(9);
  gpu.Elita(best.data());
  // The query has to find the best row of the new upload, not of the generation that was there
  // before it.
  EXPECT_EQ(best, Best(HostRows(gpu)));
}

TEST_F(CudaKalibraceTest, QueriesAgreeWithEachOtherAndWithTheHostValues) {
  gpu.PrepareRun();
  // The kernel's arithmetic: double sums, single-precision quotients and root.
  double sum = 0;
  for (const auto& row : gpu.data) sum += row[8];
  // The sum is narrowed to float before it is divided, and the quotient widened again. The
  // comparison below is exact, so leaving out a cast or dividing in double could change the last
  // bits and fail the test.
  const double mean = static_cast<float>(sum) / 80.0f;
  double squares = 0;
  for (const auto& row : gpu.data) squares += (row[8] - mean) * (row[8] - mean);
  // The divisor is 79, one less than the population: the sample form of the deviation.
  EXPECT_EQ(gpu.StandartDeviation(), static_cast<double>(std::sqrt(static_cast<float>(squares) / 79.0f)));
  // The qualified name calls the host's computation on gpu.data instead of the device query. The
  // two round differently, so they agree only within a relative tolerance of one in a million.
  EXPECT_NEAR(gpu.StandartDeviation(), gpu.Diferencialni::StandartDeviation(),
              1e-6 * gpu.Diferencialni::StandartDeviation());

  // The counts add up on one object: the queries run after 0, 1 and 11 generations in total, so
  // both row sets are read.
  for (int generations : {0, 1, 10}) {
    SCOPED_TRACE(testing::Message() << "after " << generations << " more generations");
    Generations(generations);
    Row best(9);
    gpu.Elita(best.data());
    EXPECT_EQ(gpu.ElitaFitness(), best[8]);
  }
}

TEST(CudaKalibraceRelease, NothingStaysAllocatedWhateverTheParity) {
  // An odd count ends with the two row sets exchanged. A destructor that released the rows of one
  // pointer array twice, or relied on the initial order, would show at 1 or 11.
  for (int generations : {0, 1, 2, 11}) {
    SCOPED_TRACE(testing::Message() << generations << " generations");
    SimulatedDevice device(2);
    {
      CUDA_Kalibrace gpu(device, 80, kSeed);
      fixture::Apply(gpu);
      gpu.PrepareRun();
      for (int i = 0; i < generations; ++i) gpu.Reprodukce();
      Row best(9);
      // The queries belong to the test because in this form each allocates a result buffer of its
      // own, which has to be gone again when the object is destroyed.
      gpu.Elita(best.data());
      gpu.ElitaFitness();
      gpu.StandartDeviation();
    }
    EXPECT_EQ(device.Allocations(), device.Releases());
    EXPECT_EQ(device.LiveBytes(), 0u);
    EXPECT_EQ(device.LeakReport(), "");
  }
}

TEST(CudaKalibraceRelease, AQueryReportsAFailedReleaseOfItsBuffer) {
  using Call = FaultInjectingDevice::Call;
  Row best(9);
  const std::pair<const char*, std::function<void(CUDA_Kalibrace&)>> queries[] = {
      {"Elita", [&](CUDA_Kalibrace& gpu) { gpu.Elita(best.data()); }},
      {"ElitaFitness", [](CUDA_Kalibrace& gpu) { gpu.ElitaFitness(); }},
      {"StandartDeviation", [](CUDA_Kalibrace& gpu) { gpu.StandartDeviation(); }},
  };
  FaultInjectingDevice device(std::make_unique<SimulatedDevice>(2));
  CUDA_Kalibrace gpu(device, 80, kSeed);
  gpu.PrepareRun();
  for (const auto& [name, query] : queries) {
    SCOPED_TRACE(name);
    // Read afresh for each query, since releases accumulate on the one device. A fault at `frees +
    // 1` therefore hits the very next release, which is the query's own buffer.
    const std::size_t frees = device.Calls(Call::Free);
    device.InjectFault({Call::Free, frees + 1});
    EXPECT_THROW(query(gpu), DeviceError);
    // One call and no more: the cleanup that runs while the exception passes through must not try
    // the same pointer again. The next query then runs on the same object, so a failed release
    // must leave it usable.
    EXPECT_EQ(device.Calls(Call::Free), frees + 1) << "the buffer was released again";
    EXPECT_EQ(device.LostReleases(), 0u) << "a reported failure is not lost";
  }
}

// The destructor cannot raise: it releases everything else and counts the
// failure on the device, where the program finds it at exit.
TEST(CudaKalibraceRelease, TheDestructorCountsAFailedReleaseAndReleasesTheRest) {
  using Call = FaultInjectingDevice::Call;
  auto simulated = std::make_unique<SimulatedDevice>(2);
  // Ownership moves into the wrapper below but the object stays where it is, so this reference
  // remains valid while `device` lives and can look past the injected fault.
  const SimulatedDevice& inner = *simulated;
  FaultInjectingDevice device(std::move(simulated));
  {
    CUDA_Kalibrace gpu(device, 80, kSeed);
    // The fifth release of the destructor fails, out of 168 buffers at this population, so many
    // releases are still to come after the failure. Stopping there would leave them in the leak
    // report.
    device.InjectFault({Call::Free, device.Calls(Call::Free) + 5});
  }
  EXPECT_EQ(device.LostReleases(), 1u);
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the name of the failed call.
  EXPECT_EQ(device.FirstLostRelease().rfind("Free: ", 0), 0u) << device.FirstLostRelease();
  EXPECT_EQ(inner.LeakReport(), "");
}

TEST(CudaKalibraceRun, OtherPopulationSizesRunGenerationsAndReleaseEverything) {
  for (int np : {4, 200}) {
    SCOPED_TRACE(testing::Message() << "population " << np);
    hostrandom::Seed(5);  // the same host population whatever ran before
    SimulatedDevice device(3);
    {
      CUDA_Kalibrace gpu(device, np, kSeed);
      fixture::Apply(gpu);
      gpu.PrepareRun();
      EXPECT_EQ(Read(device, gpu.d_int_parametry, 2), std::vector<int>({8, np}));
      const std::vector<Row> parents = HostRows(gpu);
      ASSERT_EQ(parents.size(), static_cast<std::size_t>(np));
      EXPECT_EQ(ReadRows(device, gpu.h_dataRows), parents);

      for (int i = 0; i < 10; ++i) gpu.Reprodukce();
      const SimulatedDevice::LaunchRecord generations = device.Launches(KernelId::ReprodukceKernel);
      EXPECT_EQ(generations.count, 10u);
      EXPECT_EQ(generations.block.x, static_cast<unsigned>(np));
      // The current rows are found through the device's own pointer array, so this line does not
      // depend on whether the number of generations is even or odd.
      const std::vector<Row> rows = ReadRows(device, Read(device, gpu.d_data, np));
      for (int i = 0; i < np; ++i) {
        SCOPED_TRACE(i);
        // Selection never lets row i get worse, so the bound against the first parents still holds
        // after ten generations.
        ASSERT_LE(rows[i][8], parents[i][8]) << "selection lost a better parent";
      }
      // A strict improvement is no rule of the algorithm but the result of these particular seeds,
      // which is why the host generator is seeded above.
      EXPECT_LT(Best(rows)[8], Best(parents)[8]);
      EXPECT_EQ(gpu.ElitaFitness(), Best(rows)[8]);
    }
    EXPECT_EQ(device.Allocations(), device.Releases());
    EXPECT_EQ(device.LeakReport(), "");
  }
}

// Every row after `generations`, read through the device's own pointer array.
std::vector<Row> PopulationAfter(unsigned workers, std::uint32_t seed, int generations, int np = 80,
                                 DeviceMath math = DeviceMath::Platform) {
  // Seeded before the object is built and set up, so the host population is the same whichever of
  // these steps draws it. What then differs between two calls comes only from the arguments.
  hostrandom::Seed(5);  // the same host population for every object
  SimulatedDevice device(workers);
  CUDA_Kalibrace gpu(device, np, seed, math);
  SetUpBoxProblem(gpu);
  gpu.SetF(0.5f);
  gpu.SetCR(0.99f);
  gpu.PrepareRun();
  for (int i = 0; i < generations; ++i) gpu.Reprodukce();
  const std::vector<double*> rows = Read(device, gpu.d_data, np);
  return ReadRows(device, rows);
}

TEST(CudaKalibraceDeterminism, TheDeviceSeedFixesThePopulation) {
  // One worker is the reference. The rows are compared with ==, not within a tolerance, because a
  // single different bit would grow over 100 generations; the last check shows that equality here
  // is not trivial.
  const std::vector<Row> serial = PopulationAfter(1, 42, 100);
  EXPECT_EQ(PopulationAfter(1, 42, 100), serial);
  EXPECT_EQ(PopulationAfter(7, 42, 100), serial) << "depends on the number of workers";
  EXPECT_NE(PopulationAfter(1, 43, 100), serial) << "the seed has no effect";
}

TEST(CudaKalibraceDeterminism, AMultiBlockRunDependsOnlyOnTheSeed) {
  constexpr int kNP = 1500;  // six blocks
  // The population exceeds the largest block, so the launch is split: 1500 rounded up in steps of
  // 256 gives 6 blocks, 1536 threads, and 36 threads without an individual.
  const std::vector<Row> serial = PopulationAfter(1, 42, 20, kNP);
  EXPECT_EQ(PopulationAfter(7, 42, 20, kNP), serial) << "depends on the number of workers";
  EXPECT_EQ(PopulationAfter(0, 42, 20, kNP), serial) << "depends on the number of workers";
  EXPECT_NE(PopulationAfter(1, 43, 20, kNP), serial) << "the seed has no effect";
}

TEST(CudaKalibraceRun, EveryIndividualIsServedExactlyOnceWhateverTheBlocks) {
  // The device's generation against the kernel body run once per individual
  // on host copies of its inputs: an individual served twice would have drawn
  // twice as much, one not served would keep the fresh device memory.
  for (int np : {1023, 1024, 1025, 4096}) {
    SCOPED_TRACE(testing::Message() << "population " << np);
    const std::size_t n = np;
    SimulatedDevice device(3);
    CUDA_Kalibrace gpu(device, np, kSeed);
    fixture::Apply(gpu);
    gpu.PrepareRun();

    // Up to the device's limit one block has exactly one thread per individual; above it the
    // blocks have 256. So 1025 takes 5 blocks, 1280 threads with 255 to spare, while 4096 fills 16
    // blocks exactly.
    const bool oneBlock = np <= SimulatedDevice::kMaxThreadsPerBlock;
    const unsigned blocks = oneBlock ? 1 : (np + 255) / 256;
    const unsigned threads = oneBlock ? np : 256;
    for (KernelId kernel : {KernelId::curand_setup, KernelId::ReprodukceKernel}) {
      // The setup was launched by the constructor, so its record can be read at once. The
      // generation runs only when its turn comes, and both kernels show a count of one.
      if (kernel == KernelId::ReprodukceKernel) gpu.Reprodukce();
      const SimulatedDevice::LaunchRecord launch = device.Launches(kernel);
      SCOPED_TRACE(KernelName(kernel));
      EXPECT_EQ(launch.count, 1u);
      EXPECT_EQ(launch.grid.x, blocks);
      EXPECT_EQ(launch.block.x, threads);
    }

    // The generation has run, but it wrote the other row set, so h_dataRows still hold the parents
    // it read. The children start at zero.
    std::vector<Row> parents = ReadRows(device, gpu.h_dataRows), children(n, Row(9));
    std::vector<double*> parentRows, childRows;
    for (std::size_t i = 0; i < n; ++i) {
      // These point into the inner vectors, so neither `parents` nor `children` may be resized
      // before the kernel body has run.
      parentRows.push_back(parents[i].data());
      childRows.push_back(children[i].data());
    }
    Row horni = Read(device, gpu.d_horni_mez, 8), spodni = Read(device, gpu.d_spodni_mez, 8);
    Row doubles = Read(device, gpu.d_double_parametry, 2);
    std::vector<int> ints = Read(device, gpu.d_int_parametry, 5);
    std::vector<Bod> body = Read(device, gpu.d_Body, 8);
    std::vector<curandState> states(n);
    // Rebuilt from the seed instead of read back, since the generation has already advanced the
    // device's states.
    for (unsigned t = 0; t < n; ++t) curand_init(kSeed, t, 0, &states[t]);
    // The upper bounds are passed before the lower ones; both are plain double pointers, so
    // exchanging them would compile. The individuals can be served one after another because the
    // parents are only read and the children go to separate rows.
    for (unsigned t = 0; t < n; ++t)
      body::ReprodukceKernel(t, parentRows.data(), childRows.data(), horni.data(), spodni.data(), doubles.data(),
                             ints.data(), body.data(), states.data());

    EXPECT_EQ(ReadRows(device, gpu.h_vysledekRows), children);
    // Checks how much each individual drew, which the rows alone may not show: a repeated service
    // can end in the same child but leaves its generator further on.
    const std::vector<curandState> advanced = Read(device, gpu.d_state, n);
    for (std::size_t t = 0; t < n; ++t)
      ASSERT_EQ(Bytes(&advanced[t], sizeof(curandState)), Bytes(&states[t], sizeof(curandState))) << "state " << t;
  }
}

TEST(CudaKalibraceDeterminism, PortableMathIsAsReproducibleAndChangesTheArithmetic) {
  const std::vector<Row> serial = PopulationAfter(1, 42, 100, 80, DeviceMath::Portable);
  // Uneven splits of 80 individuals, as with 7 workers, are included, and the result must not
  // depend on how the threads are shared out.
  for (unsigned workers : {1u, 2u, 7u, 16u}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    EXPECT_EQ(PopulationAfter(workers, 42, 100, 80, DeviceMath::Portable), serial);
  }
  // The two sines and cosines differ in the last bit for some angles, which
  // after 100 generations shows in the population.
  EXPECT_NE(PopulationAfter(1, 42, 100, 80, DeviceMath::Platform), serial) << "the math mode has no effect";
}

TEST(CudaKalibraceRun, EachMathModeLaunchesItsOwnKernel) {
  // `idle` is the other mode's kernel: checking that it has no launches catches an object that
  // runs both or ignores its mode.
  const struct {
    DeviceMath math;
    KernelId launched, idle;
  } cases[] = {{DeviceMath::Platform, KernelId::ReprodukceKernel, KernelId::ReprodukcePortableKernel},
               {DeviceMath::Portable, KernelId::ReprodukcePortableKernel, KernelId::ReprodukceKernel}};
  for (const auto& c : cases) {
    SCOPED_TRACE(DeviceMathName(c.math));
    SimulatedDevice device(2);
    CUDA_Kalibrace gpu(device, 80, kSeed, c.math);
    fixture::Apply(gpu);
    gpu.PrepareRun();
    for (int i = 0; i < 3; ++i) gpu.Reprodukce();
    EXPECT_EQ(device.Launches(c.launched).count, 3u);
    EXPECT_EQ(device.Launches(c.idle).count, 0u);
  }
}

// Every spread and best value (as bits) of a run with a query every ten
// generations, the rows and the generator states at its end.
struct Trajectory {
  // Doubles kept as their bytes, so that equal trajectories mean equal bits and not just equal
  // values.
  std::vector<std::string> spreads, bests;
  std::vector<Row> rows;
  std::string states;
};

// On the box problem (8 points) or the benchmark's grid of 64.
// `limits`: kernels whose blocks the device holds to fewer threads.
Trajectory RunForm(GpuForm form, unsigned workers, int np, DeviceMath math, int generations, int points = 8,
                   ObjectiveMode objective = ObjectiveMode::Rounded,
                   const std::vector<std::pair<KernelId, int>>& limits = {}) {
  hostrandom::Seed(5);  // the same host population for every object
  SimulatedDevice device(workers);
  // The limits have to be in place before the optimizer is built, because its constructor already
  // launches curand_setup.
  for (const auto& [kernel, threads] : limits) device.LimitKernel(kernel, threads);
  CUDA_Kalibrace gpu(device, np, 42, math, form, objective);
  SetUpBenchProblem(gpu, points);
  gpu.SetF(0.5f);
  gpu.SetCR(0.9f);
  gpu.PrepareRun();
  Trajectory t;
  // At least ten generations are needed: with fewer no query runs, and the check below that the
  // deviation kernel of this form was launched would fail.
  for (int g = 1; g <= generations; ++g) {
    gpu.Reprodukce();
    if (g % 10 != 0) continue;
    const double spread = gpu.StandartDeviation(), best = gpu.ElitaFitness();
    t.spreads.push_back(Bytes(&spread, sizeof spread));
    t.bests.push_back(Bytes(&best, sizeof best));
  }
  t.rows = ReadRows(device, Read(device, gpu.d_data, np));
  const std::vector<curandState> states = Read(device, gpu.d_state, np);
  t.states = Bytes(states.data(), states.size() * sizeof(curandState));
  // Each form ran its own launches: the tuned one its shared-memory queries
  // up to kSharedValues values, in blocks over the device's workers.
  const bool shared = form != GpuForm::Baseline && np <= body::kSharedValues;
  EXPECT_EQ(device.Launches(KernelId::StandartDeviationSharedKernel).count > 0, shared);
  EXPECT_EQ(device.Launches(KernelId::StandartDeviationKernel).count > 0, !shared);
  const bool portable = math == DeviceMath::Portable, exact = objective == ObjectiveMode::Exact;
  const KernelId kernels[2][2][2] = {  // [lanes][exact][portable]
      {{KernelId::ReprodukceKernel, KernelId::ReprodukcePortableKernel},
       {KernelId::ReprodukceDoubleKernel, KernelId::ReprodukceDoublePortableKernel}},
      {{KernelId::ReprodukceLanesKernel, KernelId::ReprodukceLanesPortableKernel},
       {KernelId::ReprodukceLanesDoubleKernel, KernelId::ReprodukceLanesDoublePortableKernel}}};
  // The three conditions serve as indices 0 or 1. Baseline and Tuned share the first half of the
  // table: they differ in the shape of the launch, not in the kernel.
  const KernelId reproduction = kernels[form == GpuForm::Lanes][exact][portable];
  // For the forms with one thread per individual the block has to suit both the reproduction and
  // the generator setup, so the smaller of the two limits counts.
  const unsigned largest = std::min(device.MaxThreadsPerBlock(kernels[0][exact][portable]),
                                    device.MaxThreadsPerBlock(KernelId::curand_setup));
  LaunchShape shape = CUDA_Kalibrace::ReproductionShape(form, np, largest, workers);
  // The lanes form is sized by its own kernel's limit and by the number of points. value() throws
  // when no such shape exists, so this helper cannot be used with a body that leaves no room for
  // an individual.
  if (form == GpuForm::Lanes)
    shape = CUDA_Kalibrace::LanesShape(np, 8, points, device.MaxThreadsPerBlock(reproduction), workers).value().shape;
  EXPECT_EQ(device.Launches(reproduction).count, static_cast<std::size_t>(generations));
  EXPECT_EQ(device.Launches(reproduction).block.x, shape.block.x);
  EXPECT_EQ(device.Launches(reproduction).grid.x, shape.grid.x);
  return t;
}

void ExpectSameTrajectory(const Trajectory& form, const Trajectory& baseline) {
  EXPECT_EQ(form.spreads, baseline.spreads);
  EXPECT_EQ(form.bests, baseline.bests);
  EXPECT_EQ(form.rows, baseline.rows);
  // Compared inside EXPECT_TRUE, so a mismatch prints the sentence and not the raw bytes of
  // thousands of states.
  EXPECT_TRUE(form.states == baseline.states) << "the generator states differ";
}

TEST(CudaKalibraceForms, TheTunedFormComputesTheBaselineFormsBits) {
  // Populations at and around the block sizes of either form; the tuned form
  // on 30 workers lays them out as on a device of 30 multiprocessors. 4096 is
  // the most values its shared-memory queries take (so the last population
  // that uses them), 4097 the first that falls back to the one-thread ones.
  for (int np : {4, 80, 256, 1024, 1025, 1500, 4096, 4097}) {
    for (DeviceMath math : {DeviceMath::Platform, DeviceMath::Portable}) {
      SCOPED_TRACE(testing::Message() << "population " << np << ", " << DeviceMathName(math));
      // Thirty generations give three queries, at 10, 20 and 30. The baseline may run on 3 workers
      // and the other form on 30, since the number of workers does not affect the values.
      const Trajectory baseline = RunForm(GpuForm::Baseline, 3, np, math, 30);
      ExpectSameTrajectory(RunForm(GpuForm::Tuned, 30, np, math, 30), baseline);
    }
  }
}

TEST(CudaKalibraceForms, TheLanesFormComputesTheBaselineFormsBits) {
  // On 30 workers, as on a device of 30 multiprocessors: 8 lanes an
  // individual, so a warp holds 4 individuals. With 8 points: one warp (4), a
  // second block started (5), a warp on each multiprocessor (120) and the
  // first block of two (121), blocks held to the 1024-thread limit (4096) and
  // one individual into a further block (4097). With 64 points the
  // shared memory holds blocks of 448 threads (56 individuals) at most: at
  // that size (1680) and one past it (1681). The exact objective at a few.
  const struct {
    ObjectiveMode objective;
    int points;
    std::vector<int> populations;
  } cases[] = {{ObjectiveMode::Rounded, 8, {4, 5, 80, 120, 121, 4096, 4097}},
               {ObjectiveMode::Rounded, 64, {4, 80, 1680, 1681}},
               {ObjectiveMode::Exact, 8, {5, 121}},
               {ObjectiveMode::Exact, 64, {80}}};
  for (const auto& c : cases) {
    for (int np : c.populations) {
      for (DeviceMath math : {DeviceMath::Platform, DeviceMath::Portable}) {
        SCOPED_TRACE(testing::Message() << ObjectiveModeName(c.objective) << " objective, " << c.points
                                        << " points, population " << np << ", " << DeviceMathName(math));
        const Trajectory baseline = RunForm(GpuForm::Baseline, 3, np, math, 10, c.points, c.objective);
        ExpectSameTrajectory(RunForm(GpuForm::Lanes, 30, np, math, 10, c.points, c.objective), baseline);
      }
    }
  }
}

TEST(CudaKalibraceForms, EveryFormKeepsWithinItsKernelsBlockLimit) {
  // A population of 300 on a device whose compiled kernels take fewer threads
  // than the form would put in a block: every launch stays within its
  // kernel's limit (the simulated device rejects a larger block, as a GPU
  // does), in several blocks, with the baseline's bits at the device's limit.
  constexpr int np = 300;
  // The population of 300 splits by the lowest limit: 200 gives 2 blocks, 100 gives 3 and 20 gives
  // 15. In the lanes form a thread limit counts eightfold, so 96 threads hold 12 individuals,
  // which makes 25 blocks, and 8 threads hold one, which makes 300.
  const struct {
    GpuForm form;
    DeviceMath math;
    std::vector<std::pair<KernelId, int>> limits;
    KernelId reproduction;
  } cases[] = {
      {GpuForm::Baseline, DeviceMath::Platform, {{KernelId::ReprodukceKernel, 200}}, KernelId::ReprodukceKernel},
      {GpuForm::Baseline, DeviceMath::Portable, {{KernelId::curand_setup, 100}}, KernelId::ReprodukcePortableKernel},
      {GpuForm::Tuned, DeviceMath::Portable, {{KernelId::ReprodukcePortableKernel, 20}},
       KernelId::ReprodukcePortableKernel},
      {GpuForm::Lanes, DeviceMath::Platform, {{KernelId::ReprodukceLanesKernel, 96}}, KernelId::ReprodukceLanesKernel},
      {GpuForm::Lanes, DeviceMath::Portable,
       {{KernelId::ReprodukceLanesPortableKernel, 8}, {KernelId::StandartDeviationSharedKernel, 64},
        {KernelId::ElitaSharedKernel, 32}},
       KernelId::ReprodukceLanesPortableKernel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << GpuFormName(c.form) << ", " << DeviceMathName(c.math) << ", limit "
                                    << c.limits.front().second);
    // The reference runs without limits, in one block of 300 threads, so equal bits also show that
    // splitting the launch changes nothing.
    const Trajectory baseline = RunForm(GpuForm::Baseline, 3, np, c.math, 10);
    ExpectSameTrajectory(RunForm(c.form, 4, np, c.math, 10, 8, ObjectiveMode::Rounded, c.limits), baseline);
    // The shapes the run used, within every limit.
    SimulatedDevice device(4);
    for (const auto& [kernel, threads] : c.limits) device.LimitKernel(kernel, threads);
    CUDA_Kalibrace gpu(device, np, 42, c.math, c.form);
    SetUpBoxProblem(gpu);
    gpu.PrepareRun();
    gpu.Reprodukce();
    gpu.StandartDeviation();
    gpu.ElitaFitness();
    for (KernelId kernel : {c.reproduction, KernelId::curand_setup, KernelId::StandartDeviationSharedKernel,
                            KernelId::ElitaSharedKernel, KernelId::StandartDeviationKernel}) {
      const SimulatedDevice::LaunchRecord record = device.Launches(kernel);
      // The list covers kernels of several forms, so some were not launched by this one and have
      // no shape to check.
      if (record.count == 0) continue;
      SCOPED_TRACE(KernelName(kernel));
      EXPECT_LE(record.block.x, static_cast<unsigned>(device.MaxThreadsPerBlock(kernel)));
    }
    EXPECT_GE(device.Launches(c.reproduction).grid.x, 2u);
    // Only the second case limits curand_setup directly, yet the setup has to be split in all of
    // them.
    EXPECT_GE(device.Launches(KernelId::curand_setup).grid.x, 2u);
  }
}

TEST(CudaKalibraceForms, LanesShapes) {
  // Expected shapes start from the individuals per multiprocessor, rounded up to whole warps of 32
  // threads. For 121 on 30 that is 5 individuals, 40 threads, so 64; a block then holds 8
  // individuals and 121 need 16 blocks. With a limit of 100 the block is 96 threads, 12
  // individuals, and 4096 need 342 blocks.
  const struct {
    unsigned np;
    int points;
    unsigned largest, multiprocessors, grid, block;
  } cases[] = {
      {4, 8, 1024, 30, 1, 32},  // one warp holds four individuals
      {5, 8, 1024, 30, 2, 32},
      {80, 8, 1024, 30, 20, 32},
      {120, 8, 1024, 30, 30, 32},
      {121, 8, 1024, 30, 16, 64},
      {3840, 8, 1024, 30, 30, 1024},
      {4097, 8, 1024, 30, 33, 1024},
      {4096, 8, 100, 30, 342, 96},  // whole warps within the limit
      {100, 8, 20, 30, 50, 16},  // a limit below a warp: whole individuals
      {100, 8, 1024, 0, 1, 800},  // no multiprocessor reported: one
      {1680, 64, 1024, 30, 30, 448},  // the shared memory's limit
      {1681, 64, 1024, 30, 31, 448},
      {80, 670, 1024, 30, 27, 24},  // room for three individuals in the shared memory
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "population " << c.np << ", " << c.points << " points, limit " << c.largest
                                    << ", " << c.multiprocessors << " multiprocessors");
    const auto launch = CUDA_Kalibrace::LanesShape(c.np, 8, c.points, c.largest, c.multiprocessors);
    // ASSERT, because the lines below dereference the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->shape.grid.x, c.grid);
    EXPECT_EQ(launch->shape.block.x, c.block);
    // Widened to size_t before multiplying, so the product cannot wrap in unsigned. The launch
    // must offer a thread for every lane of every individual; some may be left over.
    EXPECT_GE(std::size_t{launch->shape.grid.x} * launch->shape.block.x, std::size_t{c.np} * body::kLanes);
    EXPECT_LE(launch->sharedBytes, CUDA_Kalibrace::kLanesSharedBytes);
  }
  // A body whose points alone leave no room for an individual, or a limit
  // below one individual's lanes: the tuned form's reproduction instead.
  EXPECT_FALSE(CUDA_Kalibrace::LanesShape(80, 8, 1300, 1024, 30));
  // Seven threads cannot hold the eight lanes of a single individual. A limit of 8 is the smallest
  // that can.
  EXPECT_FALSE(CUDA_Kalibrace::LanesShape(80, 8, 8, 7, 30));
}

TEST(CudaKalibraceForms, ReproductionShapes) {
  // Tuned spreads the population over the multiprocessors and rounds up to whole warps: 4096 over
  // 30 is 137, so 160 threads and 26 blocks. 65539 would need 2185 per block, is cut to the limit
  // of 1024 and takes 65 blocks. Baseline ignores the multiprocessors: one block if it fits, else
  // blocks of 256 or of the kernel's limit if that is lower.
  const struct {
    GpuForm form;
    unsigned np, largest, multiprocessors, grid, block;
  } cases[] = {
      {GpuForm::Baseline, 80, 1024, 30, 1, 80},
      {GpuForm::Baseline, 1024, 1024, 30, 1, 1024},
      {GpuForm::Baseline, 1025, 1024, 30, 5, 256},
      {GpuForm::Baseline, 1500, 1024, 30, 6, 256},
      {GpuForm::Baseline, 300, 200, 30, 2, 200},  // a kernel limit below 256
      {GpuForm::Tuned, 4, 1024, 30, 1, 32},
      {GpuForm::Tuned, 80, 1024, 30, 3, 32},  // a warp on each of three multiprocessors
      {GpuForm::Tuned, 960, 1024, 30, 30, 32},
      {GpuForm::Tuned, 961, 1024, 30, 16, 64},
      {GpuForm::Tuned, 1024, 1024, 30, 16, 64},
      {GpuForm::Tuned, 4096, 1024, 30, 26, 160},
      {GpuForm::Tuned, 65539, 1024, 30, 65, 1024},  // blocks as large as the kernel allows
      {GpuForm::Tuned, 4096, 100, 30, 43, 96},  // whole warps within the limit
      {GpuForm::Tuned, 100, 20, 30, 5, 20},  // a limit below a warp
      {GpuForm::Tuned, 100, 1024, 0, 1, 128},  // no multiprocessor reported: one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << GpuFormName(c.form) << ", population " << c.np << ", limit " << c.largest
                                    << ", " << c.multiprocessors << " multiprocessors");
    const LaunchShape shape = CUDA_Kalibrace::ReproductionShape(c.form, c.np, c.largest, c.multiprocessors);
    EXPECT_EQ(shape.grid.x, c.grid);
    EXPECT_EQ(shape.block.x, c.block);
    EXPECT_GE(std::size_t{shape.grid.x} * shape.block.x, c.np);
  }
}

TEST(CudaKalibraceForms, OnlyTheBaselineFormAllocatesABufferPerQuery) {
  for (GpuForm form : {GpuForm::Baseline, GpuForm::Tuned, GpuForm::Lanes}) {
    SCOPED_TRACE(GpuFormName(form));
    SimulatedDevice device(2);
    {
      CUDA_Kalibrace gpu(device, 80, kSeed, DeviceMath::Platform, form);
      fixture::Apply(gpu);
      gpu.PrepareRun();
      gpu.Reprodukce();
      // Counted after the upload and the generation, so the difference below belongs to the three
      // queries alone.
      const std::size_t before = device.Allocations();
      Row best(9);
      gpu.StandartDeviation();
      gpu.ElitaFitness();
      gpu.Elita(best.data());
      EXPECT_EQ(device.Allocations() - before, form == GpuForm::Baseline ? 3u : 0u);
      // One generation has run, so the population lies in the second row set; reading the
      // addresses through d_data finds it for each form.
      EXPECT_EQ(best, Best(ReadRows(device, Read(device, gpu.d_data, 80))));
    }
    EXPECT_EQ(device.LeakReport(), "");
  }
}

TEST(CudaKalibraceRun, PortableMathCoversAngleBoundsWithinTwoPi) {
  constexpr double kTwoPi = 6.283185307179586;
  // The range is closed: both ends at exactly two pi are accepted, and nextafter gives the first
  // double beyond each, which must be refused. A NaN bound is refused as well, although it
  // compares neither below nor above the limit.
  const struct {
    double lower, upper;
    bool within;
  } cases[] = {
      {-1.6, 1.6, true},
      {-kTwoPi, kTwoPi, true},
      {-1.6, 7.0, false},
      {-6.3, 1.6, false},
      {-1.6, std::nextafter(kTwoPi, 7.0), false},
      {std::nextafter(-kTwoPi, -7.0), 0.0, false},
      {-1.6, std::nan(""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.lower << ", " << c.upper << "]");
    EXPECT_EQ(WithinPortableRange(c.lower, c.upper), c.within);
  }
}

TEST(CudaKalibraceRun, TimedRunOnTheBenchmarkProblem) {
  SimulatedDevice device(2);
  CUDA_Kalibrace gpu(device, 80, kSeed);
  SetUpBoxProblem(gpu);
  double initialBest = 0;
  Row best(9);
  // The first callback uploads and notes the best value at once, because the following generations
  // overwrite it; the second fetches the final row. Both capture locals by reference, so those
  // have to outlive TimedRun.
  const RunVariant variant{[&](Diferencialni&) {
                             gpu.PrepareRun();
                             initialBest = gpu.ElitaFitness();
                           },
                           [&](Diferencialni& optimizer) { optimizer.Elita(best.data()); }};
  const RunResult result = TimedRun(gpu, variant);
  EXPECT_GE(result.counter, 11);
  EXPECT_LE(result.counter, 4001);
  // With the two bounds above, the accepted counts are 11, 21, 31 and so on up to 4001.
  EXPECT_EQ((result.counter - 1) % 10, 0) << result.counter;
  // Needed beside the next comparison, which minus infinity would pass.
  EXPECT_TRUE(std::isfinite(best[8])) << best[8];
  EXPECT_LT(best[8], initialBest);
}

}  // namespace
