/*
 * Declares the command-line options with the checks their values must pass, lets CLI11 fill an
 * Options, then applies the rules that no single option can check. ParseOptions drives it: the Add
 * functions bind each option to a field of its Options or to a text in Given, and those texts are
 * turned into optimizer flags, target gaps and a sweep only after the parse. A helper hands a
 * problem back as a message, and ParseOptions returns at the first one with OptionError's status.
 * CheckOptions is also callable on its own, for Options put together in another way.
 */
#include "app/cmdline/CommandLine.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/common/Limits.h"
#include "app/common/Output.h"
#include "app/common/RunRecord.h"

namespace {

// Decimal digits without a leading zero, within [lo, hi]. CLI11 alone reads 010
// as octal and 0x10 as hex, so a recorded seed would not reproduce.
template <class T>
CLI::Validator DecimalInteger(T lo, T hi) {
  // Built once and captured by value, because the validator outlives this call and both messages
  // need the text.
  const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  return CLI::Validator(
      [lo, hi, range](std::string& input) -> std::string {
        // Testing the characters first refuses signs, blanks and 0x. The size test lets a plain 0
        // through, while 010 is refused.
        const bool digits = !input.empty() && input.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || (input.size() > 1 && input[0] == '0'))
          return "Value " + input + " must be a decimal integer without leading zeros, " + range;
        T value{};
        // from_chars reports a number too large for T through `error` and leaves `value` at 0,
        // which may lie within the range. The error therefore has to be tested beside the bounds:
        // 99999999999 for an int is refused by it alone.
        const auto [end, error] = std::from_chars(input.data(), input.data() + input.size(), value);
        if (error != std::errc() || value < lo || value > hi) return "Value " + input + " not in range " + range;
        // To CLI11 an empty string from a validator means that the value is accepted.
        return {};
      },
      std::string(std::is_signed_v<T> ? "INT" : "UINT") + " in [" + std::to_string(lo) + " - " +
          std::to_string(hi) + "]");
}

