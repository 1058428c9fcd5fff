#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/DeviceRuntime.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

TEST(OpenDevice, SimulatedOnRequestWithTheGivenWorkers) {
  EXPECT_EQ(OpenDevice(DeviceChoice::Simulated, 3)->Name(), "simulated (3 workers)");
}

TEST(OpenDevice, AutomaticFallsBackToTheSimulatedDeviceWithoutCuda) {
  const std::string reason = CudaUnavailableReason();
  if (reason.empty()) GTEST_SKIP() << "a CUDA device is usable here";
  EXPECT_THAT(OpenDevice(DeviceChoice::Automatic, 2)->Name(), StartsWith("simulated"));
}

TEST(OpenDevice, CudaWithoutAUsableDeviceRaisesTheRuntimesReason) {
  const std::string reason = CudaUnavailableReason();
  if (reason.empty()) GTEST_SKIP() << "a CUDA device is usable here";
  try {
    OpenDevice(DeviceChoice::Cuda);
    ADD_FAILURE() << "no DeviceError";
  } catch (const DeviceError& e) {
    EXPECT_EQ(e.operation(), "OpenDevice");
    EXPECT_THAT(e.message(), HasSubstr(reason));
  }
  if (!CudaBackendBuilt()) {
    EXPECT_THAT(reason, HasSubstr("not built"));
  }
}

}  // namespace
