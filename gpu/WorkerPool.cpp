#include "gpu/WorkerPool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace {

// A ticket is (run << kRunShift) | (chunks per slice << 16) | slices; a slice's
// progress is (run << kRunShift) | (chunks taken from the front << 12) | chunks
// taken from the back.
constexpr std::uint64_t kSlicesMask = 0xFFFF;
constexpr unsigned kMaxChunks = 0xFFF;
constexpr int kRunShift = 28;
constexpr std::uint64_t kStop = ~std::uint64_t{0};
// Indices per chunk that a slice is cut into: a worker that the system stops
// in the middle of its slice holds up the launch by one chunk at most, as the
// others take its remaining chunks, from the back.
constexpr unsigned kChunkIndices = 16;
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

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The processor quotas of this process's control groups, from its own group up
// to the root (a quota binds every group below it): cgroup v2's cpu.max and
// v1's cpu controller, whichever the system has.
std::vector<std::string> OwnQuotas() {
  std::vector<std::string> quotas;
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    // "<id>:<controllers>:<path>"; v2's line has no controllers.
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    const bool v2 = controllers == ",,";
    if (!v2 && controllers.find(",cpu,") == std::string::npos) continue;
    for (std::string group = line.substr(second + 1);; group.erase(group.rfind('/'))) {
      const std::string at = (v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/cpu") + group;
      quotas.push_back(v2 ? FileText(at + "/cpu.max")
                          : FileText(at + "/cpu.cfs_quota_us") + " " + FileText(at + "/cpu.cfs_period_us"));
      if (group.find('/') == std::string::npos) break;
    }
  }
  return quotas;
}

}  // namespace

unsigned UsableProcessors(unsigned inMask, const std::string& quota) {
  std::istringstream in(quota);
  double limit = 0, period = 0;
  // "max", v1's -1 and anything unreadable leave the mask as it is.
  if (in >> limit >> period && limit > 0 && period > 0)
    inMask = static_cast<unsigned>(std::min<double>(inMask, std::ceil(limit / period)));
  return std::max(1u, inMask);
}

unsigned UsableProcessors() {
  cpu_set_t mask;
  unsigned n = sched_getaffinity(0, sizeof mask, &mask) == 0 ? static_cast<unsigned>(CPU_COUNT(&mask))
                                                              : std::thread::hardware_concurrency();
  for (const std::string& quota : OwnQuotas()) n = UsableProcessors(n, quota);
  return n;
}

WorkerPool::WorkerPool(unsigned workers)
    : workers_(Checked(workers)), slices_(std::make_unique<Slice[]>(workers)) {
  threads_.reserve(workers - 1);
  try {
    for (unsigned part = 1; part < workers; ++part) threads_.emplace_back(&WorkerPool::Work, this, part);
  } catch (const std::system_error& e) {
    Stop();  // the started workers run on this object: they must be gone before it is
    // Say what failed: alone, "Resource temporarily unavailable" names nothing.
    throw std::system_error(e.code(), "the simulated device cannot start its worker thread " +
                                          std::to_string(threads_.size() + 1) + " of " + std::to_string(workers - 1));
  } catch (...) {
    Stop();
    throw;
  }
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ticket_.store(kStop, std::memory_order_release);
  }
  for (unsigned part = 1; part < workers_; ++part) slices_[part].wake.notify_one();
  for (std::thread& thread : threads_) thread.join();
}

unsigned WorkerPool::Sleeping() const {
  unsigned n = 0;
  for (unsigned part = 1; part < workers_; ++part) n += slices_[part].asleep.load();
  return n;
}

void WorkerPool::Run(unsigned threads, HostThunk body, void** args, unsigned minShare) {
  const unsigned slices = std::min(workers_, std::max(1u, threads / std::max(1u, minShare)));
  if (slices <= 1) {
    body(0, threads, args);
    return;
  }
  const unsigned chunks = std::clamp(threads / (slices * kChunkIndices), 1u, kMaxChunks);
  // Safe to overwrite: every chunk of the previous run has finished, and a
  // worker reads job_ only after taking a chunk of the current run.
  job_ = Job{body, args, threads, slices * chunks};
  finished_.store(0, std::memory_order_relaxed);
  const std::uint64_t run = ++runs_;
  ticket_.store(run << kRunShift | std::uint64_t{chunks} << 16 | slices);
  // Only the needed workers that went to sleep are woken, each on its own
  // condition (seq_cst pairs this load with the worker's store of its flag
  // before it checks the ticket): waking workers that the run does not need
  // would cost every launch system calls and a crowd at the mutex.
  bool locked = false;
  for (unsigned part = 1; part < slices; ++part) {
    if (!slices_[part].asleep.load()) continue;
    if (!locked) {
      std::lock_guard<std::mutex> lock(mutex_);  // no worker misses the ticket between check and wait
      locked = true;
    }
    slices_[part].wake.notify_one();
  }

  Serve(run, 0, slices, chunks);

  const auto finished = [&] { return finished_.load(std::memory_order_acquire) == slices * chunks; };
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
    if (needed) Serve(seen >> kRunShift, part, slices, static_cast<unsigned>(seen >> 16 & kMaxChunks));
  }
}

std::uint64_t WorkerPool::NextTicket(unsigned part, std::uint64_t seen, bool spin) {
  std::uint64_t ticket = seen;
  const auto changed = [&] { return (ticket = ticket_.load()) != seen; };
  if (!spin || !SpinUntil(changed)) {
    std::unique_lock<std::mutex> lock(mutex_);
    slices_[part].asleep.store(true);
    slices_[part].wake.wait(lock, changed);
    slices_[part].asleep.store(false, std::memory_order_relaxed);
  }
  return ticket;
}

void WorkerPool::Serve(std::uint64_t run, unsigned own, unsigned slices, unsigned chunks) {
  unsigned ran = 0;
  for (unsigned k = 0; k < slices; ++k) {
    const unsigned slice = (own + k) % slices;
    std::atomic<std::uint64_t>& progress = slices_[slice].progress;
    // The owner works from the front of its slice, the others from the back, so
    // that the owner keeps most of the rows and states it had last time.
    const bool owner = k == 0;
    for (;;) {
      // Runs only grow, so a worker still on an earlier run never takes a chunk.
      std::uint64_t seen = progress.load(std::memory_order_relaxed);
      if (seen >> kRunShift > run) break;
      const bool current = seen >> kRunShift == run;
      const unsigned front = current ? static_cast<unsigned>(seen >> 12 & kMaxChunks) : 0;
      const unsigned back = current ? static_cast<unsigned>(seen & kMaxChunks) : 0;
      if (front + back == chunks) break;
      const std::uint64_t taken = run << kRunShift | std::uint64_t{front + owner} << 12 | (back + !owner);
      if (!progress.compare_exchange_weak(seen, taken, std::memory_order_acq_rel)) continue;
      const unsigned chunk = slice * chunks + (owner ? front : chunks - 1 - back);
      const Job& job = job_;
      const auto bound = [&](unsigned c) {
        return static_cast<unsigned>(std::uint64_t{job.threads} * c / job.chunks);
      };
      job.body(bound(chunk), bound(chunk + 1), job.args);
      ++ran;
    }
  }
  if (ran != 0 && finished_.fetch_add(ran, std::memory_order_acq_rel) + ran == slices * chunks && own != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_.notify_one();
  }
}
