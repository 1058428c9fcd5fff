#include "gpu/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

namespace {

constexpr std::uint64_t kPartsMask = 0xFFFF;
constexpr std::uint64_t kStop = ~std::uint64_t{0};
// Long enough to catch the next launch of a generation loop, short enough that
// an idle pool soon stops competing with the host for processors.
constexpr std::chrono::microseconds kSpin{50};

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
    if (i % 64 == 0 && std::chrono::steady_clock::now() > deadline) return false;
    CpuRelax();
  }
}

}  // namespace

WorkerPool::WorkerPool(unsigned workers) : workers_(workers) {
  if (workers < 1 || workers > kPartsMask) {
    throw std::invalid_argument("worker count must be 1 ... 65535, got " + std::to_string(workers));
  }
  threads_.reserve(workers - 1);
  for (unsigned part = 1; part < workers; ++part) threads_.emplace_back(&WorkerPool::Work, this, part);
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ticket_.store(kStop, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Run(unsigned threads, HostThunk body, void** args) {
  const unsigned parts = std::min(workers_, threads);
  if (parts <= 1) {
    for (unsigned t = 0; t < threads; ++t) body(t, args);
    return;
  }
  // Safe to overwrite: every participant of the previous run has finished
  // with job_, and non-participants never read it.
  job_ = Job{body, args, threads, parts};
  pending_.store(parts - 1, std::memory_order_relaxed);
  ticket_.store(++runs_ << 16 | parts, std::memory_order_release);
  { std::lock_guard<std::mutex> lock(mutex_); }  // no worker misses the ticket between check and wait
  wake_.notify_all();

  RunPart(job_, 0);

  const auto finished = [this] { return pending_.load(std::memory_order_acquire) == 0; };
  if (!SpinUntil(finished)) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, finished);
  }
}

void WorkerPool::Work(unsigned part) {
  for (std::uint64_t seen = 0;;) {
    seen = NextTicket(seen);
    if (seen == kStop) return;
    if (part >= (seen & kPartsMask)) continue;
    RunPart(job_, part);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }
}

std::uint64_t WorkerPool::NextTicket(std::uint64_t seen) {
  std::uint64_t ticket = seen;
  const auto changed = [&] { return (ticket = ticket_.load(std::memory_order_acquire)) != seen; };
  if (!SpinUntil(changed)) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, changed);
  }
  return ticket;
}

void WorkerPool::RunPart(const Job& job, unsigned part) {
  const auto bound = [&](unsigned p) {
    return static_cast<unsigned>(std::uint64_t{job.threads} * p / job.parts);
  };
  for (unsigned t = bound(part), end = bound(part + 1); t < end; ++t) job.body(t, job.args);
}
