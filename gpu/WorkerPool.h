// A persistent pool of host threads that runs a kernel body over a range of
// thread indices, for the simulated device.
//
// The threads are created once. Between runs they spin for a while, so that
// back-to-back launches cost microseconds, and then block, so that an idle
// pool takes no processor time from the host code that follows. Driven by one
// host thread at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpu/kernel/KernelTable.h"

// The processors this process may run on, the default size of a pool: those of
// its affinity mask, fewer where its control group sets a processor quota (the
// quota's processors rounded up), and at least one.
unsigned UsableProcessors();
// The same from the figures: the processors in the mask and the quota as its
// control group states it, "<quota> <period>" or "max <period>" (cgroup v2's
// cpu.max; v1's two files read as one such line); an empty or unreadable quota
// sets no limit.
unsigned UsableProcessors(unsigned inMask, const std::string& quota);

class WorkerPool {
 public:
  // workers: 1 ... 65535, the calling thread of Run included.
  explicit WorkerPool(unsigned workers);
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned Workers() const { return workers_; }
  // The workers blocked until a launch wakes them (the calling thread of Run
  // not counted), so that a test can wait for them instead of for a time.
  unsigned Sleeping() const;

  // Calls body(begin, end, args) on ranges that cover 0 ... threads - 1 once
  // and returns when every call has returned. The indices are cut into one contiguous slice per
  // participating worker, of at least minShare indices where there are that
  // many: a launch of the same size gives worker w the same slice every time.
  // A worker done with its slice helps with the chunks left of the others'.
  void Run(unsigned threads, HostThunk body, void** args, unsigned minShare = 1);

 private:
  struct Job {
    HostThunk body;
    void** args;
    unsigned threads;
    unsigned chunks;  // in all slices
  };

  // Ends and joins every started worker.
  void Stop();
  void Work(unsigned part);
  // The first ticket after `seen`. Spins first only when `spin`: a worker that
  // the last run did not need goes straight to sleep.
  std::uint64_t NextTicket(unsigned part, std::uint64_t seen, bool spin);
  // Runs every chunk of run `run` that nobody has taken yet, own slice first.
  void Serve(std::uint64_t run, unsigned own, unsigned slices, unsigned chunks);

  const unsigned workers_;
  std::uint64_t runs_ = 0;
  // Written by the caller once per run and then only read: a line of their own,
  // apart from the counter that every worker writes.
  alignas(64) Job job_{};
  // The current run: its number, the chunks per slice and the slices, one per
  // participating worker; kStop ends the pool.
  std::atomic<std::uint64_t> ticket_{0};
  // Per slice, the run it was last taken in and how many of its chunks are
  // taken: each chunk is taken once per run, by the slice's own worker or by
  // whoever is free first, so a worker that the system has not scheduled yet
  // does not hold up the launch.
  struct alignas(64) Slice {  // own cache line: workers poll each other's slices
    std::atomic<std::uint64_t> progress{0};
    std::atomic<bool> asleep{false};  // the slice's worker waits on `wake`
    std::condition_variable wake;
  };
  std::unique_ptr<Slice[]> slices_;
  alignas(64) std::atomic<unsigned> finished_{0};  // chunks of the current run that have run
  alignas(64) std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
};
