// The device of the GPU runs as the program opens it, with the device fault a
// developer asks for: CALIBENCH_SIMULATED_FAULT=<call>:<n> (the form of
// FaultInjectingDevice::ParseFault) makes the device of the GPU runs,
// simulated or CUDA, fail its n-th call of that kind. Unset or empty: none.
#pragma once

#include <memory>
#include <string>

#include "app/common/Options.h"
#include "gpu/DeviceRuntime.h"

// The device itself when the variable names no fault, else the device wrapped
// so that it fails that call. Raises DeviceError, naming the variable, when its
// value is not of that form.
std::unique_ptr<DeviceRuntime> WithInjectedFault(std::unique_ptr<DeviceRuntime> device);
// Why the variable's value is not of that form, naming it; empty when it is,
// or unset. Checked at the start, so that a mistyped value is a usage error
// whether or not a GPU run comes.
std::string InjectedFaultError();

// The device of the options, failing the call that the variable names, with a
// line on standard error when the automatic choice fell back from CUDA;
// fallbackReason is set to why (the reports say it too).
std::unique_ptr<DeviceRuntime> OpenGpuDevice(const Options& options, std::string& fallbackReason);
