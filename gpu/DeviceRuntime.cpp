#include "gpu/DeviceRuntime.h"

#include "gpu/SimulatedDevice.h"
#if CALIBENCH_HAVE_CUDA
#include "gpu/CudaDevice.h"
#endif

DeviceError::DeviceError(const std::string& operation, const std::string& message)
    : std::runtime_error(operation + ": " + message), operation_(operation), message_(message) {}

bool CudaBackendBuilt() { return CALIBENCH_HAVE_CUDA != 0; }

std::string CudaUnavailableReason() {
#if CALIBENCH_HAVE_CUDA
  return CudaDevice::Probe();
#else
  return "the CUDA backend was not built";
#endif
}

std::unique_ptr<DeviceRuntime> OpenDevice(DeviceChoice choice, unsigned simulatedWorkers) {
  if (choice != DeviceChoice::Simulated) {
    const std::string reason = CudaUnavailableReason();
#if CALIBENCH_HAVE_CUDA
    if (reason.empty()) return std::make_unique<CudaDevice>();
#endif
    if (choice == DeviceChoice::Cuda) throw DeviceError("OpenDevice", "no usable CUDA device: " + reason);
  }
  return std::make_unique<SimulatedDevice>(simulatedWorkers);
}
