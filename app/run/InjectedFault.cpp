/*
 * Opens the device of the GPU runs and, when an environment variable is set, wraps it so that the
 * named call fails. InjectedFaultError applies the same parse without a device.
 */
#include "app/run/InjectedFault.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "gpu/FaultInjectingDevice.h"
#include "gpu/OpenDevice.h"

namespace {

constexpr const char* kVariable = "CALIBENCH_SIMULATED_FAULT";

}  // namespace

std::unique_ptr<DeviceRuntime> WithInjectedFault(std::unique_ptr<DeviceRuntime> device) {
  const char* text = std::getenv(kVariable);
  if (text == nullptr || *text == '\0') return device;
  try {
    return std::make_unique<FaultInjectingDevice>(std::move(device), FaultInjectingDevice::ParseFault(text));
  } catch (const std::invalid_argument& e) {
    // Rethrown as a DeviceError so that the message carries the variable's name.
    throw DeviceError(kVariable, e.what());
  }
}

std::string InjectedFaultError() {
  const char* text = std::getenv(kVariable);
  if (text == nullptr || *text == '\0') return {};
  try {
    // Called only for its exception; the parsed fault is dropped.
    FaultInjectingDevice::ParseFault(text);
    return {};
  } catch (const std::invalid_argument& e) {
    return std::string(kVariable) + ": " + e.what();
  }
}

std::unique_ptr<DeviceRuntime> OpenGpuDevice(const Options& o, std::string& fallbackReason) {
  // OpenDevice has to run before the test below, because it fills fallbackReason.
  std::unique_ptr<DeviceRuntime> device = WithInjectedFault(OpenDevice(o.device, o.workers, &fallbackReason));
  if (!fallbackReason.empty())
    std::fprintf(stderr, "calibench: no usable CUDA device (%s); the GPU runs use the device %s\n",
                 fallbackReason.c_str(), device->Name().c_str());
  return device;
}
