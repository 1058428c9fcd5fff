// A device runtime that fails one chosen call of another, for checks of the
// error paths on any device, simulated or real.
//
// It counts the calls of each kind that could fail from its creation and makes
// the fault's call raise DeviceError like a failing runtime (an allocation runs
// out of memory, the others report a launch failure) instead of forwarding it.
// A failed release is still forwarded, as a runtime releases the memory when it
// reports an error of earlier work, so that what stays allocated is the
// caller's doing alone. Everything else is forwarded unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "gpu/DeviceRuntime.h"

class FaultInjectingDevice final : public DeviceRuntime {
 public:
  // The calls a fault can be injected into. Releases of null count too.
  enum class Call { Malloc, CopyToDevice, CopyToHost, Launch, Free, Synchronize };
  static constexpr std::size_t kCallKinds = 6;
  struct Fault {
    Call call;
    std::size_t nth;  // from 1
  };

  explicit FaultInjectingDevice(std::unique_ptr<DeviceRuntime> inner, std::optional<Fault> fault = std::nullopt);

  // "<call>:<n>" with call one of malloc, copy-to-device, copy-to-host, launch,
  // free, synchronize and n from 1. Raises std::invalid_argument with what was expected otherwise.
  static Fault ParseFault(const std::string& text);

  // One fault at a time; a new one replaces the last. Counting goes on.
  void InjectFault(Fault fault) { fault_ = fault; }
  std::size_t Calls(Call call) const { return calls_[static_cast<std::size_t>(call)]; }

  std::string Name() const override { return inner_->Name(); }
  int MaxThreadsPerBlock(KernelId kernel) const override { return inner_->MaxThreadsPerBlock(kernel); }
  int Multiprocessors() const override { return inner_->Multiprocessors(); }
  void SetDevice(int device) override { inner_->SetDevice(device); }
  void* Malloc(std::size_t bytes) override;
  void Free(void* p) override;
  void CopyToDevice(void* dst, const void* src, std::size_t bytes) override;
  void CopyToHost(void* dst, const void* src, std::size_t bytes) override;
  void Launch(KernelId kernel, Dim3 grid, Dim3 block, void** args, std::size_t sharedBytes = 0) override;
  void Synchronize() override;

 private:
  // Counts the call; true when it is the one to fail.
  bool Faulty(Call call);
  [[noreturn]] void RaiseFault(const std::string& operation) const;

  std::unique_ptr<DeviceRuntime> inner_;
  std::array<std::size_t, kCallKinds> calls_{};
  std::optional<Fault> fault_;
};
