// What a report says about the circumstances of its runs, so that it
// describes itself: the program, the machine, the time and the seeds used.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

struct RunContext {
  std::string version;
  std::string buildType;
  bool cudaBackend;  // whether the CUDA device backend was built in
  std::string device;  // of the GPU runs; empty without them
  // Why --device auto did not use a CUDA device; empty when it did, or when
  // the device was not left to the automatic choice.
  std::string deviceFallback;
  std::string processor;  // the processor's model name, or "unknown"
  unsigned hardwareThreads;  // the processors the process may use (UsableProcessors)
  std::string hostObjective;  // the host objective's build that runs: its vector unit
  std::string portableTrig;  // the host build of the portable sine and cosine that runs
  std::string startedUtc;  // when the work began, ISO 8601 in UTC
  std::uint32_t hostSeed;  // the host generator's seed; a fresh process starts as if seeded with 1
  std::optional<std::uint32_t> deviceSeed;  // of the GPU runs, also when taken from the clock
};

RunContext DescribeRun(const std::string& device, std::time_t started, std::optional<std::uint32_t> hostSeed,
                       std::optional<std::uint32_t> deviceSeed, const std::string& deviceFallback = "");
