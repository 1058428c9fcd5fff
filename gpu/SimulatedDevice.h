// A device simulated on the host: device memory is host memory that the
// runtime tracks (each allocation starts as 0xFF bytes and owns whole cache
// lines), and a launch runs the kernel's per-thread body once for every thread
// index on a persistent pool of host workers.
//
// Only what this system's kernels need: 1-D launches. Each thread's body runs
// to completion on its own, so barriers are not supported, except in the
// kernels with shared memory, whose blocks run on the workers whole, each with
// its own shared memory, its threads running each phase one after another
// before the next phase (KernelTable.h). A launch completes
// before it returns, which keeps the order of the default stream. Results do not depend on the number of workers, as
// long as each thread writes only its own outputs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "gpu/DeviceRuntime.h"
#include "gpu/WorkerPool.h"

class SimulatedDevice final : public DeviceRuntime {
 public:
  // workers: host threads of the pool. 0: one per usable processor
  // (UsableProcessors), of which a launch uses only as many as its threads keep
  // busy (kAutomaticShare each).
  explicit SimulatedDevice(unsigned workers = 0);
  // Reports on stderr what is still allocated, then releases it.
  ~SimulatedDevice() override;

  std::string Name() const override;
  // kMaxThreadsPerBlock for every kernel unless LimitKernel said otherwise.
  int MaxThreadsPerBlock(KernelId kernel) const override { return limits_[static_cast<std::size_t>(kernel)]; }
  int Multiprocessors() const override { return static_cast<int>(Workers()); }
  void SetDevice(int device) override;
  void* Malloc(std::size_t bytes) override;
  void Free(void* p) override;
  void CopyToDevice(void* dst, const void* src, std::size_t bytes) override;
  void CopyToHost(void* dst, const void* src, std::size_t bytes) override;
  void Launch(KernelId kernel, Dim3 grid, Dim3 block, void** args, std::size_t sharedBytes = 0) override;
  // Every launch has completed when it returns.
  void Synchronize() override {}

  static constexpr int kMaxThreadsPerBlock = 1024;
  // Whether a block with shared memory is held to its launch's bytes: in debug
  // and sanitizer builds a read or write past them aborts with a report (a
  // write only, outside AddressSanitizer's); release builds, for speed, reuse
  // each worker's buffer unchecked.
  static const bool kChecksSharedMemory;
  // Makes the kernel take blocks of at most `threads` (1 ... kMaxThreadsPerBlock)
  // and reject larger ones, as a compiled kernel whose registers allow no more.
  void LimitKernel(KernelId kernel, int threads);
  // Fewest threads per worker of the default pool. Measured on the benchmark
  // problem: with fewer individuals per worker the share of a generation no
  // longer pays for the worker's part in the launch and its cache misses on
  // rows that other workers wrote (at 80 individuals 8 workers beat 10 and more).
  static constexpr unsigned kAutomaticShare = 10;

  struct LaunchRecord {
    std::size_t count = 0;
    Dim3 grid, block;  // of the last launch
  };

  unsigned Workers() const { return pool_.Workers(); }
  std::size_t Allocations() const { return allocations_; }
  std::size_t Releases() const { return releases_; }
  std::size_t LiveBytes() const { return liveBytes_; }
  std::multiset<std::size_t> LiveSizes() const;
  LaunchRecord Launches(KernelId kernel) const { return launches_[static_cast<std::size_t>(kernel)]; }
  // "N allocations (B bytes) still live", or empty when nothing is.
  std::string LeakReport() const;

 private:
  static constexpr std::size_t kCacheLine = 64;
  struct AlignedDelete {
    void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t{kCacheLine}); }
  };
  using Memory = std::unique_ptr<std::byte[], AlignedDelete>;
  struct Allocation {
    Memory memory;
    std::size_t bytes;
  };

  // Raises DeviceError unless [p, p + bytes) lies within one live allocation.
  void CheckRange(const char* operation, const void* p, std::size_t bytes) const;

  WorkerPool pool_;
  const unsigned minShare_;  // passed to every launch
  std::map<std::uintptr_t, Allocation> live_;  // by base address
  std::size_t allocations_ = 0;
  std::size_t releases_ = 0;
  std::size_t liveBytes_ = 0;
  std::array<LaunchRecord, kKernelCount> launches_{};
  std::array<int, kKernelCount> limits_;
};
