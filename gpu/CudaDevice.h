// The real CUDA runtime. Every call's result is checked; a failure raises
// DeviceError with the operation and the runtime's message.
#pragma once

#include <string>

#include "gpu/DeviceRuntime.h"

class CudaDevice final : public DeviceRuntime {
 public:
  // Selects device 0; raises DeviceError when it is not usable.
  CudaDevice();

  // Empty when device 0 is usable, otherwise the runtime's reason.
  static std::string Probe();

  std::string Name() const override { return "CUDA " + name_; }
  int MaxThreadsPerBlock(KernelId kernel) const override { return maxThreadsPerBlock_[static_cast<int>(kernel)]; }
  int Multiprocessors() const override { return multiprocessors_; }
  void SetDevice(int device) override;
  void* Malloc(std::size_t bytes) override;
  void Free(void* p) override;
  void CopyToDevice(void* dst, const void* src, std::size_t bytes) override;
  void CopyToHost(void* dst, const void* src, std::size_t bytes) override;
  void Launch(KernelId kernel, Dim3 grid, Dim3 block, void** args, std::size_t sharedBytes = 0) override;
  void Synchronize() override;

 private:
  std::string name_;
  int maxThreadsPerBlock_[kKernelCount] = {};  // by KernelId
  int multiprocessors_ = 0;
};
