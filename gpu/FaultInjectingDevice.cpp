/*
 * Each counted method asks Faulty first, which advances the counter of its kind and compares it
 * with the armed fault. On a match RaiseFault throws; otherwise the wrapped runtime gets the call.
 * The counters and the fault are plain members without locking, so calls from several threads need
 * outside ordering.
 */
#include "gpu/FaultInjectingDevice.h"

#include <iterator>
#include <stdexcept>

namespace {

// In the order of FaultInjectingDevice::Call.
const char* const kCallNames[] = {"malloc", "copy-to-device", "copy-to-host", "launch", "free", "synchronize"};

}  // namespace

FaultInjectingDevice::FaultInjectingDevice(std::unique_ptr<DeviceRuntime> inner, std::optional<Fault> fault)
    : inner_(std::move(inner)), fault_(fault) {}

FaultInjectingDevice::Fault FaultInjectingDevice::ParseFault(const std::string& text) {
  const std::size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  const std::string count = colon == std::string::npos ? "" : text.substr(colon + 1);
  for (std::size_t k = 0; k < std::size(kCallNames); ++k) {
    if (name != kCallNames[k]) continue;
    // At most 18 digits keep stoull from overflowing, and refusing a leading 0 also rules out call
    // 0. So "launch:3" gives {Launch, 3}, while "launch:03" and "launch" without a colon reach the
    // throw.
    if (!count.empty() && count.size() <= 18 && count[0] != '0' &&
        count.find_first_not_of("0123456789") == std::string::npos)
      return {static_cast<Call>(k), std::stoull(count)};
  }
  throw std::invalid_argument(
      "expected <call>:<n> with call malloc, copy-to-device, copy-to-host, launch, free or synchronize and n from 1, got '" +
      text + "'");
}

bool FaultInjectingDevice::Faulty(Call call) {
  // Counted before the comparison, so the first call is 1 and a failed call counts too. After 4
  // launches a fault at launch 5 hits the next one; one at launch 3 no longer fires.
  const std::size_t n = ++calls_[static_cast<std::size_t>(call)];
  return fault_ && fault_->call == call && fault_->nth == n;
}

void FaultInjectingDevice::RaiseFault(const std::string& operation) const {
  // Reads fault_ unchecked: call this only after Faulty returned true.
  const std::string nth = std::to_string(fault_->nth);
  throw DeviceError(operation, (fault_->call == Call::Malloc ? "out of memory" : "unspecified launch failure") +
                                   std::string(" (injected into call ") + nth + ")");
}

void* FaultInjectingDevice::Malloc(std::size_t bytes) {
  if (Faulty(Call::Malloc)) RaiseFault("Malloc");
  return inner_->Malloc(bytes);
}

void FaultInjectingDevice::Free(void* p) {
  // Counted before forwarding; if the inner Free throws, its own error goes out instead of the
  // injected one.
  const bool faulty = Faulty(Call::Free);
  inner_->Free(p);
  if (faulty) RaiseFault("Free");
}

void FaultInjectingDevice::CopyToDevice(void* dst, const void* src, std::size_t bytes) {
  if (Faulty(Call::CopyToDevice)) RaiseFault("CopyToDevice");
  inner_->CopyToDevice(dst, src, bytes);
}

void FaultInjectingDevice::CopyToHost(void* dst, const void* src, std::size_t bytes) {
  if (Faulty(Call::CopyToHost)) RaiseFault("CopyToHost");
  inner_->CopyToHost(dst, src, bytes);
}

void FaultInjectingDevice::Launch(KernelId kernel, Dim3 grid, Dim3 block, void** args, std::size_t sharedBytes) {
  if (Faulty(Call::Launch)) RaiseFault(std::string("Launch ") + KernelName(kernel));
  inner_->Launch(kernel, grid, block, args, sharedBytes);
}

void FaultInjectingDevice::Synchronize() {
  if (Faulty(Call::Synchronize)) RaiseFault("Synchronize");
  inner_->Synchronize();
}
