#include "gpu/SimulatedDevice.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

std::string Hex(const void* p) {
  std::ostringstream out;
  out << p;
  return out.str();
}

std::string Shape(Dim3 d) {
  return std::to_string(d.x) + "x" + std::to_string(d.y) + "x" + std::to_string(d.z);
}

// A launch of a kernel with shared memory, handed to the pool's workers in
// place of the kernel's arguments.
struct BlockRun {
  SharedHostThunk run;
  unsigned threads;
  std::size_t sharedBytes;
  void** args;
  const char* name;
};

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CALIBENCH_ASAN 1
#elif __has_feature(thread_sanitizer)
#define CALIBENCH_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CALIBENCH_ASAN 1
#elif defined(__SANITIZE_THREAD__)
#define CALIBENCH_TSAN 1
#endif

#if defined(CALIBENCH_ASAN) || !defined(NDEBUG) || defined(CALIBENCH_TSAN)
constexpr bool kChecked = true;
#else
constexpr bool kChecked = false;
#endif

#if defined(CALIBENCH_ASAN)
// A block's shared memory as an allocation of exactly its bytes, which
// AddressSanitizer fences: a read or write past either end is reported there.
void RunBlock(const BlockRun& run, unsigned block) {
  const std::unique_ptr<std::byte[]> shared(new std::byte[std::max<std::size_t>(run.sharedBytes, 1)]);
  std::fill(shared.get(), shared.get() + run.sharedBytes, std::byte{0xFF});
  run.run(block, run.threads, shared.get(), run.args);
}
#elif !defined(NDEBUG) || defined(CALIBENCH_TSAN)
// Debug builds and ThreadSanitizer's: the block's bytes between two guards
// that must be as they were after the block, so that a write past either end
// aborts with the kernel's name instead of corrupting what lies beside.
void RunBlock(const BlockRun& run, unsigned block) {
  constexpr std::size_t kGuard = 64;
  constexpr std::byte kGuardByte{0x5A};
  std::vector<std::byte> memory(run.sharedBytes + 2 * kGuard, kGuardByte);
  std::fill(memory.begin() + kGuard, memory.end() - kGuard, std::byte{0xFF});
  run.run(block, run.threads, memory.data() + kGuard, run.args);
  for (std::size_t i = 0; i < memory.size(); ++i)
    if ((i < kGuard || i >= kGuard + run.sharedBytes) && memory[i] != kGuardByte) {
      std::fprintf(stderr, "simulated device: %s wrote outside its %zu bytes of shared memory, at byte %td\n",
                   run.name, run.sharedBytes, static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(kGuard));
      std::abort();
    }
}
#else
void RunBlock(const BlockRun& run, unsigned block) {
  // Each worker's own; like device memory, shared memory starts with whatever
  // was there.
  thread_local std::vector<std::byte> shared;
  shared.assign(run.sharedBytes, std::byte{0xFF});
  run.run(block, run.threads, shared.data(), run.args);
}
#endif

void RunBlocks(unsigned begin, unsigned end, void** launch) {
  const BlockRun& run = *reinterpret_cast<const BlockRun*>(launch);
  for (unsigned block = begin; block < end; ++block) RunBlock(run, block);
}

unsigned DefaultWorkers(unsigned workers) {
  if (workers != 0) return workers;
  return UsableProcessors();
}

}  // namespace

const bool SimulatedDevice::kChecksSharedMemory = kChecked;

SimulatedDevice::SimulatedDevice(unsigned workers)
    : pool_(DefaultWorkers(workers)), minShare_(workers == 0 ? kAutomaticShare : 1) {
  limits_.fill(kMaxThreadsPerBlock);
}

void SimulatedDevice::LimitKernel(KernelId kernel, int threads) {
  if (threads < 1 || threads > kMaxThreadsPerBlock)
    throw std::invalid_argument("a kernel's block limit must be 1 ... " + std::to_string(kMaxThreadsPerBlock) +
                                ", got " + std::to_string(threads));
  limits_[static_cast<std::size_t>(kernel)] = threads;
}

SimulatedDevice::~SimulatedDevice() {
  const std::string leaks = LeakReport();
  if (!leaks.empty()) std::cerr << "simulated device: " << leaks << " at shutdown\n";
}

std::string SimulatedDevice::Name() const {
  return "simulated (" + std::to_string(Workers()) + (Workers() == 1 ? " worker)" : " workers)");
}

void SimulatedDevice::SetDevice(int device) {
  if (device != 0) throw DeviceError("SetDevice", "the simulated device has only device 0, got " + std::to_string(device));
}