std::string Shortest(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// A number within [lo, hi] (so never NaN or infinite) that single precision,
// in which F and CR are kept, does not turn from nonzero into 0.
CLI::Validator SinglePrecision(double lo, double hi) {
  const std::string range = Shortest(lo) + " to " + Shortest(hi);
  return CLI::Validator(
      [lo, hi, range](std::string& input) -> std::string {
        double value;
        // The comparison is written as a negated "inside" test so that NaN fails it. With value <
        // lo || value > hi both halves would be false for NaN, and it would pass.
        if (!CLI::detail::lexical_cast(input, value) || !(value >= lo && value <= hi))
          return "Value " + input + " not in range " + range;
        // For example 1e-50 lies within [0, 1] as a double but becomes 0 as a float, so it is
        // refused. A literal 0 passes.
        if (value != 0 && static_cast<float>(value) == 0)
          return "Value " + input + " is 0 in single precision (the smallest nonzero is 1.4e-45)";
        return {};
      },
      "FLOAT in [" + Shortest(lo) + " - " + Shortest(hi) + "]");
}

const CLI::Validator kNonNegative(
    [](std::string& input) -> std::string {
      double value;
      // !(value >= 0) catches negative numbers and NaN together; isfinite is then needed only for
      // infinity.
      if (!CLI::detail::lexical_cast(input, value) || !(value >= 0) || !std::isfinite(value))
        return "Value " + input + " is not a finite number of at least 0";
      return {};
    },
    "FLOAT >= 0, finite");

// "population=N,N,..." or "points=N,N,...", each N a value that the
// setting's validator accepts; on failure the reason, else empty.
std::string ParseSweep(const std::string& text, const std::vector<std::pair<std::string, CLI::Validator>>& settings,
                       SweepAxis& axis) {
  // Without '=' the search gives npos, and substr(0, npos) is the whole text, so a bare
  // "population" does match a setting. That is why the test below looks at `equals` as well as at
  // the search result.
  const std::size_t equals = text.find('=');
  const auto setting = std::find_if(settings.begin(), settings.end(),
                                    [&](const auto& s) { return s.first == text.substr(0, equals); });
  if (equals == std::string::npos || setting == settings.end())
    return "Value " + text + " is not population=N,N,... or points=N,N,...";
  // The axis is written before the values are checked, so after a failure it holds the name and
  // the values read so far. The caller must not use it once a message came back.
  axis = {setting->first, {}};
  std::stringstream list(text.substr(equals + 1));
  for (std::string item; std::getline(list, item, ',');) {
    // An empty item, as in population=8,,16, is refused here too, since the integer validators
    // require at least one digit.
    if (std::string error = setting->second(item); !error.empty()) return error;
    // stoi cannot throw here: the validators passed in by ParseLists admit only digits and values
    // within int bounds. A setting with a wider range would need another conversion.
    axis.values.push_back(std::stoi(item));
  }
  // getline yields no empty item after a final comma: "population=8," gives just 8. The last
  // character is therefore tested separately, while "population=" is caught by the empty list.
  if (axis.values.empty() || text.back() == ',') return "Value " + text + " lacks a value after '=' or ','";
  return {};
}

// "X,X,...": distinct finite numbers of at least 0; on failure the reason, else empty.
std::string ParseGaps(const std::string& text, std::vector<double>& gaps) {
  // The list given replaces whatever `gaps` held, so default gaps do not mix with it.
  gaps.clear();
  const std::string notAList = "Value " + text + " is not a list X,X,... of numbers";
  std::stringstream list(text);
  for (std::string item; std::getline(list, item, ',');) {
    if (item.empty()) return notAList;
    if (std::string error = kNonNegative(item); !error.empty()) return error;
    double gap;
    // The result can be ignored because kNonNegative has just converted the same text
    // successfully.
    CLI::detail::lexical_cast(item, gap);
    // Numbers are compared, not their spelling, so 0.1,1e-1 counts as a duplicate.
    if (std::find(gaps.begin(), gaps.end(), gap) != gaps.end()) return "Value " + item + " is listed twice";
    gaps.push_back(gap);
  }
  // As in ParseSweep, a final comma leaves no item behind in the loop and has to be looked for in
  // the text.
  if (gaps.empty() || text.back() == ',') return notAList;
  return {};
}

// A choice among named values; the message lists the names.
template <class T>
CLI::Option* AddChoice(CLI::App& app, const std::string& name, T& target,
                       const std::vector<std::pair<std::string, T>>& choices, const std::string& help) {
  // The default shown in the help is the name of the value `target` holds at this moment, so its
  // default must be set before the call. The callback keeps a reference to `target`, which must
  // live until the parse is over, but a copy of `choices`, since callers pass a temporary list.
  std::vector<std::string> names;
  std::string fallback;
  for (const auto& [text, value] : choices) {
    names.push_back(text);
    if (value == target) fallback = text;
  }
  return app
      .add_option_function<std::string>(
          name,
          [&target, choices](const std::string& text) {
            // IsMember has run before this callback, so one of the names matches. Were the check
            // dropped, an unknown name would silently leave `target` unchanged.
            for (const auto& [candidate, value] : choices)
              if (candidate == text) target = value;
          },
          help)
      ->check(CLI::IsMember(names))
      ->default_str(fallback);
}

// Above this the host optimizer's partner draw overflows 32-bit arithmetic.
constexpr int kMaxPopulation = 65539;
constexpr int kIntMax = std::numeric_limits<int>::max();

// What the command line gives as text that Options holds otherwise.
struct Given {
  // Validators do not run on a default, so this has to stay a value that OptimizerSet accepts:
  // ParseOptions dereferences its result without a test.
  std::string optimizers = "both";
  // Read by ParseLists only when their option was given; empty otherwise.
  std::string sweep, gaps;
};

// Whether gpu, host and lsq run, for a value of --optimizers; nothing when it is not one.
std::optional<std::array<bool, 3>> OptimizerSet(const std::string& text) {
  // "both" is accepted only as the whole text, not as an item of a list, and leaves lsq off.
  if (text == "both") return std::array<bool, 3>{true, true, false};
  std::array<bool, 3> set{};
  std::stringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    // k is the item's position in kOptimizerNames, or 3, the array's length, when it is not found.
    // Testing k == 3 first keeps set[k] within bounds, and an already set flag means the item was
    // repeated. The flags follow the order of the names and not of the text, so "lsq,gpu" gives
    // the same set as "gpu,lsq". A further name would need the 3s here and the array's size
    // changed.
    const auto k = std::find(std::begin(kOptimizerNames), std::end(kOptimizerNames), item) - std::begin(kOptimizerNames);
    if (k == 3 || set[k]) return std::nullopt;
    set[k] = true;
  }
  // A final comma adds no item to the loop, so "gpu," has to be refused here.
  if (text.empty() || text.back() == ',') return std::nullopt;
  return set;
}

