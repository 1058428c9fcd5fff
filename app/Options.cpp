/*
 * Turns the command line into an Options value, or into an exit status when the program should not
 * go on. ParseOptions binds each option to a field whose initial value doubles as the default
 * shown in the help, so fields must hold their defaults before they are registered. CLI11 applies
 * the checks on single values during the parse; rules that involve two options are tested
 * afterwards, by hand. Only when both stages pass are the sweep and the choice of optimizers
 * turned into the flags the runs use.
 */
#include "app/Options.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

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

const CLI::Validator kNonNegative(
    [](std::string& input) -> std::string {
      double value;
      // The negated comparison also turns NaN away, since NaN >= 0 is false; infinity passes it
      // and is caught by isfinite.
      if (!CLI::detail::lexical_cast(input, value) || !(value >= 0) || !std::isfinite(value))
        return "Value " + input + " is not a finite number of at least 0";
      return {};
    },
    "NON-NEGATIVE");

// "population=80,160,..." as a sweep of the population, each value a valid one.
std::optional<SweepAxis> ParseSweep(const std::string& text, int lowest, int highest) {
  // A text shorter than the prefix compares unequal, so it is rejected here and the loop below can
  // start right behind the equals sign.
  const std::string prefix = "population=";
  if (text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  SweepAxis axis{"population", {}};
  std::size_t from = prefix.size();
  for (;;) {
    // Without a further comma, find returns npos, which min turns into the end of the text. For
    // "population=80,160" the first piece runs from 11 to 13 and gives 80; the second runs from 14
    // to 17 and gives 160, and since 17 is the text's size the axis is returned.
    const std::size_t comma = std::min(text.find(',', from), text.size());
    int value;
    // One bad value rejects the whole list; values are kept in the order given, duplicates
    // included.
    if (!CLI::detail::lexical_cast(text.substr(from, comma - from), value) || value < lowest || value > highest)
      return std::nullopt;
    axis.values.push_back(value);
    if (comma == text.size()) return axis;
    from = comma + 1;
  }
}

// A choice among named values; the message lists the names.
template <class T>
CLI::Option* AddChoice(CLI::App& app, const std::string& name, T& target,
                       const std::vector<std::pair<std::string, T>>& choices, const std::string& help) {
  std::vector<std::string> names;
  // Found by comparing the choices with the target's current value, so the target must already
  // hold its default when the option is added. The name ends up as the default shown in the help.
  std::string fallback;
  for (const auto& [text, value] : choices) {
    names.push_back(text);
    if (value == target) fallback = text;
  }
  return app
      .add_option_function<std::string>(
          name,
          [&target, choices](const std::string& text) {
            // This runs during the parse, after AddChoice has returned: the choices are captured
            // by copy because the caller's list is a temporary, while the target is captured by
            // reference and must outlive the parse. IsMember has already refused unknown names, so
            // one of the candidates matches.
            for (const auto& [candidate, value] : choices)
              if (candidate == text) target = value;
          },
          help)
      ->check(CLI::IsMember(names))
      ->default_str(fallback);
}

}  // namespace

