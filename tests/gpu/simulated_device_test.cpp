/*
 * Drives the simulated device through its public calls and checks memory handling, launch limits
 * and records, and the text of DeviceError. The memory tests share a fixture that owns a
 * two-worker device and one live 72-byte row, so their expected sizes include that row besides
 * what the test allocates. Refused calls are usually checked twice: first for the operation and
 * fault in the exception, then for state that must not have moved, such as live sizes or launch
 * counts. The launch tests build their own device and so count from zero.
 */
#include "gpu/SimulatedDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;

// Eight parameters and the fitness behind them make nine doubles, 9 * 8 = 72 bytes. That is more
// than one 64-byte cache line, which the alignment test relies on.
constexpr std::size_t kRowBytes = 72;  // a population row of D = 8

class SimulatedDeviceTest : public testing::Test {
 protected:
  // A test that frees the row itself must store a new allocation in it, or this release would be
  // refused as a double one and throw out of a destructor.
  ~SimulatedDeviceTest() override { device.Free(row); }

  // Must stay declared before the row: members are initialized in declaration order, and the row's
  // initializer already calls Malloc on this device.
  SimulatedDevice device{2};
  std::byte* row = static_cast<std::byte*>(device.Malloc(kRowBytes));
  // Zero-filled, and twice as long as a row, so that the over-long requests below (73 bytes, for
  // example) stay inside host memory and only the device side is at fault.
  std::byte host[2 * kRowBytes] = {};
};

TEST_F(SimulatedDeviceTest, CopiesWithinAnAllocationRoundTrip) {
  std::vector<double> values(9);
  for (int i = 0; i < 9; ++i) values[i] = 0.5 * i;
  device.CopyToDevice(row, values.data(), kRowBytes);
  double last = 0;
  // Offset 64 is the ninth double, index 8, whose value is 0.5 * 8 = 4.0. Offset 64 plus 8 bytes
  // is exactly 72, the last range that is still accepted.
  device.CopyToHost(&last, row + 64, 8);  // ends exactly at the allocation's end
  EXPECT_EQ(last, 4.0);
  std::vector<double> back(9);
  device.CopyToHost(back.data(), row, kRowBytes);
  EXPECT_EQ(back, values);
}

TEST_F(SimulatedDeviceTest, MemoryCheckerNamesTheOperationAndTheFault) {
  double local = 0;
  std::byte* released = static_cast<std::byte*>(device.Malloc(16));
  device.Free(released);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* operation;
    const char* fault;
  };
  // The range faults name the offset inside the allocation: 64 + 16 = 80 exceeds 72, and so does 0
  // + 73. The last case copies no bytes at all and is still refused, because the address one past
  // the end belongs to no allocation.
  const Case cases[] = {
      {"double release", [&] { device.Free(released); }, "Free", "is not a live allocation"},
      {"release of a never-allocated address", [&] { device.Free(&local); }, "Free", "is not a live allocation"},
      {"release of an interior address", [&] { device.Free(row + 8); }, "Free", "is not a live allocation"},
      {"copy to past the end", [&] { device.CopyToDevice(row + 64, host, 16); }, "CopyToDevice",
       "16 bytes at offset 64 run past the end of a 72-byte allocation"},
      {"copy from past the end", [&] { device.CopyToHost(host, row, kRowBytes + 1); }, "CopyToHost",
       "73 bytes at offset 0 run past the end of a 72-byte allocation"},
      {"copy from a never-allocated address", [&] { device.CopyToHost(host, &local, 8); }, "CopyToHost",
       "is not inside a live device allocation"},
      {"copy to a never-allocated address", [&] { device.CopyToDevice(&local, host, 8); }, "CopyToDevice",
       "is not inside a live device allocation"},
      {"copy to a released allocation", [&] { device.CopyToDevice(released, host, 8); }, "CopyToDevice",
       "is not inside a live device allocation"},
      {"copy starting at the end", [&] { device.CopyToHost(host, row + kRowBytes, 0); }, "CopyToHost",
       "is not inside a live device allocation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      // Reached only when the call returned normally. The failure is recorded without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << "no DeviceError";
    } catch (const DeviceError& e) {
      EXPECT_EQ(e.operation(), c.operation);
      EXPECT_THAT(e.message(), HasSubstr(c.fault));
      EXPECT_THAT(e.what(), HasSubstr(c.operation));
    }
  }
  EXPECT_EQ(device.LiveSizes(), std::multiset<std::size_t>{kRowBytes}) << "a rejected call changed the memory";
}

