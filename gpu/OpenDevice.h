// The one place that knows every device runtime: opens the one a run asks for.
#pragma once

#include <memory>
#include <string>

#include "gpu/DeviceRuntime.h"

enum class DeviceChoice { Automatic, Cuda, Simulated };

// Automatic: the CUDA device when one is usable, else the simulated device.
// Cuda: raises DeviceError (with the reason) when no CUDA device is usable.
// simulatedWorkers: host threads of a simulated device, 0 = one per usable processor.
// fallbackReason, when given, is set to why Automatic fell back to the simulated
// device (the runtime's message, or that the backend was not built), and to
// empty otherwise.
std::unique_ptr<DeviceRuntime> OpenDevice(DeviceChoice choice, unsigned simulatedWorkers = 0,
                                          std::string* fallbackReason = nullptr);

bool CudaBackendBuilt();
