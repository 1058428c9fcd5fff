/*
 * Tries CUDA unless the simulated device was asked for, and carries any failure as text, which
 * OpenDevice either throws or hands back beside the simulated device.
 */
#include "gpu/OpenDevice.h"

#include "gpu/SimulatedDevice.h"
#if CALIBENCH_HAVE_CUDA
#include "gpu/CudaDevice.h"
#endif

bool CudaBackendBuilt() { return CALIBENCH_HAVE_CUDA != 0; }

namespace {

// The CUDA device, or null with the reason it is not usable.
std::unique_ptr<DeviceRuntime> OpenCuda(std::string& reason) {
#if CALIBENCH_HAVE_CUDA
  reason = CudaDevice::Probe();
  if (!reason.empty()) return nullptr;
  // Construction can still fail after a clean probe; a DeviceError becomes the reason, so
  // Automatic can fall back, while other exceptions pass through.
  try {
    return std::make_unique<CudaDevice>();
  } catch (const DeviceError& e) {
    reason = e.what();
    return nullptr;
  }
#else
  reason = "the CUDA backend was not built";
  return nullptr;
#endif
}

}  // namespace

std::unique_ptr<DeviceRuntime> OpenDevice(DeviceChoice choice, unsigned simulatedWorkers,
                                          std::string* fallbackReason) {
  // Cleared up front, so an early return leaves no reason from a previous call.
  if (fallbackReason) fallbackReason->clear();
  if (choice != DeviceChoice::Simulated) {
    std::string reason;
    if (std::unique_ptr<DeviceRuntime> cuda = OpenCuda(reason)) return cuda;
    if (choice == DeviceChoice::Cuda) throw DeviceError("OpenDevice", "no usable CUDA device: " + reason);
    if (fallbackReason) *fallbackReason = reason;
  }
  return std::make_unique<SimulatedDevice>(simulatedWorkers);
}