TEST_F(SimulatedDeviceTest, FreshMemoryIsNotZeroButAllOnesWhichReadsAsNaN) {
  // The fixture's row has not been written yet.
  std::vector<double> values(9);
  device.CopyToHost(values.data(), row, kRowBytes);
  for (double v : values) EXPECT_TRUE(std::isnan(v)) << v;
  // Writes zeros over the row before releasing it. If Malloc hands out the same memory again
  // without refilling it, the zeros show up in the byte check below.
  device.CopyToDevice(row, host, kRowBytes);
  device.Free(row);
  row = static_cast<std::byte*>(device.Malloc(kRowBytes));  // maybe the same memory, zeroed by the copy
  device.CopyToHost(host, row, kRowBytes);
  // Compares bytes rather than doubles, since a NaN is unequal even to itself.
  for (std::size_t i = 0; i < kRowBytes; ++i) ASSERT_EQ(host[i], std::byte{0xFF}) << "byte " << i;
}

TEST_F(SimulatedDeviceTest, ZeroByteAllocationsAreDistinctCopyableAndReleasable) {
  void* a = device.Malloc(0);
  void* b = device.Malloc(0);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  // The parentheses around the set are needed: the preprocessor would otherwise take the commas
  // inside the braces as separators of macro arguments.
  EXPECT_EQ(device.LiveSizes(), (std::multiset<std::size_t>{0, 0, kRowBytes}));
  // A copy of zero bytes is accepted at the start of an empty allocation, while a single byte
  // already runs past its end.
  device.CopyToDevice(a, host, 0);
  device.CopyToHost(host, a, 0);
  EXPECT_THROW(device.CopyToDevice(a, host, 1), DeviceError);
  device.Free(a);
  device.Free(b);
  EXPECT_EQ(device.LiveSizes(), std::multiset<std::size_t>{kRowBytes});
}

TEST_F(SimulatedDeviceTest, EveryAllocationOwnsWholeCacheLines) {
  // Rows written by one worker never share a line with rows others read.
  constexpr std::uintptr_t kLine = 64;
  std::vector<void*> rows;
  for (std::size_t bytes : {72, 72, 1, 64, 65, 48, 0}) rows.push_back(device.Malloc(bytes));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    // Checking the start address is enough. Allocations do not overlap, so if every one starts on
    // a line boundary, none can begin in the line where another ends, even after a size such as
    // 65.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(rows[i]) % kLine, 0u);
  }
  for (void* p : rows) device.Free(p);
}

TEST_F(SimulatedDeviceTest, CountsAllocationsReleasesAndLiveBytes) {
  void* a = device.Malloc(16);
  void* b = device.Malloc(20);
  device.Free(a);
  device.Free(nullptr);  // harmless, like cudaFree, and not a release
  // The fixture's row is the first of the three allocations. After a is released, the row and b
  // remain: 72 + 20 = 92 live bytes.
  EXPECT_EQ(device.Allocations(), 3u);
  EXPECT_EQ(device.Releases(), 1u);
  EXPECT_EQ(device.LiveBytes(), kRowBytes + 20);
  EXPECT_EQ(device.LiveSizes(), (std::multiset<std::size_t>{20, kRowBytes}));
  device.Free(b);
  EXPECT_EQ(device.LiveBytes(), kRowBytes);
}

TEST(SimulatedDevice, ReportsWhatIsStillAllocatedAtShutdown) {
  // Capturing has to start before the inner scope ends, because the device writes its report to
  // stderr when it is destroyed there.
  testing::internal::CaptureStderr();
  {
    SimulatedDevice device(1);
    device.Malloc(72);
    // Released at once, so it must not appear in the report. The 72-byte and the empty allocation
    // remain, and the empty one counts as an allocation though it adds no bytes.
    device.Free(device.Malloc(8));
    device.Malloc(0);
    EXPECT_EQ(device.LeakReport(), "2 allocations (72 bytes) still live");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "simulated device: 2 allocations (72 bytes) still live at shutdown\n");
}