// The options of the runs themselves: how many, how long, the control parameters.
void AddRunOptions(CLI::App& app, Options& o) {
  // capture_default_str records what the field holds now as the default in the help, so `o` must
  // still have its defaults when this runs.
  app.add_option("-r,--repetitions", o.repetitions, "repetitions of the GPU run and the host run")
      ->check(DecimalInteger(1, kIntMax))
      ->capture_default_str();
  // One below the largest int: the counter of a run ends one above the cap.
  app.add_option("-g,--generations", o.run.generationCap,
                 "generation cap of a run (a multiple of --period)")
      ->check(DecimalInteger(1, kIntMax - 1))
      ->capture_default_str();
  app.add_option("--threshold", o.run.spreadThreshold,
                 "a run stops once the spread of its objective values is not above this")
      ->check(kNonNegative)
      ->capture_default_str();
  // At most the largest cap, of which it must be a divisor.
  app.add_option("--period", o.run.spreadPeriod, "generations between two spread computations")
      ->check(DecimalInteger(1, kIntMax - 1))
      ->capture_default_str();
  // ParseLists applies the same bounds to the values of a population sweep, so a change here
  // belongs there too.
  app.add_option("-n,--population", o.population, "population size")
      ->check(DecimalInteger(4, kMaxPopulation))
      ->capture_default_str();
  app.add_option("--F", o.run.F, "differential weight")
      ->check(SinglePrecision(0, 2))
      ->capture_default_str();
  app.add_option("--CR", o.run.CR, "crossover probability")
      ->check(SinglePrecision(0, 1))
      ->capture_default_str();
}

// Which optimizers run, and on what device with which arithmetic and seeds.
void AddDeviceOptions(CLI::App& app, Options& o, std::string& optimizers) {
  // The check calls the same function that later converts the text, so whatever passes it can be
  // converted in ParseOptions.
  app.add_option("--optimizers", optimizers,
                 "which optimizers run, in the order gpu, host, lsq: both (gpu,host), gpu, host, or a comma list "
                 "of gpu, host and lsq (multi-start least squares on the host, never in the default set)")
      ->check([](const std::string& text) {
        return OptimizerSet(text) ? std::string()
                                  : "Value " + text + " is not both, gpu, host or a comma list of gpu, host and lsq, each once";
      })
      ->capture_default_str();
  AddChoice<DeviceChoice>(app, "--device", o.device,
                          {{"auto", DeviceChoice::Automatic},
                           {"cuda", DeviceChoice::Cuda},
                           {"simulated", DeviceChoice::Simulated}},
                          "device of the GPU runs: auto (CUDA when usable, else simulated), cuda or "
                          "simulated");
  // The accepted names come from DeviceMathName, so the option's spelling follows that function.
  // The objective and the GPU form below are done alike.
  AddChoice<DeviceMath>(app, "--device-math", o.deviceMath,
                        {{DeviceMathName(DeviceMath::Platform), DeviceMath::Platform},
                         {DeviceMathName(DeviceMath::Portable), DeviceMath::Portable}},
                        std::string("arithmetic of the GPU runs' reproduction kernel: platform (") +
                            DeviceMathArithmetic(DeviceMath::Platform) + ") or portable (" +
                            DeviceMathArithmetic(DeviceMath::Portable) + "; angle bounds within [-2 pi, 2 pi])");
  AddChoice<ObjectiveMode>(app, "--objective", o.objective,
                           {{ObjectiveModeName(ObjectiveMode::Rounded), ObjectiveMode::Rounded},
                            {ObjectiveModeName(ObjectiveMode::Exact), ObjectiveMode::Exact}},
                           "what both optimizers minimise: rounded (the benchmark's objectives: observed positions "
                           "rounded to whole pixels; on the device the centre truncated and single-precision "
                           "division, square root, sine and cosine) or exact (the positions as written, the "
                           "centre as given, double precision on the device as on the host)");
  AddChoice<GpuForm>(app, "--gpu-form", o.gpuForm,
                     {{GpuFormName(GpuForm::Baseline), GpuForm::Baseline},
                      {GpuFormName(GpuForm::Tuned), GpuForm::Tuned},
                      {GpuFormName(GpuForm::Lanes), GpuForm::Lanes}},
                     "layout of the GPU runs on the device, with the same results to the bit: baseline (one "
                     "block of NP threads up to the block limit, one-thread queries, a buffer per query), "
                     "tuned (blocks over every multiprocessor, queries from shared memory, buffers allocated "
                     "once) or lanes (as tuned, with 8 threads per individual sharing its dimensions and "
                     "points, bounds and points in shared memory)");
  app.add_option("--workers", o.workers,
                 "host threads of the simulated device (0: one per processor the process may use)")
      ->check(DecimalInteger(0u, 1024u))
      ->capture_default_str();
  // The unsigned bounds make the validator read the full 32-bit range: 4294967295 passes and
  // 4294967296 is refused. An int could not hold the upper half.
  app.add_option("--host-seed", o.hostSeed, "seed of the host generator (default: its fixed start)")
      ->check(DecimalInteger(0u, 0xFFFFFFFFu));
  app.add_option("--device-seed", o.deviceSeed,
                 "seed of the device generators (default: the calendar time)")
      ->check(DecimalInteger(0u, 0xFFFFFFFFu));
}

