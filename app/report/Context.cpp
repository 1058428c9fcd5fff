/*
 * Collects the program's build, the machine, the start time and the seeds into one RunContext;
 * what cannot be found out about processor or time becomes "unknown".
 */
#include "app/report/Context.h"

#include <fstream>
#include "calibration/ReprojectionError.h"
#include "gpu/OpenDevice.h"
#include "gpu/WorkerPool.h"
#include "gpu/kernel/PortableTrig.h"

namespace {

std::string ProcessorModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);)
    if (line.rfind("model name", 0) == 0) {
      const std::size_t colon = line.find(':');
      // Skips the colon and the blank after it; the size test keeps substr from throwing on a line
      // that ends at the colon.
      if (colon != std::string::npos && colon + 2 <= line.size()) return line.substr(colon + 2);
    }
  return "unknown";
}

std::string Utc(std::time_t t) {
  std::tm parts{};
  char text[32];
  if (!gmtime_r(&t, &parts) || !std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts)) return "unknown";
  return text;
}

}  // namespace

RunContext DescribeRun(const std::string& device, std::time_t started, std::optional<std::uint32_t> hostSeed,
                       std::optional<std::uint32_t> deviceSeed, const std::string& deviceFallback) {
  // The values are matched to RunContext's fields by position, so both must change together.
  return {CALIBENCH_VERSION,
          CALIBENCH_BUILD_TYPE,
          CudaBackendBuilt(),
          device,
          deviceFallback,
          ProcessorModel(),
          UsableProcessors(),
          SelectedReprojectionVariant().name,
          portable_trig::hostVariant->name,
          Utc(started),
          hostSeed.value_or(1),
          deviceSeed};
}