// Returns the options to run with, or the status to exit with: that of CLI11 after --help or
// --version, 2 for a command line that was refused.
std::variant<Options, int> ParseOptions(int argc, char** argv) {
  Options o;
  constexpr int kIntMax = std::numeric_limits<int>::max();
  // Above this the host optimizer's partner draw overflows 32-bit arithmetic.
  constexpr int kMaxPopulation = 65539;
  CLI::App app{"Times camera calibration by differential evolution on a GPU and on the CPU."};
  app.set_version_flag("--version", std::string("calibench ") + CALIBENCH_VERSION);

  app.add_option("-r,--repetitions", o.repetitions, "repetitions of the GPU run and the host run")
      ->check(CLI::Range(1, kIntMax))
      ->capture_default_str();
  // One below the largest int: the counter of a run ends one above the cap.
  app.add_option("-g,--generations", o.run.generationCap,
                 "generation cap of a run (a multiple of --period)")
      ->check(CLI::Range(1, kIntMax - 1))
      ->capture_default_str();
  app.add_option("--threshold", o.run.spreadThreshold,
                 "a run stops once the spread of its objective values is not above this")
      ->check(kNonNegative)
      ->capture_default_str();
  app.add_option("--period", o.run.spreadPeriod, "generations between two spread computations")
      ->check(CLI::Range(1, kIntMax))
      ->capture_default_str();
  app.add_option("-n,--population", o.population,
                 "population size (at most the threads of one block of the device)")
      ->check(CLI::Range(4, kMaxPopulation))
      ->capture_default_str();
  app.add_option("--F", o.run.F, "differential weight")->check(kFiniteFloat)->capture_default_str();
  app.add_option("--CR", o.run.CR, "crossover probability")->check(kFiniteFloat)->capture_default_str();

  // Exists only during parsing; after the checks it is split into the two flags runGpu and
  // runHost, and none of its values can turn both off.
  enum class Which { Both, Gpu, Host } which = Which::Both;
  AddChoice<Which>(app, "--optimizers", which,
                   {{"both", Which::Both}, {"gpu", Which::Gpu}, {"host", Which::Host}},
                   "which optimizers run (the GPU run first): both, gpu or host");
  AddChoice<DeviceChoice>(app, "--device", o.device,
                          {{"auto", DeviceChoice::Automatic},
                           {"cuda", DeviceChoice::Cuda},
                           {"simulated", DeviceChoice::Simulated}},
                          "device of the GPU runs: auto (CUDA when usable, else simulated), cuda or "
                          "simulated");
  app.add_option("--workers", o.workers,
                 "host threads of the simulated device (0: one per hardware thread)")
      ->check(CLI::Range(0u, 1024u))
      ->capture_default_str();
  // Neither seed has a default value to print: each stays without a value unless given, which is
  // how a requested seed is told from a chosen one.
  app.add_option("--host-seed", o.hostSeed, "seed of the host generator (default: its fixed start)")
      ->check(CLI::Range(0u, 0xFFFFFFFFu));
  app.add_option("--device-seed", o.deviceSeed,
                 "seed of the device generators (default: the calendar time)")
      ->check(CLI::Range(0u, 0xFFFFFFFFu));
  AddChoice<Format>(app, "--format", o.format,
                    {{"text", Format::Text}, {"csv", Format::Csv}, {"json", Format::Json}},
                    "output format: text, csv or json");
  app.add_flag("--summary", o.summary,
               "add per-optimizer statistics of the fine clock and the host / GPU ratio of the median times "
               "per generation (text; json always has them)");
  app.add_flag("--fixed-generations", o.run.fixedGenerations,
               "run every run to the generation cap, whatever its spread (still computed every period)");
  app.add_option("--warmup", o.warmup, "unreported repetitions performed first")
      ->check(CLI::Range(0, kIntMax))
      ->capture_default_str();
  // The check below runs before this callback, so the text parsed here is known to be valid and
  // o.sweep receives a value. Both calls must use the same limits for that to hold.
  app.add_option_function<std::string>(
         "--sweep", [&o](const std::string& text) { o.sweep = ParseSweep(text, 4, kMaxPopulation); },
         "population=N,N,...: the benchmark at each population with fixed generations, one row per value "
         "and optimizer")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            if (ParseSweep(text, 4, kMaxPopulation)) return {};
            return "Value " + text + " is not population=N,N,... with each N in 4 to " +
                   std::to_string(kMaxPopulation);
          },
          "population=N,..."));
  app.add_option("--problem", o.problemFile,
                 "calibrate the problem in this JSON file (schema in the README) instead of the "
                 "built-in box");
  app.add_flag("--allow-degenerate", o.allowDegenerate,
               "run a problem even when its bounds let the depth of an observed point reach 0 or below");
  app.add_flag("--best", o.best,
               "print the calibrated camera after each run (with --summary: each optimizer's best "
               "run): the eight parameters (fx, fy in px; alfa, beta, gama in rad; tx, ty, tz in body "
               "units), K, the objective (square root of the summed squared residuals, px), the RMS "
               "reprojection error per observed point and the largest residual (px)");
  app.add_option("--trace", o.traceFile,
                 "write one CSV row per spread computation of every run to this file: repetition, "
                 "optimizer, generation, best objective, spread (the best-row query is made with the "
                 "clock stopped, so the reported times exclude it)");

  try {
    // Help and version requests arrive as CLI::Success, which derives from ParseError, so its
    // handler has to come first or they would be reported as errors.
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "calibench: %s\n", e.what());
    return 2;
  }
  // A run must end on a spread query: on a device that query is what waits
  // for the generations launched before it, so the timing includes them.
  if (o.run.generationCap % o.run.spreadPeriod != 0) {
    // A cap of 1000 with a period of 300 leaves a remainder of 100 and is refused, as the last
    // query would fall at generation 900; a cap of 900 passes.
    std::fprintf(stderr, "calibench: --generations: Value %d is not a multiple of --period %d\n",
                 o.run.generationCap, o.run.spreadPeriod);
    return 2;
  }
  if (o.summary && o.format == Format::Csv) {
    std::fprintf(stderr, "calibench: --summary: not available with --format csv (text or json)\n");
    return 2;
  }
  if (o.best && o.format != Format::Text) {
    std::fprintf(stderr, "calibench: --best: only with --format text (csv and json carry the camera)\n");
    return 2;
  }
  if (o.sweep) {
    // The first clash in this order is the one named. --population is looked up by count because
    // its field holds a default either way, so the value cannot show whether the user gave it.
    const char* clash = o.summary                  ? "--summary"
                        : app.count("--population") ? "--population"
                        : o.best                    ? "--best"
                        : !o.traceFile.empty()      ? "--trace"
                                                    : nullptr;
    if (clash) {
      std::fprintf(stderr, "calibench: %s: not available with --sweep (the sweep reports every value)\n", clash);
      return 2;
    }
    // With the spread no longer ending a run, each population of the sweep performs the same
    // number of generations, the cap.
    o.run.fixedGenerations = true;
  }
  // Stated as exclusions, so that Both sets the two flags.
  o.runGpu = which != Which::Host;
  o.runHost = which != Which::Gpu;
  return o;
}