// What the benchmark runs on beside its runs: the report's format and parts, a sweep, the problem.
void AddBenchmarkOptions(CLI::App& app, Options& o, std::string& sweep) {
  AddChoice<Format>(app, "--format", o.format,
                    {{"text", Format::Text}, {"csv", Format::Csv}, {"json", Format::Json}},
                    "output format: text, csv or json");
  app.add_flag("--summary", o.summary,
               "add per-optimizer statistics of the fine clock and the host / GPU ratio of the median times "
               "per generation, then the targets' success rates and expected running times, the verdict and "
               "the answer (text; json always has them)");
  // A sweep turns this on as well, at the end of ParseOptions.
  app.add_flag("--fixed-generations", o.run.fixedGenerations,
               "run every run to the generation cap, whatever its spread (still computed every period)");
  app.add_option("--warmup", o.warmup, "unreported repetitions performed first")
      ->check(DecimalInteger(0, kIntMax))
      ->capture_default_str();
  // Only the text is stored here. No check is attached, so a malformed sweep shows up after the
  // parse, in ParseLists, and not as a CLI11 error.
  app.add_option("--sweep", sweep,
                 "population=N,N,... or points=N,N,...: the benchmark at each population, or at each "
                 "number of the problem's points (evenly spaced through its list), with fixed generations; "
                 "one row per value and optimizer");
  app.add_option("--problem", o.problemFile,
                 "calibrate the problem in this JSON file (schema in the README) instead of the "
                 "built-in box");
  app.add_option("--view", o.view,
                 "the view of a multi-view problem file whose runs are timed, seen as a single-view problem")
      ->check(DecimalInteger(0, kIntMax))
      ->capture_default_str();
  app.add_option("--camera-out", o.cameraOut,
                 "write the camera that the joint calibration of a multi-view problem file gives to this OpenCV "
                 "FileStorage YAML file (image size, camera matrix, distortion coefficients, RMS error, each "
                 "view's rotation vector and translation)");
  app.add_flag("--allow-degenerate", o.allowDegenerate,
               "run a problem even when its bounds let the depth of an observed point reach 0 or below");
  app.add_flag("--best", o.best,
               "print the calibrated camera after each run (with --summary: each optimizer's best "
               "run): the eight parameters (fx, fy in px; alfa, beta, gama in rad; tx, ty, tz in body "
               "units), K, the objective (square root of the summed squared residuals, px), the RMS "
               "reprojection error per observed point and the largest residual (px)");
}

