// The device runtime: the only way the GPU optimizer reaches a device.
//
// The interface alone: OpenDevice (gpu/OpenDevice.h) chooses an implementation,
// the real CUDA runtime or a simulated device that runs the same kernel bodies
// on host threads, and FaultInjectingDevice wraps any of them. Every call
// either completes or raises DeviceError; all work is ordered as on the
// default stream of one device.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "gpu/kernel/KernelTable.h"

struct Dim3 {
  unsigned x = 1, y = 1, z = 1;
};

// A failed runtime call: the operation and the runtime's message.
class DeviceError : public std::runtime_error {
 public:
  DeviceError(const std::string& operation, const std::string& message);

  const std::string& operation() const { return operation_; }
  const std::string& message() const { return message_; }

 private:
  std::string operation_;
  std::string message_;
};

class DeviceRuntime {
 public:
  virtual ~DeviceRuntime() = default;

  // "CUDA <device name>" or "simulated (N workers)".
  virtual std::string Name() const = 0;
  // The largest block the kernel can be launched with: the device's limit, or
  // the compiled kernel's own where its resources (registers per thread) allow
  // fewer threads.
  virtual int MaxThreadsPerBlock(KernelId kernel) const = 0;
  // The units that run blocks side by side: a CUDA device's multiprocessors,
  // the simulated device's workers.
  virtual int Multiprocessors() const = 0;
  virtual void SetDevice(int device) = 0;
  // A request of 0 bytes is accepted; releasing what it returned is harmless.
  virtual void* Malloc(std::size_t bytes) = 0;
  virtual void Free(void* p) = 0;
  // Both copies return when complete, after all work issued before them.
  virtual void CopyToDevice(void* dst, const void* src, std::size_t bytes) = 0;
  virtual void CopyToHost(void* dst, const void* src, std::size_t bytes) = 0;
  // args[i] points to the kernel's i-th argument; sharedBytes of shared memory
  // per block, for the kernels that have it. Prefer the typed Launch below.
  virtual void Launch(KernelId kernel, Dim3 grid, Dim3 block, void** args, std::size_t sharedBytes = 0) = 0;
  // Returns when all work issued before it is complete.
  virtual void Synchronize() = 0;

  // Releases that failed where no error can be raised (in a destructor) are
  // counted here, so that the program reports them at exit instead of losing them.
  void CountLostRelease(const DeviceError& e) noexcept;
  std::size_t LostReleases() const { return lostReleases_; }
  // The first lost release's error, "" when none was lost.
  const std::string& FirstLostRelease() const { return firstLostRelease_; }

 private:
  std::size_t lostReleases_ = 0;
  std::string firstLostRelease_;
};

namespace detail {
template <class T>
struct Exactly {
  using type = T;
};
}  // namespace detail

// Launches `kernel` with arguments of exactly its parameter types (they are
// not deduced from the call, so a wrong type does not compile).
template <class... P>
void Launch(DeviceRuntime& device, Kernel<P...> kernel, Dim3 grid, Dim3 block,
            typename detail::Exactly<P>::type... args) {
  void* pointers[] = {&args...};
  device.Launch(kernel.id, grid, block, pointers);
}

// The same with sharedBytes of shared memory per block.
template <class... P>
void LaunchShared(DeviceRuntime& device, Kernel<P...> kernel, Dim3 grid, Dim3 block, std::size_t sharedBytes,
                  typename detail::Exactly<P>::type... args) {
  void* pointers[] = {&args...};
  device.Launch(kernel.id, grid, block, pointers, sharedBytes);
}
