#include "gpu/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

constexpr std::uint64_t kSlicesMask = 0xFFFF;
constexpr std::uint64_t kStop = ~std::uint64_t{0};
// Long enough to bridge the wait for the slowest slice of a generation and the
// host's work up to the next launch (a worker that fell asleep costs the next
// launch a wake-up, tens of microseconds on a virtual machine), short enough
// that an idle pool soon stops competing with the host for processors.
constexpr std::chrono::microseconds kSpin{1000};

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins on `done` for at most kSpin; true when it held in time.
template <class Done>
bool SpinUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 1;; ++i) {
    if (done()) return true;
    if (i % 64 == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();  // to the thread that is to publish or finish the work
    }
    CpuRelax();
  }
}

unsigned Checked(unsigned workers) {
  if (workers < 1 || workers > kSlicesMask) {
    throw std::invalid_argument("worker count must be 1 ... 65535, got " + std::to_string(workers));
  }
  return workers;
}

}  // namespace

WorkerPool::WorkerPool(unsigned workers)
    : workers_(Checked(workers)), slices_(std::make_unique<Slice[]>(workers)) {
  threads_.reserve(workers - 1);
  try {
    for (unsigned part = 1; part < workers; ++part) threads_.emplace_back(&WorkerPool::Work, this, part);
  } catch (...) {
    Stop();  // the started workers run on this object: they must be gone before it is
    throw;
  }
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ticket_.store(kStop, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Run(unsigned threads, HostThunk body, void** args, unsigned minShare) {
  const unsigned slices = std::min(workers_, std::max(1u, threads / std::max(1u, minShare)));
  if (slices <= 1) {
    for (unsigned t = 0; t < threads; ++t) body(t, args);
    return;
  }
  // Safe to overwrite: every slice of the previous run has finished, and a
  // worker reads job_ only after taking a slice of the current run.
  job_ = Job{body, args, threads, slices};
  finished_.store(0, std::memory_order_relaxed);
  const std::uint64_t run = ++runs_;
  ticket_.store(run << 16 | slices);
  // Only a needed worker that went to sleep is woken (seq_cst pairs this load
  // with the worker's store of its flag before it checks the ticket): waking
  // the workers that the run does not need would cost every launch a system call.
  for (unsigned part = 1; part < slices; ++part) {
    if (slices_[part].asleep.load()) {
      { std::lock_guard<std::mutex> lock(mutex_); }  // no worker misses the ticket between check and wait
      wake_.notify_all();
      break;
    }
  }

  Serve(run, 0, slices);

  const auto finished = [&] { return finished_.load(std::memory_order_acquire) == slices; };
  if (!SpinUntil(finished)) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, finished);
  }
}

void WorkerPool::Work(unsigned part) {
  bool needed = true;
  for (std::uint64_t seen = 0;;) {
    seen = NextTicket(part, seen, needed);
    if (seen == kStop) return;
    const unsigned slices = static_cast<unsigned>(seen & kSlicesMask);
    needed = part < slices;
    if (needed) Serve(seen >> 16, part, slices);
  }
}

std::uint64_t WorkerPool::NextTicket(unsigned part, std::uint64_t seen, bool spin) {
  std::uint64_t ticket = seen;
  const auto changed = [&] { return (ticket = ticket_.load()) != seen; };
  if (!spin || !SpinUntil(changed)) {
    std::unique_lock<std::mutex> lock(mutex_);
    slices_[part].asleep.store(true);
    wake_.wait(lock, changed);
    slices_[part].asleep.store(false, std::memory_order_relaxed);
  }
  return ticket;
}

void WorkerPool::Serve(std::uint64_t run, unsigned own, unsigned slices) {
  for (unsigned k = 0; k < slices; ++k) {
    const unsigned slice = (own + k) % slices;
    // Runs only grow, so a worker still on an earlier run never takes a slice.
    std::atomic<std::uint64_t>& lastRun = slices_[slice].lastRun;
    std::uint64_t last = lastRun.load(std::memory_order_relaxed);
    while (last < run && !lastRun.compare_exchange_weak(last, run, std::memory_order_acq_rel)) {
    }
    if (last >= run) continue;  // taken by someone else

    const Job& job = job_;
    const auto bound = [&](unsigned s) {
      return static_cast<unsigned>(std::uint64_t{job.threads} * s / job.slices);
    };
    for (unsigned t = bound(slice), end = bound(slice + 1); t < end; ++t) job.body(t, job.args);

    if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == slices && own != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }
}