// The files written beside the report, the polish and the targets.
void AddOutputOptions(CLI::App& app, Options& o, std::string& gaps) {
  app.add_option("--targets", o.targetsFile,
                 "write the targets' table to this CSV file: per optimizer and target the runs that reached it, "
                 "the medians of their time and evaluations to it and the expected running times");
  app.add_flag("--polish", o.polish,
               "refine every run's best row by least squares on the positions as measured (after the run, "
               "outside its timed interval) and print the answer, the polished camera of lowest objective, "
               "with standard errors and diagnostics after the text lines (--best, --summary, csv and json "
               "do this anyway)");
  app.add_option("--trace", o.traceFile,
                 "write one CSV row per spread computation of every run to this file: repetition, "
                 "optimizer, generation, best objective, spread (the best-row query is made with the "
                 "clock stopped, so the reported times exclude it)");
  // The default shown is a literal, because the bound text is empty. Without the option ParseLists
  // leaves o.targetGaps alone, so the defaults of that field and this text must be changed
  // together.
  app.add_option("--target-gap", gaps,
                 "X,X,...: the targets of the summary's success rates and expected running times, each the "
                 "reference optimum times (1 + X); the verdict compares at 0.01 when listed, else at the first")
      ->default_str("0.1,0.01,0.001,0.0001");
}

// EmptyFileName pairs these by position with the fields they fill, so a new entry or another order
// must be repeated there, along with its count of 4.
const char* const kFileOptions[] = {"--problem", "--trace", "--targets", "--camera-out"};

// The file option given as "--trace=", or null. CLI11 takes the next argument
// for it (what --trace="$T" gives when T is empty), so such a name never
// reaches EmptyFileName.
const char* EmptyNameAfterEquals(int argc, char** argv) {
  // Starts after the program's name and stops at "--", which ends the options. The whole argument
  // is compared, so --trace=run.csv does not match while a bare --trace= does.
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i)
    for (const char* option : kFileOptions)
      if (std::string(argv[i]) == std::string(option) + "=") return option;
  return nullptr;
}

// The file option given with an empty name, or null: it would silently mean
// the built-in problem, or no trace or table.
const char* EmptyFileName(const CLI::App& app, const Options& o) {
  // In the order of kFileOptions.
  const std::string* const files[] = {&o.problemFile, &o.traceFile, &o.targetsFile, &o.cameraOut};
  // The count separates a name given as empty, as in --trace "", from an option that was left out,
  // whose field may be empty.
  for (int k = 0; k < 4; ++k)
    if (app.count(kFileOptions[k]) && files[k]->empty()) return kFileOptions[k];
  return nullptr;
}

// The lists of --target-gap and --sweep into `o`; the message when one is malformed.
std::optional<std::string> ParseLists(const CLI::App& app, const Given& given, Options& o) {
  // The option's name is put in front here because ParseGaps does not know which option its text
  // came from.
  if (app.count("--target-gap"))
    if (const std::string error = ParseGaps(given.gaps, o.targetGaps); !error.empty()) return "--target-gap: " + error;
  if (app.count("--sweep")) {
    // The validators are built with int bounds, on which the stoi in ParseSweep relies.
    const std::vector<std::pair<std::string, CLI::Validator>> settings = {
        {"population", DecimalInteger(4, kMaxPopulation)}, {"points", DecimalInteger(1, kMaxProblemPoints)}};
    // emplace creates the axis before it is parsed, so o.sweep is set even when a message is
    // returned. The caller has to drop `o` then.
    if (const std::string error = ParseSweep(given.sweep, settings, o.sweep.emplace()); !error.empty())
      return "--sweep: " + error;
  }
  return std::nullopt;
}

// CALIBENCH_STATUS_DELAY_MS into `o`; the message when it is malformed.
std::optional<std::string> ReadEnvironment(Options& o) {
  // Empty counts as unset, as with the other variables of the environment.
  if (const char* delay = std::getenv("CALIBENCH_STATUS_DELAY_MS"); delay && *delay) {
    // A copy, because a validator takes a modifiable string.
    std::string text = delay;
    // At most 3600000 ms, which is one hour. This also bounds the value for the stoi below.
    if (const std::string error = DecimalInteger(0, 3600000)(text); !error.empty())
      return "CALIBENCH_STATUS_DELAY_MS: " + error;
    o.statusDelay = std::chrono::milliseconds(std::stoi(text));
  }
  return std::nullopt;
}

}  // namespace