void* SimulatedDevice::Malloc(std::size_t bytes) {
  // Every allocation owns whole cache lines: a row that one worker writes never
  // shares a line with a row that the others read during the same launch.
  // new[] of 0 bytes still yields a distinct address, so even an empty
  // allocation is tracked and can be released.
  const std::size_t lines = (bytes + kCacheLine - 1) / kCacheLine;
  Memory memory(new (std::align_val_t{kCacheLine}) std::byte[lines * kCacheLine]);
  void* p = memory.get();
  // Device memory starts with whatever was there; all ones (NaN as doubles)
  // exposes a read before the upload, where zeros would pass for valid data.
  std::memset(p, 0xFF, bytes);
  live_.emplace(Address(p), Allocation{std::move(memory), bytes});
  ++allocations_;
  liveBytes_ += bytes;
  return p;
}

void SimulatedDevice::Free(void* p) {
  if (p == nullptr) return;  // releasing null does nothing, like cudaFree
  const auto it = live_.find(Address(p));
  if (it == live_.end()) {
    throw DeviceError("Free", Hex(p) + " is not a live allocation (released twice, or never allocated)");
  }
  liveBytes_ -= it->second.bytes;
  ++releases_;
  live_.erase(it);
}

void SimulatedDevice::CheckRange(const char* operation, const void* p, std::size_t bytes) const {
  const std::uintptr_t address = Address(p);
  auto it = live_.upper_bound(address);
  if (it != live_.begin()) --it;
  const bool inside = it != live_.end() && address >= it->first &&
                      (address < it->first + it->second.bytes || address == it->first);
  if (!inside) throw DeviceError(operation, Hex(p) + " is not inside a live device allocation");
  const std::size_t offset = address - it->first;
  if (bytes > it->second.bytes - offset) {
    throw DeviceError(operation, std::to_string(bytes) + " bytes at offset " + std::to_string(offset) +
                                     " run past the end of a " + std::to_string(it->second.bytes) +
                                     "-byte allocation");
  }
}

void SimulatedDevice::CopyToDevice(void* dst, const void* src, std::size_t bytes) {
  CheckRange("CopyToDevice", dst, bytes);
  if (bytes != 0) std::memcpy(dst, src, bytes);
}

void SimulatedDevice::CopyToHost(void* dst, const void* src, std::size_t bytes) {
  CheckRange("CopyToHost", src, bytes);
  if (bytes != 0) std::memcpy(dst, src, bytes);
}

void SimulatedDevice::Launch(KernelId kernel, Dim3 grid, Dim3 block, void** args, std::size_t sharedBytes) {
  const char* name = KernelName(kernel);
  const auto reject = [&](const std::string& why) { throw DeviceError(std::string("Launch ") + name, why); };
  if (grid.y != 1 || grid.z != 1 || block.y != 1 || block.z != 1) {
    reject("the simulated device supports only 1-D launches, got grid " + Shape(grid) + " and block " +
           Shape(block));
  }
  const HostKernel& host = HostKernelFor(kernel);
  if (sharedBytes != 0 && !host.runShared) {
    reject(std::string(name) + " does not support shared memory, got " + std::to_string(sharedBytes) + " bytes");
  }
  const int limit = MaxThreadsPerBlock(kernel);
  if (block.x < 1 || block.x > static_cast<unsigned>(limit)) {
    reject("a block must have 1 ... " + std::to_string(limit) + " threads, got " + std::to_string(block.x));
  }
  const std::uint64_t threads = std::uint64_t{grid.x} * block.x;
  if (grid.x < 1 || threads > std::numeric_limits<unsigned>::max()) {
    reject("a grid must have 1 ... " + std::to_string(std::numeric_limits<unsigned>::max() / block.x) +
           " blocks of this size, got " + std::to_string(grid.x));
  }
  if (host.runShared) {
    if (host.oneBlock && grid.x != 1) {
      reject("a kernel with shared memory runs as one block, got " + std::to_string(grid.x));
    }
    BlockRun run{host.runShared, block.x, sharedBytes, args, name};
    // Whole blocks to a worker: a block's threads run its phases one after another.
    pool_.Run(grid.x, &RunBlocks, reinterpret_cast<void**>(&run), 1);
  } else {
    pool_.Run(static_cast<unsigned>(threads), host.run, args, minShare_);
  }
  LaunchRecord& record = launches_[static_cast<std::size_t>(kernel)];
  ++record.count;
  record.grid = grid;
  record.block = block;
}

std::multiset<std::size_t> SimulatedDevice::LiveSizes() const {
  std::multiset<std::size_t> sizes;
  for (const auto& entry : live_) sizes.insert(entry.second.bytes);
  return sizes;
}

std::string SimulatedDevice::LeakReport() const {
  if (live_.empty()) return "";
  return std::to_string(live_.size()) + " allocations (" + std::to_string(liveBytes_) + " bytes) still live";
}
