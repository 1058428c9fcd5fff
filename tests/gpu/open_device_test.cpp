/*
 * Checks which device OpenDevice returns for each choice and how it explains itself. A simulated
 * request clears the caller's reason, Automatic fills it in when it falls back, and Cuda throws a
 * DeviceError instead. The device's name shows which outcome this machine gave, and the tests skip
 * what a usable CUDA device rules out.
 */
#include <gtest/gtest.h>

#include <string>

#include "gpu/OpenDevice.h"

namespace {

bool IsSimulated(const DeviceRuntime& device) { return device.Name().rfind("simulated", 0) == 0; }

TEST(OpenDevice, SimulatedOnRequestWithTheGivenWorkersAndNoFallbackReason) {
  std::string reason = "left from before";
  EXPECT_EQ(OpenDevice(DeviceChoice::Simulated, 3, &reason)->Name(), "simulated (3 workers)");
  EXPECT_EQ(reason, "");
}

TEST(OpenDevice, AutomaticReportsWhyItFellBackToTheSimulatedDevice) {
  std::string reason = "left from before";
  const auto device = OpenDevice(DeviceChoice::Automatic, 2, &reason);
  if (!IsSimulated(*device)) {
    EXPECT_EQ(reason, "");
    GTEST_SKIP() << "a CUDA device is usable here";
  }
  EXPECT_EQ(device->Name(), "simulated (2 workers)");
  EXPECT_NE(reason, "");
  EXPECT_NE(reason, "left from before");
  if (!CudaBackendBuilt()) {
    EXPECT_EQ(reason, "the CUDA backend was not built");
  }
}

TEST(OpenDevice, CudaWithoutAUsableDeviceRaisesTheFallbackReason) {
  std::string reason;
  // The reason collected here is the text the exception below must repeat after its prefix.
  if (!IsSimulated(*OpenDevice(DeviceChoice::Automatic, 1, &reason))) GTEST_SKIP() << "a CUDA device is usable here";
  try {
    OpenDevice(DeviceChoice::Cuda);
    ADD_FAILURE() << "no DeviceError";
  } catch (const DeviceError& e) {
    EXPECT_EQ(e.operation(), "OpenDevice");
    EXPECT_EQ(e.message(), "no usable CUDA device: " + reason);
  }
}

}  // namespace
