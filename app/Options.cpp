#include "app/Options.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace {

// Accepts numbers that stay finite in single precision (F and CR are floats).
const CLI::Validator kFiniteFloat(
    [](std::string& input) -> std::string {
      float value;
      if (!CLI::detail::lexical_cast(input, value) || !std::isfinite(value))
        return "Value " + input + " is not a finite number";
      return {};
    },
    "FINITE");

}  // namespace

std::variant<Options, int> ParseOptions(int argc, char** argv) {
  Options o;
  constexpr int kIntMax = std::numeric_limits<int>::max();
  CLI::App app{"Times camera calibration by differential evolution on a GPU and on the CPU."};
  app.set_version_flag("--version", std::string("calibench ") + CALIBENCH_VERSION);

  app.add_option("-r,--repetitions", o.repetitions, "repetitions of the GPU run and the host run")
      ->check(CLI::Range(1, kIntMax))
      ->capture_default_str();
  app.add_option("-g,--generations", o.run.generationCap, "generation cap of a run")
      ->check(CLI::Range(1, kIntMax))
      ->capture_default_str();
  app.add_option("--threshold", o.run.spreadThreshold,
                 "a run stops once the spread of its objective values is not above this")
      ->check(CLI::Range(0.0, std::numeric_limits<double>::max()))
      ->capture_default_str();
  app.add_option("--period", o.run.spreadPeriod, "generations between two spread computations")
      ->check(CLI::Range(1, kIntMax))
      ->capture_default_str();
  app.add_option("-n,--population", o.population,
                 "population size (at most the threads of one block of the device)")
      ->check(CLI::Range(4, kIntMax))
      ->capture_default_str();
  app.add_option("--F", o.run.F, "differential weight")->check(kFiniteFloat)->capture_default_str();
  app.add_option("--CR", o.run.CR, "crossover probability")->check(kFiniteFloat)->capture_default_str();

  std::string optimizers = "both";
  app.add_option("--optimizers", optimizers, "which optimizers run, in this order: gpu, host or both")
      ->check(CLI::IsMember({"gpu", "host", "both"}))
      ->capture_default_str();
  const std::map<std::string, DeviceChoice> devices = {{"auto", DeviceChoice::Automatic},
                                                       {"cuda", DeviceChoice::Cuda},
                                                       {"simulated", DeviceChoice::Simulated}};
  app.add_option("--device", o.device,
                 "device of the GPU runs: auto (CUDA when usable, else simulated), cuda or simulated")
      ->transform(CLI::CheckedTransformer(devices))
      ->default_str("auto");
  app.add_option("--workers", o.workers,
                 "host threads of the simulated device (0: one per hardware thread)")
      ->check(CLI::Range(0u, 4096u))
      ->capture_default_str();
  app.add_option("--host-seed", o.hostSeed, "seed of the host generator (default: its fixed start)")
      ->check(CLI::Range(0u, 0xFFFFFFFFu));
  app.add_option("--device-seed", o.deviceSeed,
                 "seed of the device generators (default: the calendar time)")
      ->check(CLI::Range(0u, 0xFFFFFFFFu));
  const std::map<std::string, Format> formats = {
      {"text", Format::Text}, {"csv", Format::Csv}, {"json", Format::Json}};
  app.add_option("--format", o.format, "output format: text, csv or json")
      ->transform(CLI::CheckedTransformer(formats))
      ->default_str("text");
  app.add_flag("--summary", o.summary, "add per-optimizer medians, minima and maxima (json: always)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "calibench: %s\n", e.what());
    return 2;
  }
  o.runGpu = optimizers != "host";
  o.runHost = optimizers != "gpu";
  return o;
}