TEST(SimulatedDevice, RejectsLaunchShapesItDoesNotSupport) {
  SimulatedDevice device(2);
  // 2048 states match the 2 * 1024 threads of the accepted launch further down.
  curandState* state = static_cast<curandState*>(device.Malloc(2048 * sizeof(curandState)));
  struct Case {
    Dim3 grid, block;
    std::size_t sharedBytes;
    const char* fault;
  };
  const Case cases[] = {
      {{1, 2, 1}, {80}, 0, "supports only 1-D launches"},
      {{1, 1, 2}, {80}, 0, "supports only 1-D launches"},
      {{1}, {80, 2, 1}, 0, "supports only 1-D launches"},
      {{1}, {80, 1, 3}, 0, "supports only 1-D launches"},
      {{1}, {80}, 16, "does not support shared memory, got 16 bytes"},
      {{1}, {0}, 0, "a block must have 1 ... 1024 threads, got 0"},
      {{1}, {1025}, 0, "a block must have 1 ... 1024 threads, got 1025"},
      {{0}, {80}, 0, "a grid must have 1 ..."},
  };
  unsigned long seed = 1;
  // Kernel arguments are passed as addresses of the argument variables, so state and seed must
  // outlive the launches that use this array.
  void* args[] = {&state, &seed};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "grid " << c.grid.x << "x" << c.grid.y << "x" << c.grid.z << ", block "
                                    << c.block.x << "x" << c.block.y << "x" << c.block.z << ", shared "
                                    << c.sharedBytes);
    try {
      device.Launch(KernelId::curand_setup, c.grid, c.block, args, c.sharedBytes);
      ADD_FAILURE() << "no DeviceError";
    } catch (const DeviceError& e) {
      EXPECT_EQ(e.operation(), "Launch curand_setup");
      EXPECT_THAT(e.message(), HasSubstr(c.fault));
    }
  }
  // A refused launch is not recorded, so after eight refusals the count is still zero.
  EXPECT_EQ(device.Launches(KernelId::curand_setup).count, 0u);
  Launch(device, kCurandSetup, Dim3{2}, Dim3{1024}, state, seed);  // the largest accepted block
  device.Free(state);

  // A kernel with shared memory runs as one block only.
  double* out = static_cast<double*>(device.Malloc(sizeof(double)));
  void* query[] = {&out, &out, &out};
  try {
    // This kernel may ask for shared memory, here 64 bytes, so the grid of two blocks is what gets
    // refused. The pointers in the query are placeholders for that check.
    device.Launch(KernelId::StandartDeviationSharedKernel, Dim3{2}, Dim3{32}, query, 64);
    ADD_FAILURE() << "no DeviceError";
  } catch (const DeviceError& e) {
    EXPECT_EQ(e.operation(), "Launch StandartDeviationSharedKernel");
    EXPECT_THAT(e.message(), HasSubstr("runs as one block, got 2"));
  }
  EXPECT_EQ(device.Launches(KernelId::StandartDeviationSharedKernel).count, 0u);
  device.Free(out);
}

TEST(SimulatedDevice, AKernelsOwnBlockLimitIsReportedAndKept) {
  SimulatedDevice device(2);
  EXPECT_EQ(device.MaxThreadsPerBlock(KernelId::cuda_fitness), SimulatedDevice::kMaxThreadsPerBlock);
  device.LimitKernel(KernelId::cuda_fitness, 96);
  EXPECT_EQ(device.MaxThreadsPerBlock(KernelId::cuda_fitness), 96);
  EXPECT_EQ(device.MaxThreadsPerBlock(KernelId::ElitaKernel), SimulatedDevice::kMaxThreadsPerBlock)
      << "another kernel's limit changed";
  // The kernel gets null for all its pointers, so this launch works only as long as its body does
  // not dereference them.
  Launch(device, kCudaFitness, Dim3{4}, Dim3{96}, nullptr, nullptr, nullptr);  // at the limit
  try {
    Launch(device, kCudaFitness, Dim3{1}, Dim3{97}, nullptr, nullptr, nullptr);
    ADD_FAILURE() << "no DeviceError";
  } catch (const DeviceError& e) {
    EXPECT_EQ(e.operation(), "Launch cuda_fitness");
    EXPECT_THAT(e.message(), HasSubstr("a block must have 1 ... 96 threads, got 97"));
  }
  // Only the launch with 96 threads counts; the refused one with 97 leaves no record.
  EXPECT_EQ(device.Launches(KernelId::cuda_fitness).count, 1u);
  // Limits just outside the range at both ends raise std::invalid_argument, not DeviceError, which
  // is kept for device operations in these tests.
  for (int threads : {0, SimulatedDevice::kMaxThreadsPerBlock + 1})
    EXPECT_THROW(device.LimitKernel(KernelId::cuda_fitness, threads), std::invalid_argument) << threads;
}

TEST(SimulatedDevice, RecordsLaunchesPerKernelWithTheLastShape) {
  SimulatedDevice device(2);
  Launch(device, kCudaFitness, Dim3{1}, Dim3{80}, nullptr, nullptr, nullptr);
  Launch(device, kCudaFitness, Dim3{3}, Dim3{16}, nullptr, nullptr, nullptr);
  const SimulatedDevice::LaunchRecord record = device.Launches(KernelId::cuda_fitness);
  EXPECT_EQ(record.count, 2u);
  // The two launches differ in both grid and block, so a record that kept the first shape, or
  // mixed the two, would fail here.
  EXPECT_EQ(record.grid.x, 3u);
  EXPECT_EQ(record.block.x, 16u);
  EXPECT_EQ(device.Launches(KernelId::ElitaKernel).count, 0u);
}

TEST(SimulatedDevice, OffersOnlyDeviceZero) {
  SimulatedDevice device(3);
  EXPECT_EQ(device.Name(), "simulated (3 workers)");
  EXPECT_EQ(SimulatedDevice(1).Name(), "simulated (1 worker)");
  device.SetDevice(0);
  try {
    device.SetDevice(1);
    ADD_FAILURE() << "no DeviceError";
  } catch (const DeviceError& e) {
    EXPECT_EQ(e.message(), "the simulated device has only device 0, got 1");
  }
}

}  // namespace
