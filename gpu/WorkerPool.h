// A persistent pool of host threads that runs a kernel body over a range of
// thread indices, for the simulated device.
//
// The threads are created once. Between runs they spin briefly, so that
// back-to-back launches cost microseconds, and then block, so that an idle
// pool takes no processor time from the host code that follows. Driven by one
// host thread at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "gpu/kernel/KernelTable.h"

class WorkerPool {
 public:
  // workers: 1 ... 65535, the calling thread of Run included.
  explicit WorkerPool(unsigned workers);
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned Workers() const { return workers_; }

  // Calls body(t, args) once for every t in 0 ... threads - 1, on at most
  // `threads` workers, and returns when every call has returned. Each worker
  // takes one contiguous slice of the indices.
  void Run(unsigned threads, HostThunk body, void** args);

 private:
  struct Job {
    HostThunk body;
    void** args;
    unsigned threads;
    unsigned parts;
  };

  void Work(unsigned part);
  std::uint64_t NextTicket(std::uint64_t seen);
  static void RunPart(const Job& job, unsigned part);

  const unsigned workers_;
  Job job_{};
  std::uint64_t runs_ = 0;
  // (run number << 16) | number of participating workers; kStop ends the pool.
  std::atomic<std::uint64_t> ticket_{0};
  // Participating pool threads that have not finished the current run.
  std::atomic<unsigned> pending_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
};