// Reports the first broken rule in the order of the tests. Without a sweep it is done after the
// period and format rules, so it can run both before and after the sweep is read. The remainder
// needs a nonzero spreadPeriod: the command line guarantees at least 1, and other callers must do
// so themselves.
bool CheckOptions(const Options& o, bool populationGiven, std::string* error) {
  const auto broken = [error](std::string message) {
    *error = std::move(message);
    return false;
  };
  // A run must end on a spread query: on a device that query is what waits
  // for the generations launched before it, so the timing includes them.
  if (o.run.generationCap % o.run.spreadPeriod != 0)
    return broken("--generations: Value " + std::to_string(o.run.generationCap) + " is not a multiple of --period " +
                  std::to_string(o.run.spreadPeriod));
  if (o.summary && o.format == Format::Csv) return broken("--summary: not available with --format csv (text or json)");
  if (o.best && o.format != Format::Text) return broken("--best: only with --format text (csv and json carry the camera)");
  if (!o.sweep) return true;
  // When several options clash, the first in this order is the one named. --population is refused
  // only beside a population sweep, which would override it: with points=8,16 it stays allowed and
  // sets the size for every row.
  const char* clash = o.summary                                                ? "--summary"
                      : populationGiven && o.sweep->parameter == "population" ? "--population"
                      : o.best                                                 ? "--best"
                      : o.polish                                               ? "--polish"
                      : !o.traceFile.empty()                                   ? "--trace"
                      : !o.targetsFile.empty()                                 ? "--targets"
                      : o.runLsq                                               ? "--optimizers lsq"
                      : !o.cameraOut.empty()                                   ? "--camera-out"
                                                                               : nullptr;
  if (clash) return broken(std::string(clash) + ": not available with --sweep (the sweep reports every value)");
  return true;
}

// The order of the steps decides which error a user sees when there are several: empty file names
// written with '=', CLI11's own checks, other empty names, the rules between options, the lists,
// the rules again, and last the environment. --help and --version return from the parse, so a
// malformed variable of the environment does not stop them.
std::variant<Options, int> ParseOptions(int argc, char** argv) {
  // `app` keeps references into `o` and `given`, so they are declared before it and outlive it.
  Options o;
  Given given;
  CLI::App app{"Times camera calibration by differential evolution on a GPU and on the CPU."};
  app.set_version_flag("--version", std::string("calibench ") + CALIBENCH_VERSION);
  AddRunOptions(app, o);
  AddDeviceOptions(app, o, given.optimizers);
  AddBenchmarkOptions(app, o, given.sweep);
  AddOutputOptions(app, o, given.gaps);

  // Looks at the raw arguments, since after the parse the swallowed argument would look like an
  // ordinary file name.
  if (const char* option = EmptyNameAfterEquals(argc, argv))
    return OptionError(std::string(option) + ": the file name is empty");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // Through Print, so that a failed write of the help is reported like the report's.
    std::ostringstream text;
    // CLI::Success derives from CLI::ParseError, so its handler must stay first, or a request for
    // help would end as an option error. exit writes the help or version into `text` and returns
    // the status.
    const int status = app.exit(e, text);
    Print(text.str());
    return status;
  } catch (const CLI::ParseError& e) {
    return OptionError(e.what());
  }
  if (const char* option = EmptyFileName(app, o)) return OptionError(std::string(option) + ": the file name is empty");
  // Never empty: the option's check or the default in Given has ensured a valid value.
  const std::array<bool, 3> set = *OptimizerSet(given.optimizers);
  o.runGpu = set[0];
  o.runHost = set[1];
  o.runLsq = set[2];
  // Checked before the lists are read as well, so that a broken rule is
  // reported before a malformed list, and again with the sweep read.
  std::string error;
  // Taken from the count and not from the value, so that --population with the default size still
  // counts as given.
  const bool populationGiven = app.count("--population") > 0;
  if (!CheckOptions(o, populationGiven, &error)) return OptionError(error);
  if (const auto malformed = ParseLists(app, given, o)) return OptionError(*malformed);
  if (!CheckOptions(o, populationGiven, &error)) return OptionError(error);
  // Set after the rules have passed, so a sweep runs to the cap whether or not --fixed-generations
  // was given.
  if (o.sweep) o.run.fixedGenerations = true;
  if (const auto malformed = ReadEnvironment(o)) return OptionError(*malformed);
  return o;
}
