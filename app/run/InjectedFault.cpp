#include "app/run/InjectedFault.h"

#include <cstdlib>
#include <stdexcept>

#include "gpu/FaultInjectingDevice.h"

std::unique_ptr<DeviceRuntime> WithInjectedFault(std::unique_ptr<DeviceRuntime> device) {
  constexpr const char* kVariable = "CALIBENCH_SIMULATED_FAULT";
  const char* text = std::getenv(kVariable);
  if (text == nullptr || *text == '\0') return device;
  try {
    return std::make_unique<FaultInjectingDevice>(std::move(device), FaultInjectingDevice::ParseFault(text));
  } catch (const std::invalid_argument& e) {
    throw DeviceError(kVariable, e.what());
  }
}
