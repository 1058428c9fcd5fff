// End-to-end tests of the built program.
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/report/Report.h"
#include "tests/support/Csv.h"
#include "tests/support/Program.h"

namespace {

// Starts the built program with chosen options and judges it from outside, by exit status,
// standard output, standard error and the trace files it writes. RunProgram keeps the two output
// streams apart, while RunOnTerminal joins them on a pseudo-terminal, whose bytes Screen turns
// into the rows a reader would see. Text reports are checked with regular expressions and fixed
// line positions, CSV through CsvTable and JSON through nlohmann::json. Many tests run the program
// twice and compare the results, which works because the host seed, the device seed or both are
// fixed, and because columns that hold times are left out. The tests share constants but no state
// that changes, so they can run in any order.
const char* const kParameterNames[] = {"fx", "fy", "alfa", "beta", "gama", "tx", "ty", "tz"};
// The columns of a CSV report that the clock decides.
const std::vector<std::string> kTimes = {"milliseconds", "elapsed_us"};

// The status line shows from the first spread computation, so that a test
// does not depend on the work taking longer than the usual second.
const char kStatusAtOnce[] = "CALIBENCH_STATUS_DELAY_MS=0";

// Runs `environment calibench args` with standard output and standard error on
// one pseudo-terminal of the given width; returns everything written to it.
Outcome RunOnTerminal(const std::string& args, const std::string& environment = kStatusAtOnce,
                      unsigned short columns = 80) {
  // In the parent, forkpty sets this to the master side of the pseudo-terminal. In the child the
  // slave side has become standard input, output and error, so the program sees a terminal on each
  // of them.
  int terminal;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  // No child exists here, so there is nothing to wait for. The status -1 fails the callers' check
  // for status 0.
  if (child < 0) return {-1, "", "forkpty failed"};
  if (child == 0) {
    // The environment text stands before the program's path, so the shell reads NAME=value as a
    // variable for this one command. The shell also resolves any quotes in args.
    execl("/bin/sh", "sh", "-c", (environment + " " + CALIBENCH_PROGRAM + " " + args).c_str(), nullptr);
    // Reached only if execl fails. _exit ends the child without running the exit handlers or
    // flushing the stdio buffers it copied from the test process; 127 is the shell's own status
    // for a command that cannot be run.
    _exit(127);
  }
  std::string out;
  char buffer[4096];
  // Reading ends with EIO once the child has closed the terminal.
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  // The output is read to its end before waitpid. In the other order, a child that fills the
  // terminal's buffer would block in its write, and the parent would wait for it forever.
  close(terminal);
  int status;
  waitpid(child, &status, 0);
  // A child ended by a signal has no exit status and is given as -1. The error text stays empty
  // because standard error arrived in `out`, mixed with standard output in the order written.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, ""};
}

// What a terminal of `columns` columns shows after `written`: a carriage return
// goes back to the line's start, "\033[K" erases to the line's end, other text
// overwrites, and a character past the last column goes on a new row.
std::vector<std::string> Screen(const std::string& written, std::size_t columns = 80) {
  // There is at least one row from the start, so back() is valid even for empty input. Text that
  // ends in a newline leaves an empty last row, which the progress test relies on.
  std::vector<std::string> lines(1);
  // The cursor's place in the last row. It never exceeds that row's length, because it moves right
  // only over a character just written, and otherwise goes back to 0.
  std::size_t column = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    std::string& line = lines.back();
    const char c = written[i];
    if (c == '\r') {
      // Nothing is erased: "abcdef\rxy" shows as "xycdef". A shorter text over a longer one
      // therefore leaves a visible tail unless an erase sequence follows.
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (written.compare(i, 3, "\033[K") == 0) {
      // The min keeps resize from lengthening the row, which would fill it with null characters.
      line.resize(std::min(line.size(), column));
      // The sequence has three characters; this skips two and the loop's own increment the third.
      i += 2;
    } else {
      // The new row starts only when a further character arrives, not when the last column is
      // filled. With 80 columns, 80 characters and then "\r" stay on one row and can be
      // overwritten, while an 81st character opens a second row that "\r" cannot leave upwards.
      if (column == columns) {
        lines.emplace_back();
        column = 0;
      }
      // Taken anew, since emplace_back may have moved the strings and left `line` dangling.
      std::string& row = lines.back();
      if (column < row.size()) row[column] = c;
      else row += c;
      ++column;
    }
  }
  return lines;
}

// The counters in report order. Each matching line adds one number to both vectors, so equal
// indexes belong to the same repetition.
struct Counters {
  std::vector<int> gpu, host;
};

// Checks every line of a default report and returns its counters.
Counters ParseReport(const std::string& out, int repetitions) {
  // Groups 1 and 3 are the GPU and host times, groups 2 and 4 their counters. Being static, the
  // expression is compiled once for all calls.
  static const std::regex line(R"((\d+\.\d{6}) ms\t (\d+)\t(\d+\.\d{6}) ms (\d+))");
  Counters c;
  // The checks here are EXPECT and not ASSERT, because a fatal assertion returns without a value
  // and so compiles only in a void function.
  EXPECT_EQ(out.back(), '\n');
  const std::vector<std::string> lines = Lines(out);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(repetitions));
  for (const std::string& l : lines) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(l, m, line)) << "line: " << l;
    // A line that did not match has already been recorded as a failure; going on would hand
    // std::stoi an empty string, which throws.
    if (m.empty()) continue;
    c.gpu.push_back(std::stoi(m[2]));
    c.host.push_back(std::stoi(m[4]));
  }
  // The counter is one above the generations run, and a run ends at a multiple of ten. So 11 is a
  // run that stopped at generation 10, 141 one that stopped at 140, and 4001 one of 4000
  // generations.
  for (const std::vector<int>* counters : {&c.gpu, &c.host})
    for (int counter : *counters) {
      EXPECT_GE(counter, 11);
      EXPECT_LE(counter, 4001);
      EXPECT_EQ((counter - 1) % 10, 0) << counter;
    }
  return c;
}

// The first execution has no device seed, so only its host counters are compared with the others.
// The two executions with the same device seed must agree in both columns.
TEST(Program, DefaultRunPrintsTenReportLinesAndRepeatsItsHostRuns) {
  const Outcome first = RunProgram("");
  ASSERT_EQ(first.status, 0) << first.err;
  const Counters a = ParseReport(first.out, 10);

  const Outcome seeded = RunProgram("--device-seed 7");
  const Outcome again = RunProgram("--device-seed 7");
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  ASSERT_EQ(again.status, 0) << again.err;
  const Counters b = ParseReport(seeded.out, 10);
  const Counters c = ParseReport(again.out, 10);
  // The host runs of the default program: every change to the host arithmetic
  // or to the order of host draws must leave these ten counters as they are.
  EXPECT_EQ(a.host, (std::vector<int>{141, 131, 131, 131, 141, 141, 141, 141, 131, 131}));
  EXPECT_EQ(a.host, b.host) << "the host generator starts the same in every process";
  EXPECT_EQ(b.host, c.host);
  EXPECT_EQ(b.gpu, c.gpu) << "the same device seed gives the same device runs";
}

// Executes the program once per format with the same seeds and compares the two reports field by
// field. This holds only for fields that do not depend on the clock, so the times are not
// compared.
TEST(Program, CsvAndJsonParseAndAgree) {
  const std::string common = "--device-seed 11 --host-seed 5 --repetitions 3 ";
  const Outcome csv = RunProgram(common + "--format csv");
  const Outcome json = RunProgram(common + "--format json");
  ASSERT_EQ(csv.status, 0) << csv.err;
  ASSERT_EQ(json.status, 0) << json.err;

  const std::vector<std::string> rows = Lines(csv.out);
  // One header line, then three repetitions of two optimizers.
  ASSERT_EQ(rows.size(), 1u + 6u);
  EXPECT_EQ(rows[0] + "\n", CsvHeader()) << "the header the CSV report's own test pins";
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["runs"].size(), 6u);
  EXPECT_EQ(doc["settings"]["repetitions"], 3);
  EXPECT_EQ(doc["settings"]["host_seed"], 5);
  // The entries are grouped by optimizer, seven for each, so the GPU's begin at index 0 and the
  // host's at index 7.
  ASSERT_EQ(doc["benchmarks"].size(), 14u);
  EXPECT_EQ(doc["benchmarks"][0]["run_name"], "gpu");
  EXPECT_EQ(doc["benchmarks"][7]["run_name"], "host");
  EXPECT_EQ(doc["context"]["host_seed"], 5);
  EXPECT_EQ(doc["context"]["device_seed"], 11);
  EXPECT_EQ(doc["context"]["device"], doc["gpu_device"]);
  const CsvTable table(csv.out);
  for (std::size_t i = 0; i < table.Rows(); ++i) {
    SCOPED_TRACE(rows[i + 1]);
    const auto f = [&](const char* column) { return table.At(i, column); };
    const nlohmann::json& run = doc["runs"][i];
    EXPECT_EQ(std::stoi(f("repetition")), run["repetition"].get<int>());
    EXPECT_EQ(f("optimizer"), run["optimizer"].get<std::string>());
    EXPECT_EQ(f("device"), run["device"].get<std::string>());
    EXPECT_EQ(std::stoi(f("counter")), run["counter"].get<int>());
    // Compared exactly, here and for the other doubles below: both formats have to print enough
    // digits to give back the same double.
    EXPECT_EQ(std::stod(f("best_objective")), run["best_objective"].get<double>());
    for (const char* name : kParameterNames) EXPECT_EQ(std::stod(f(name)), run["best"][name].get<double>());
    EXPECT_EQ(std::stod(f("rms_error")), run["rms_error"].get<double>());
    EXPECT_EQ(std::stod(f("max_residual")), run["max_residual"].get<double>());
    EXPECT_EQ(std::stoll(f("evaluations")), run["evaluations"].get<long long>());
    EXPECT_EQ(std::stoi(f("generations")), run["generations"].get<int>());
    EXPECT_EQ(std::stoi(f("generations")) + 1, std::stoi(f("counter"))) << "the counter is one above the generations";
    // A run with counter 141 made 140 generations, which gives 80 + 80 * 140 = 11280 = 80 * 141
    // evaluations.
    EXPECT_EQ(std::stoll(f("evaluations")), 80LL * std::stoi(f("counter"))) << "80 prepared, then 80 per generation";
    EXPECT_EQ(f("stop_reason"), run["stop_reason"].get<std::string>());
    // The device math is a setting of the whole execution in JSON but a column of each row in CSV,
    // where it is blank for host runs.
    EXPECT_EQ(f("device_math"), f("optimizer") == "gpu" ? doc["settings"]["device_math"].get<std::string>() : "");
    if (f("optimizer") == "gpu") {
      EXPECT_EQ(std::stoul(f("device_seed")), run["device_seed"].get<unsigned>());
    } else {
      EXPECT_EQ(f("device_seed"), "") << "a host run has no device seed";
    }
    EXPECT_EQ(f("mode"), "threshold");
    EXPECT_EQ(f("mode"), run["mode"].get<std::string>());
  }
}

// Leaves the device seed to the program, reads the seed it chose from the report, and passes it
// back in a second execution. A reported seed that was not the one used would give other results.
TEST(Program, AClockSeedIsReportedAndRepeatsTheRun) {
  const std::string common = "--optimizers gpu --repetitions 2 --device simulated --format csv";
  const Outcome clock = RunProgram(common);
  ASSERT_EQ(clock.status, 0) << clock.err;
  const CsvTable rows(clock.out);
  ASSERT_EQ(rows.Rows(), 2u);
  const std::string seed = rows.At(0, "device_seed");
  ASSERT_FALSE(seed.empty());
  // Both repetitions of an execution report one and the same seed, so a single --device-seed
  // option is enough to repeat them.
  EXPECT_EQ(rows.At(1, "device_seed"), seed);
  const Outcome again = RunProgram(common + " --device-seed " + seed);
  ASSERT_EQ(again.status, 0) << again.err;
  const CsvTable repeated(again.out);
  ASSERT_EQ(repeated.Rows(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // All but the times: counter, best row, residuals, seed.
    EXPECT_EQ(repeated.Without(i, kTimes), rows.Without(i, kTimes));
  }
  // The seed must also stand in the text summary, on a line of its own, as the newlines on both
  // sides of the pattern require.
  const Outcome summary = RunProgram("--optimizers gpu --repetitions 1 --device simulated --summary --device-seed 12");
  EXPECT_NE(summary.out.find("\ndevice seed: 12\n"), std::string::npos) << summary.out;
}

// The trace has one row per spread computation of every run, in run order, and
// a run's last row is at its generation count.
TEST(Program, TraceRowsFollowEveryRunToItsLastGeneration) {
  // The process id keeps test processes that run at the same time from writing the same file.
  const std::string path = ::testing::TempDir() + "calibench_trace_" + std::to_string(getpid()) + ".csv";
  const Outcome o = RunProgram("--repetitions 3 --device-seed 4 --format csv --trace " + path);
  ASSERT_EQ(o.status, 0) << o.err;
  std::ifstream in(path);
  // The extra parentheses around the first argument keep this from being parsed as the declaration
  // of a function.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Removed before the assertions below, any of which may end the test early and would leave the
  // file behind.
  std::remove(path.c_str());
  ASSERT_FALSE(Lines(text).empty());
  EXPECT_EQ(Lines(text)[0], "repetition,optimizer,generation,best_objective,spread");
  const CsvTable trace(text);
  const CsvTable runs(o.out);
  ASSERT_EQ(runs.Rows(), 6u);
  // The next trace row to check, counted across all runs. The inner loop moves it forward with the
  // generation, so a run of 140 generations takes 14 rows and the next run must begin at the row
  // after them.
  std::size_t next = 0;
  for (std::size_t r = 0; r < runs.Rows(); ++r) {
    SCOPED_TRACE(r);
    const auto run = [&](const char* column) { return runs.At(r, column); };
    const int generations = std::stoi(run("generations"));
    // Infinity lets the first row of each run pass the comparison with its predecessor.
    double previousBest = INFINITY;
    for (int g = 10; g <= generations; g += 10, ++next) {
      // Fatal, because the lines below would otherwise read past the last trace row.
      ASSERT_LT(next, trace.Rows());
      const auto t = [&](const char* column) { return trace.At(next, column); };
      ASSERT_EQ(trace.Row(next).size(), 5u);
      EXPECT_EQ(t("repetition"), run("repetition"));
      EXPECT_EQ(t("optimizer"), run("optimizer"));
      EXPECT_EQ(std::stoi(t("generation")), g);
      const double best = std::stod(t("best_objective"));
      EXPECT_LE(best, previousBest) << "selection never loses the best row";
      previousBest = best;
      if (g == generations) {
        EXPECT_EQ(best, std::stod(run("best_objective"))) << "the last row's best is the run's best";
        // Only a run stopped by its spread has to end at 0.01 or below; one that ended at the cap
        // may still be above it.
        if (run("stop_reason") == "spread") {
          EXPECT_LE(std::stod(t("spread")), 0.01);
        }
      }
    }
  }
  EXPECT_EQ(next, trace.Rows()) << "no rows beyond the runs' generations";
}

// --best prints, after each line, the camera the CSV report carries for the
// same seeds: names and units, K with the centre the optimizer used, and the
// residuals; with --summary only each optimizer's best run.
TEST(Program, BestPrintsTheCalibratedCameraOfTheRuns) {
  // Both seeds and the device are fixed, so the three executions below make the same runs and
  // differ only in how they report them.
  const std::string common = "--repetitions 2 --host-seed 3 --device-seed 5 --device simulated";
  const Outcome csv = RunProgram(common + " --format csv");
  const Outcome text = RunProgram(common + " --best");
  const Outcome summary = RunProgram(common + " --best --summary");
  ASSERT_EQ(csv.status, 0) << csv.err;
  ASSERT_EQ(text.status, 0) << text.err;
  ASSERT_EQ(summary.status, 0) << summary.err;
  const CsvTable rows(csv.out);
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(rows.Rows(), 4u);
  // Two repetitions of a line and two 13-line cameras, then the answer.
  ASSERT_GE(lines.size(), 2u * (1 + 2 * 13) + 13);
  EXPECT_EQ(lines[2 * (1 + 2 * 13)].rfind("answer: ", 0), 0u) << lines[2 * (1 + 2 * 13)];
  const char* units[] = {"px", "px", "rad", "rad", "rad", "body units", "body units", "body units"};
  for (std::size_t k = 0; k < 4; ++k) {
    // Row k of the CSV report: k / 2 is the repetition, counted from 0, and k % 2 is 0 for the GPU
    // and 1 for the host.
    const auto run = [&](const char* column) { return rows.At(k, column); };
    SCOPED_TRACE(k);
    // Each repetition: its report line, then the GPU block, then the host block.
    const std::size_t at = 1 + (k / 2) * 27 + (k % 2) * 13;
    EXPECT_EQ(lines[at], run("optimizer") + " camera, repetition " + run("repetition") + ":");
    // The eight parameters follow the heading, in the order of kParameterNames.
    for (int p = 0; p < 8; ++p) {
      std::istringstream line(lines[at + 1 + p]);
      std::string name, unit;
      double value;
      // Reading into `unit` stops at a space, so "body units" gives only "body". The check of the
      // unit below searches the whole line instead.
      line >> name >> value >> unit;
      EXPECT_EQ(name, kParameterNames[p]);
      const double reported = std::stod(run(kParameterNames[p]));
      // The tolerance is relative to the size of the value, since the parameters have different
      // units and may be negative.
      EXPECT_NEAR(value, reported, 1e-8 * std::fabs(reported));
      EXPECT_EQ(lines[at + 1 + p].find(units[p]) != std::string::npos, true) << lines[at + 1 + p];
    }
    // The two optimizers do not use the same image centre: 200 for the GPU and 200.5 for the host.
    // The block has to show the one its own run used, or the printed camera would not fit its
    // parameters.
    const std::string center = run("optimizer") == "gpu" ? " 200; 0 " : " 200.5; 0 ";
    EXPECT_NE(lines[at + 9].find(center), std::string::npos) << lines[at + 9];
    EXPECT_NE(lines[at + 11].find("over 8 observed points"), std::string::npos) << lines[at + 11];
    // Adding 6 skips "error " itself, so the conversion starts at the number and stops at the text
    // behind it.
    const double rms = std::stod(lines[at + 11].substr(lines[at + 11].find("error ") + 6));
    EXPECT_NEAR(rms, std::stod(run("rms_error")), 1e-5);
    EXPECT_EQ(lines[at + 12].rfind("  polished objective ", 0), 0u) << lines[at + 12];
    const double polished = std::stod(run("polished_objective"));
    // The label "  polished objective " is 21 characters long, so the number starts there.
    EXPECT_NEAR(std::stod(lines[at + 12].substr(21)), polished, 1e-8 * polished);
  }
  // After the summary, one block per optimizer, for its run with the lower objective.
  const std::vector<std::string> all = Lines(summary.out);
  const auto answer =
      std::find_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("answer: ", 0) == 0; });
  // The two blocks before the answer take 26 lines. Without that many, the subtraction below would
  // point before the first line.
  ASSERT_GE(answer - all.begin(), 26);
  for (std::size_t k = 0; k < 2; ++k) {
    const auto objective = [&](std::size_t row) { return std::stod(rows.At(row, "best_objective")); };
    // Rows k and 2 + k are the same optimizer in the first and second repetition. On equal
    // objectives the earlier one counts as best.
    const std::size_t best = objective(k) <= objective(2 + k) ? k : 2 + k;
    // For k = 0 this is 26 lines before the answer, the GPU's heading; for k = 1 it is 13 lines
    // before, the host's.
    EXPECT_EQ(*(answer - 26 + 13 * k),
              rows.At(best, "optimizer") + " camera, repetition " + rows.At(best, "repetition") + ":");
  }
  // Exactly two headings in the whole output: with --summary the blocks of the single runs must
  // not be printed as well.
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& l) { return l.find(" camera, repetition ") != std::string::npos; }),
            2);
}

// The polish and the answer come with the reports that show them and with
// --polish, never with the plain lines; the lines themselves stay as they are.
TEST(Program, ThePolishRunsOnlyWhereAReportShowsIt) {
  const std::string common = "--repetitions 2 --device simulated --device-seed 1 --host-seed 2 ";
  const std::regex line(R"(\d+\.\d{6} ms\t \d+\t\d+\.\d{6} ms \d+)");
  // An option to add to the common ones, and whether the output must then contain the polish and
  // the answer.
  struct Case {
    const char* args;
    bool polished;
  };
  const Case cases[] = {{"", false}, {"--polish", true}, {"--best", true}, {"--summary", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = RunProgram(common + c.args);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> lines = Lines(o.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
    // The newline in the pattern requires the answer to start a line. Comparing with c.polished
    // tests both directions at once, present where it is due and absent where it is not.
    EXPECT_EQ(o.out.find("\nanswer: ") != std::string::npos, c.polished) << o.out;
    EXPECT_EQ(o.out.find("polished") != std::string::npos, c.polished) << o.out;
    if (!c.polished) {
      EXPECT_EQ(lines.size(), 2u) << "the plain lines and nothing else";
    }
  }
  // CSV and JSON carry the polished values without --polish being given.
  const CsvTable csv(RunProgram(common + "--format csv").out);
  ASSERT_EQ(csv.Rows(), 4u);
  for (std::size_t r = 0; r < csv.Rows(); ++r) EXPECT_GT(std::stod(csv.At(r, "polished_objective")), 0) << r;
  const nlohmann::json doc = nlohmann::json::parse(RunProgram(common + "--format json").out);
  EXPECT_FALSE(doc["answer"].is_null());
  // The answer may not be worse than the polished result of any reported run.
  for (const nlohmann::json& run : doc["runs"]) EXPECT_LE(doc["answer"]["objective"], run["polished"]["objective"]);
}

// Checks that the summary's parts are present and that the first line keeps the plain report's
// form; the figures themselves are left to the next test.
TEST(Program, SummaryOnRequestAfterTheReportLines) {
  const Outcome o = RunProgram("--repetitions 2 --summary --device-seed 3");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> lines = Lines(o.out);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d+\.\d{6} ms\t \d+\t\d+\.\d{6} ms \d+)")));
  EXPECT_NE(o.out.find("gpu "), std::string::npos);
  EXPECT_NE(o.out.find("host "), std::string::npos);
  EXPECT_NE(o.out.find("time ratio host / gpu"), std::string::npos);
  EXPECT_NE(o.out.find("stop reasons: gpu spread "), std::string::npos) << o.out;
}

// The "name value" pairs after `label` on a summary line, e.g. the median of
// "time per generation 12.345 us [...]".
double MedianAfter(const std::string& text, const std::string& label, std::size_t from) {
  // The same label occurs in the GPU's part and in the host's part, so the caller chooses between
  // them by where the search begins.
  const std::size_t at = text.find(label, from);
  EXPECT_NE(at, std::string::npos) << label;
  // std::stod skips the spaces after the label and stops at the unit. A missing label has been
  // recorded as a failure above and gives 0, so that substr is not called with a position past the
  // end.
  return at == std::string::npos ? 0 : std::stod(text.substr(at + label.size()));
}

TEST(Program, SummaryRatioFollowsFromItsPrintedMedians) {
  const Outcome o = RunProgram("--repetitions 3 --summary --device-seed 3 --fixed-generations --generations 100");
  ASSERT_EQ(o.status, 0) << o.err;
  // The newline in front limits the match to the start of a line, so that " gpu " inside the ratio
  // line is not taken for the start of a section.
  const std::size_t gpuAt = o.out.find("\ngpu "), hostAt = o.out.find("\nhost ");
  ASSERT_NE(gpuAt, std::string::npos) << o.out;
  ASSERT_NE(hostAt, std::string::npos) << o.out;
  const double gpu = MedianAfter(o.out, "time per generation", gpuAt);
  const double host = MedianAfter(o.out, "time per generation", hostAt);
  const std::string ratioLine = "time ratio host / gpu (medians of the time per generation): ";
  const std::size_t ratioAt = o.out.find(ratioLine);
  ASSERT_NE(ratioAt, std::string::npos) << o.out;
  std::istringstream ratio(o.out.substr(ratioAt + ratioLine.size()));
  double shownHost, shownGpu, shown;
  std::string us1, slash, us2, equals;
  // The line reads host time, unit, slash, GPU time, unit, equals sign, ratio. The words between
  // the numbers are read only to get past them.
  ratio >> shownHost >> us1 >> slash >> shownGpu >> us2 >> equals >> shown;
  // Exact equality is right here, because both sides are read from printed text and the same
  // median must be printed the same way in both places.
  EXPECT_EQ(shownHost, host);
  EXPECT_EQ(shownGpu, gpu);
  // Each printed figure is rounded to 0.0005; so is the ratio.
  const double rounding = 0.0005 * (host / gpu) * (1 / host + 1 / gpu) + 0.0005;
  // In a quotient the relative errors of both medians add up, and the ratio's own rounding comes
  // on top. With medians of 20 and 10 the allowance is 0.0005 * 2 * (0.05 + 0.1) + 0.0005 =
  // 0.00065.
  EXPECT_NEAR(shown, host / gpu, rounding) << o.out;
  // All runs have the same length, so the range collapses to one value and the IQR to 0.
  EXPECT_NE(o.out.find("generations         100 [100, 100] IQR 0\n"), std::string::npos) << o.out;
  // 80 evaluations to prepare the population and 80 for each of the 100 generations make 8080.
  EXPECT_NE(o.out.find("evaluations         8080 [8080, 8080] IQR 0\n"), std::string::npos) << o.out;
}

// Runs once with --fixed-generations and once without it, under a threshold so loose that the
// ordinary run stops at once. This shows that the option, and not a slow descent, takes the runs
// to the cap.
TEST(Program, FixedGenerationsRunBothOptimizersToTheCap) {
  // With these seeds every spread is below 100 at the first check, which stops a normal run.
  const Outcome o =
      RunProgram("--fixed-generations --threshold 100 --generations 200 --repetitions 2 --format csv --device-seed 3");
  ASSERT_EQ(o.status, 0) << o.err;
  const CsvTable rows(o.out);
  ASSERT_EQ(rows.Rows(), 4u);
  for (std::size_t i = 0; i < rows.Rows(); ++i) {
    SCOPED_TRACE(i);
    // 200 generations plus one.
    EXPECT_EQ(rows.At(i, "counter"), "201");
    EXPECT_EQ(rows.At(i, "stop_reason"), "cap");
    EXPECT_EQ(rows.At(i, "mode"), "fixed");
  }
  const Outcome normal = RunProgram("--threshold 100 --generations 200 --repetitions 1 --format csv --device-seed 3");
  ASSERT_EQ(normal.status, 0) << normal.err;
  const CsvTable f(normal.out);
  ASSERT_GE(f.Rows(), 1u);
  // Row 0 is the GPU run. It stops at the first check, after generation 10, and so its counter is
  // 11.
  EXPECT_EQ(f.At(0, "counter"), "11");
  EXPECT_EQ(f.At(0, "stop_reason"), "spread");
  EXPECT_EQ(f.At(0, "mode"), "threshold");
}

TEST(Program, WarmupRepetitionsAreRunButNeverReported) {
  // Host runs repeat from a seed, so the reported runs after one warm-up are
  // the second and third runs of an execution without one.
  const std::string host = "--optimizers host --host-seed 9 --format csv ";
  // Three runs from host seed 9. The warmed execution below makes the same three runs, but its
  // first one is the warm-up.
  const Outcome plain = RunProgram(host + "--repetitions 3");
  const Outcome warmed = RunProgram(host + "--repetitions 2 --warmup 1");
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(warmed.status, 0) << warmed.err;
  const CsvTable a(plain.out), b(warmed.out);
  ASSERT_EQ(a.Rows(), 3u);
  ASSERT_EQ(b.Rows(), 2u);
  // Everything but the repetition and the times: counter, mode, best value and parameters.
  const std::vector<std::string> apart = {"repetition", "milliseconds", "elapsed_us"};
  // The reported repetitions are numbered from 1 again after the warm-up, so the repetition column
  // differs between the matching rows and has to be left out of the comparison.
  EXPECT_EQ(b.At(0, "repetition"), "1");
  // Row 0 after the warm-up matches row 1 without one. A warm-up that did not draw from the host
  // generator would make it match row 0 instead.
  EXPECT_EQ(b.Without(0, apart), a.Without(1, apart));
  EXPECT_EQ(b.Without(1, apart), a.Without(2, apart));

  const Outcome json = RunProgram("--repetitions 1 --warmup 2 --format json --device-seed 3");
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  // One GPU run and one host run: the two warm-up repetitions are missing from the runs but still
  // stated in the settings.
  ASSERT_EQ(doc["runs"].size(), 2u);
  for (const nlohmann::json& run : doc["runs"]) EXPECT_EQ(run["repetition"], 1);
  EXPECT_EQ(doc["settings"]["warmup"], 2);
  EXPECT_EQ(doc["benchmarks"][0]["repetitions"], 1);
  const Outcome text = RunProgram("--repetitions 1 --warmup 2 --device-seed 3");
  EXPECT_EQ(Lines(text.out).size(), 1u) << text.out;

  // The trace has the reported repetition's five spread computations per optimizer, none of the warm-up's.
  const std::string traceFile = ::testing::TempDir() + "calibench_warmup_trace_" + std::to_string(getpid()) + ".csv";
  // With 50 generations and a spread computation after every ten, each optimizer writes 5 rows per
  // repetition. That makes 10 rows for the reported repetition, and 20 if the warm-up were traced
  // too.
  const Outcome traced = RunProgram("--repetitions 1 --warmup 1 --fixed-generations --generations 50 --trace " +
                                    traceFile + " --device-seed 3");
  ASSERT_EQ(traced.status, 0) << traced.err;
  std::ifstream trace(traceFile);
  std::stringstream rows;
  rows << trace.rdbuf();
  // Deleted before the table is checked, so that a failed assertion leaves no file behind.
  std::remove(traceFile.c_str());
  const CsvTable traceRows(rows.str());
  ASSERT_EQ(traceRows.Rows(), 10u) << rows.str();
  for (std::size_t i = 0; i < traceRows.Rows(); ++i) EXPECT_EQ(traceRows.At(i, "repetition"), "1") << i;
}

TEST(Program, SweepRowsInOrderOnePerValueAndOptimizer) {
  const std::string sweep = "--sweep population=8,40,16 --repetitions 2 --generations 20 --device simulated --workers 2 ";
  // Neither rising nor falling, so a program that sorted the values would fail the checks of the
  // order.
  const int values[] = {8, 40, 16};
  const Outcome text = RunProgram(sweep);
  ASSERT_EQ(text.status, 0) << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  // A heading, three values times two optimizers, then the two lines about the GPU runs. The
  // repetitions are summed up in one row and do not add lines.
  ASSERT_EQ(lines.size(), 9u) << text.out;
  EXPECT_EQ(lines[0].substr(0, 10), "population");
  // The rows, then the GPU runs' device and form.
  EXPECT_EQ(lines[7], "gpu device: simulated (2 workers)");
  EXPECT_EQ(lines[8], "gpu form: baseline");
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(lines[1 + i]);
    std::istringstream row(lines[1 + i]);
    int value;
    std::string optimizer;
    row >> value >> optimizer;
    // Two rows for each value, the GPU first: i = 3 is value 40 and the host.
    EXPECT_EQ(value, values[i / 2]);
    EXPECT_EQ(optimizer, i % 2 ? "host" : "gpu");
  }

  const Outcome csv = RunProgram(sweep + "--format csv");
  ASSERT_EQ(csv.status, 0) << csv.err;
  const std::vector<std::string> rows = Lines(csv.out);
  ASSERT_EQ(rows.size(), 7u) << csv.out;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(rows[1 + i]);
    // The leading columns are value, optimizer, device, repetitions and generations. For the host
    // rows the device column reads "host", which is why the word appears twice.
    const std::string start = std::to_string(values[i / 2]) + (i % 2 ? ",host,host,2,20," : ",gpu,simulated (2 workers),2,20,");
    EXPECT_EQ(rows[1 + i].substr(0, start.size()), start);
  }

  const Outcome json = RunProgram(sweep + "--format json");
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["rows"].size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(doc["rows"][i]["population"], values[i / 2]);
    EXPECT_EQ(doc["rows"][i]["optimizer"], i % 2 ? "host" : "gpu");
    // i - i % 2 is the GPU row of the same pair, so both rows of a population must carry the same
    // ratio: i = 3 is compared with row 2.
    EXPECT_EQ(doc["rows"][i]["host_to_gpu_time_ratio"], doc["rows"][i - i % 2]["host_to_gpu_time_ratio"]);
  }
}

TEST(Program, ASweepRunsEveryRunToTheCapWhereTheThresholdWouldStopIt) {
  // The same settings without a sweep: the threshold stops every run early.
  const std::string common = "--generations 3000 --repetitions 2 --device simulated --workers 2 --device-seed 3 --format csv";
  const Outcome plain = RunProgram("--population 8 " + common);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const CsvTable runs(plain.out);
  // Fatal, because the test would prove nothing if the plain runs reached 3000 generations, and so
  // counter 3001, by themselves.
  for (std::size_t r = 0; r < runs.Rows(); ++r) ASSERT_LT(std::stoi(runs.At(r, "counter")), 3001) << "a run reached the cap";
  const Outcome sweep = RunProgram("--sweep population=8,16 " + common);
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  const CsvTable rows(sweep.out);
  ASSERT_EQ(rows.Rows(), 4u) << sweep.out;
  // The sweep has the same threshold and cap as the plain runs above, so a lower number here would
  // mean that the threshold still ended a run.
  for (std::size_t r = 0; r < rows.Rows(); ++r) EXPECT_EQ(rows.At(r, "generations"), "3000") << rows.At(r, "optimizer");
}

TEST(Program, PointsSweepOfAProblemFile) {
  // The built-in problem has only 8 points, and a sweep cannot ask for more points than its
  // problem has. A sweep up to 48 therefore needs a problem file, found through the source
  // directory set at build time.
  const Outcome o = RunProgram("--problem " + std::string(CALIBENCH_SOURCE_DIR) +
                               "/examples/target48.json --sweep points=48,6 --population 40 --repetitions 1 "
                               "--generations 20 --format csv --device simulated --workers 2");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> rows = Lines(o.out);
  ASSERT_EQ(rows.size(), 5u) << o.out;
  EXPECT_EQ(rows[0].substr(0, 17), "points,optimizer,");
  // The larger count comes first, so the rows must follow the order of the option and not of the
  // numbers. The comma after each number keeps "6" from matching "60".
  const char* starts[] = {"48,gpu,", "48,host,", "6,gpu,", "6,host,"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[1 + i].rfind(starts[i], 0), 0u) << rows[1 + i];
}

// Host runs of many spread computations each.
const char kWork[] = "--optimizers host --fixed-generations --generations 400 --repetitions 5";

TEST(Program, ProgressOnATerminalIsClearedBeforeEveryReportLine) {
  // The status line, some 80 columns long, on terminals wider and narrower than it.
  for (const unsigned short columns : {200, 80, 60, 20}) {
    SCOPED_TRACE(testing::Message() << columns << " columns");
    const Outcome o = RunOnTerminal(kWork, kStatusAtOnce, columns);
    ASSERT_EQ(o.status, 0) << o.out;
    // Without this check the test would also pass for a program that draws no status line at all.
    EXPECT_NE(o.out.find("\rrepetition "), std::string::npos) << "no status line was drawn";
    // Only terminals of 80 columns or more are held to this part of the text; on the narrower ones
    // the start of the line is enough.
    if (columns >= 80) {
      EXPECT_NE(o.out.find(" host  generation "), std::string::npos) << o.out;
    }
    std::vector<std::string> screen = Screen(o.out, columns);
    // Each report line ends in a newline, so the last row is empty unless status text was left
    // there.
    EXPECT_EQ(screen.back(), "") << "the status line is left on the screen";
    screen.pop_back();
    // One row for each of the five repetitions. A status line wider than the terminal would wrap,
    // and a carriage return goes back only to the start of its last row, so what is above would
    // stay as additional rows.
    ASSERT_EQ(screen.size(), 5u) << "rows a status line left behind";
    // The whole row has to match, so the tail of a longer status line behind a report line fails
    // as well.
    for (const std::string& line : screen)
      EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d+\.\d{6} ms \d+)"))) << "shown: " << line;
  }
}

TEST(Program, TheStatusLineWaitsForItsDelay) {
  // A delay far beyond the work draws nothing; the same work with none draws.
  struct Case {
    const char* environment;
    bool drawn;
  };
  for (const Case c : {Case{"CALIBENCH_STATUS_DELAY_MS=3600000", false}, Case{kStatusAtOnce, true}}) {
    SCOPED_TRACE(c.environment);
    const Outcome o = RunOnTerminal(kWork, c.environment);
    ASSERT_EQ(o.status, 0) << o.out;
    // Drawn from the first spread computation on.
    EXPECT_EQ(o.out.find("\rrepetition 1 of 5  host  generation 10 ") != std::string::npos, c.drawn) << o.out;
    // Looser than the check above: with the long delay no status line of any repetition may
    // appear, not only the first.
    EXPECT_EQ(o.out.find("\rrepetition") != std::string::npos, c.drawn) << o.out;
  }
}

TEST(Program, NoProgressWhenStandardErrorIsNotATerminal) {
  // The delay is set to 0, so a missing status line cannot be explained by the work ending too
  // early. The only reason left is that standard error is not a terminal here.
  const Outcome o = RunProgram(kWork, kStatusAtOnce);
  ASSERT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(Lines(o.out).size(), 5u);
}

// Runs the same device seed with one worker and with three. The results must be equal to the last
// digit, so neither the way the work is split nor the order in which workers finish may influence
// them.
TEST(Program, PortableDeviceMathIsReproducibleAndReported) {
  const std::string common =
      "--optimizers gpu --device simulated --device-math portable --repetitions 2 --device-seed 9 ";
  const Outcome one = RunProgram(common + "--workers 1 --format json");
  const Outcome three = RunProgram(common + "--workers 3 --format json");
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(three.status, 0) << three.err;
  const nlohmann::json a = nlohmann::json::parse(one.out), b = nlohmann::json::parse(three.out);
  EXPECT_EQ(a["settings"]["device_math"], "portable");
  ASSERT_EQ(a["runs"].size(), 2u);
  ASSERT_EQ(b["runs"].size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a["runs"][i]["counter"], b["runs"][i]["counter"]);
    // Compares the whole object of eight parameters at once, without a tolerance.
    EXPECT_EQ(a["runs"][i]["best"], b["runs"][i]["best"]) << "depends on the number of workers";
  }
  const Outcome summary = RunProgram(common + "--summary");
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(summary.out.find("gpu device math: portable\n"), std::string::npos) << summary.out;
}

TEST(Program, EveryGpuFormReportsTheBaselineFormsResults) {
  // A population past one block, so that the forms lay it out differently.
  const std::string common = "--optimizers gpu --device simulated --workers 3 --repetitions 3 --device-seed 4 "
                             "--population 1100 --generations 60 ";
  // Each form is tried under both kinds of device math, since agreement under one does not show
  // agreement under the other.
  for (const std::string form : {"tuned", "lanes"}) {
    for (const char* math : {"platform", "portable"}) {
      SCOPED_TRACE(form + ", " + math);
      const Outcome baseline = RunProgram(common + "--format csv --device-math " + math);
      // Differs from the baseline command only in --gpu-form, so any difference in the rows comes
      // from the form.
      const Outcome other = RunProgram(common + "--format csv --device-math " + math + " --gpu-form " + form);
      ASSERT_EQ(baseline.status, 0) << baseline.err;
      ASSERT_EQ(other.status, 0) << other.err;
      const CsvTable a(baseline.out), b(other.out);
      ASSERT_EQ(a.Rows(), 3u);
      ASSERT_EQ(b.Rows(), 3u);
      for (std::size_t r = 0; r < a.Rows(); ++r)
        EXPECT_EQ(b.Without(r, {"milliseconds", "elapsed_us"}), a.Without(r, {"milliseconds", "elapsed_us"})) << r;
    }
    const Outcome json = RunProgram(common + "--gpu-form " + form + " --format json");
    ASSERT_EQ(json.status, 0) << json.err;
    // Because the rows are the same for all forms, they cannot show whether the option took
    // effect; the settings in the JSON report do.
    EXPECT_EQ(nlohmann::json::parse(json.out)["settings"]["gpu_form"], form);
  }
}

TEST(Program, TheDefaultPoolAndTheReportFollowTheProcessorsTheProgramMayUse) {
  // Takes the processors from this process's own affinity mask. Their numbers need not start at 0
  // or be consecutive, for example 4 and 6 in a container, and taskset refuses a set with no
  // permitted processor.
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &mask)) cpus.push_back(cpu);
  // With a single permitted processor the second set is empty, which ends the loop below after one
  // round.
  const std::vector<std::string> sets = {std::to_string(cpus[0]),
                                         cpus.size() > 1 ? std::to_string(cpus[0]) + "," + std::to_string(cpus[1]) : ""};
  // n is both the position in `sets`, counted from 1, and the number of processors in that set.
  for (std::size_t n = 1; n <= sets.size() && !sets[n - 1].empty(); ++n) {
    SCOPED_TRACE("taskset -c " + sets[n - 1]);
    // taskset takes the place of the environment text in front of the program, so the program is
    // started by it and inherits the smaller mask.
    const Outcome o = RunProgram("--optimizers gpu --device simulated --format json --repetitions 1 --generations 10",
                                 "taskset -c " + sets[n - 1]);
    ASSERT_EQ(o.status, 0) << o.err;
    const nlohmann::json doc = nlohmann::json::parse(o.out);
    // The report must give the processors this process may use, n, and not the number the machine
    // has.
    EXPECT_EQ(doc["context"]["hardware_threads"], n);
    // --workers is not given, so the size of the pool shown here is the default one. The word
    // changes with the number: "1 worker", "2 workers".
    EXPECT_EQ(doc["context"]["device"], n == 1 ? "simulated (1 worker)" : "simulated (2 workers)");
  }
}

TEST(Program, OneOptimizerOnly) {
  // With the host alone, a line has only its time and counter and no tab.
  const Outcome host = RunProgram("--optimizers host --repetitions 2");
  ASSERT_EQ(host.status, 0) << host.err;
  for (const std::string& l : Lines(host.out))
    EXPECT_TRUE(std::regex_match(l, std::regex(R"(\d+\.\d{6} ms \d+)"))) << l;
  const Outcome gpu = RunProgram("--optimizers gpu --repetitions 2 --device simulated --workers 2");
  ASSERT_EQ(gpu.status, 0) << gpu.err;
  EXPECT_TRUE(gpu.err.empty()) << "an explicit simulated device needs no notice: " << gpu.err;
  // A GPU line keeps its tabs, including the one after the counter that otherwise separates it
  // from the host's time.
  for (const std::string& l : Lines(gpu.out))
    EXPECT_TRUE(std::regex_match(l, std::regex(R"(\d+\.\d{6} ms\t \d+\t)"))) << l;
}

// Each range's both ends, in a run kept short; a range narrower than documented
// fails here as surely as a wider one fails the table of rejected values below.
TEST(Program, BoundaryValuesOfEveryRangeAreAccepted) {
  // Both ends are mixed with small values elsewhere to limit the work. --F 1.4e-45 is close to the
  // smallest positive single-precision number and stays above 0 when converted, whereas 1e-46 in
  // the table below becomes 0 and is refused.
  const char* const cases[] = {
      "--repetitions 1 --generations 10",
      "--repetitions 1 --generations 1 --period 1",
      // The largest cap, reached by no run: a huge threshold stops it at the first spread.
      "--repetitions 1 --generations 2147483646 --period 2 --threshold 1e300",
      "--repetitions 1 --generations 10 --threshold 0",
      "--repetitions 1 --generations 10 --population 4",
      "--repetitions 1 --generations 10 --population 65539 --optimizers host",
      "--repetitions 1 --generations 10 --population 65539 --optimizers gpu --device simulated",
      "--repetitions 1 --generations 10 --F 0 --CR 0",
      "--repetitions 1 --generations 10 --F 2 --CR 1",
      "--repetitions 1 --generations 10 --F 1.4e-45",
      "--repetitions 1 --generations 10 --workers 0 --device simulated",
      "--repetitions 1 --generations 10 --workers 1024 --optimizers gpu --device simulated",
      "--repetitions 1 --generations 10 --host-seed 0 --device-seed 0",
      "--repetitions 1 --generations 10 --host-seed 4294967295 --device-seed 4294967295",
  };
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    const Outcome o = RunProgram(args);
    // Not fatal, so that one refused value does not hide the results for the rest of the table.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(o.out.empty());
  }
}

TEST(Program, InvalidOptionsExitWithStatusTwoNamingTheOption) {
  // One command line to refuse; `option` and `reason` must both appear in the first line of the
  // message.
  struct Case {
    const char* args;
    const char* option;
    const char* reason;
  };
  // The arguments pass through a shell, so '' is an empty argument and ' 5' one with a leading
  // space. Several numbers lie just past a limit: 2147483648 is one above the largest 32-bit int,
  // and 4294967296 one above the largest 32-bit unsigned value.
  const Case cases[] = {
      {"--population 3", "--population", "not in range 4 to 65539"},
      {"--population 65540 --optimizers host", "--population", "not in range 4 to 65539"},
      {"--population 65540 --device simulated", "--population", "not in range 4 to 65539"},
      {"--repetitions 0", "--repetitions", "not in range 1 to 2147483647"},
      {"--repetitions 2147483648", "--repetitions", "not in range 1 to 2147483647"},
      {"--repetitions -1", "--repetitions", "must be a decimal integer"},
      {"--repetitions ten", "--repetitions", "must be a decimal integer"},
      // Octal, hex, signs, spaces, exponents and trailing characters, which
      // CLI11 alone would read as some other number.
      {"--repetitions 010", "--repetitions", "must be a decimal integer"},
      {"--repetitions 08", "--repetitions", "must be a decimal integer"},
      {"--workers 0x10", "--workers", "must be a decimal integer"},
      {"--host-seed +5", "--host-seed", "must be a decimal integer"},
      {"--device-seed ' 5'", "--device-seed", "must be a decimal integer"},
      {"--device-seed 1e3", "--device-seed", "must be a decimal integer"},
      {"--period 10x", "--period", "must be a decimal integer"},
      {"--generations ''", "--generations", "must be a decimal integer"},
      {"--generations 0", "--generations", "not in range 1 to 2147483646"},
      {"--generations 2147483647", "--generations", "not in range 1 to 2147483646"},
      {"--period 0", "--period", "not in range 1 to 2147483646"},
      {"--period 2147483647", "--period", "not in range 1 to 2147483646"},
      // The rules between options are CheckOptions' (command_line_test); one walks the wiring.
      {"--summary --format csv", "--summary", "not available"},
      {"--workers 1025", "--workers", "not in range 0 to 1024"},
      {"--workers -2", "--workers", "must be a decimal integer"},
      {"--host-seed 4294967296", "--host-seed", "not in range 0 to 4294967295"},
      {"--threshold -1", "--threshold", "at least 0"},
      {"--threshold inf", "--threshold", "at least 0"},
      {"--format xml", "--format", "xml"},
      {"--device tpu", "--device", "tpu"},
      {"--optimizers cpu", "--optimizers", "cpu"},
      {"--device-math fast", "--device-math", "fast"},
      {"--F nan", "--F", "not in range 0 to 2"},
      {"--F -0.1", "--F", "not in range 0 to 2"},
      {"--F 2.001", "--F", "not in range 0 to 2"},
      {"--F 1e40", "--F", "not in range 0 to 2"},
      {"--F 1e-46", "--F", "is 0 in single precision"},
      {"--CR inf", "--CR", "not in range 0 to 1"},
      {"--CR -1", "--CR", "not in range 0 to 1"},
      {"--CR 1.5", "--CR", "not in range 0 to 1"},
      {"--CR 1e-50", "--CR", "is 0 in single precision"},
      {"--no-such-option", "--no-such-option", "--no-such-option"},
      {"--warmup -1", "--warmup", "must be a decimal integer"},
      {"--warmup 2147483648", "--warmup", "not in range 0 to 2147483647"},
      {"--sweep ''", "--sweep", "is not population=N,N,..."},
      {"--sweep population=", "--sweep", "lacks a value"},
      {"--sweep population=80,", "--sweep", "lacks a value"},
      {"--sweep points=0", "--sweep", "not in range 1 to 65536"},
      {"--sweep points=4,9", "--sweep", "Value 9 is not 1 to the 8 points of the problem"},
      {"--sweep pop=8", "--sweep", "is not population=N,N,... or points=N,N,..."},
      {"--sweep population=3,80", "--sweep", "not in range 4 to 65539"},
      {"--sweep population=80,x", "--sweep", "must be a decimal integer"},
      {"--sweep population=80,,160", "--sweep", "must be a decimal integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = RunProgram(c.args);
    EXPECT_EQ(o.status, 2);
    // The refusal must come before any run is reported, so that a script reading standard output
    // does not receive half a report.
    EXPECT_TRUE(o.out.empty()) << o.out;
    const std::vector<std::string> lines = Lines(o.err);
    ASSERT_EQ(lines.size(), 2u) << o.err;
    EXPECT_EQ(lines[0].rfind("calibench: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.option), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("--help"), std::string::npos) << lines[1];
  }
}

TEST(Program, EmptyNamesAndValuesWithLineBreaksAreRefusedInOneLine) {
  // $(printf ...) puts a control character into the argument or variable.
  struct Case {
    const char* name;
    std::string args, environment;
    int status;
    std::size_t lines;  // a command-line error has its pointer to --help as a second line
    std::string shown;  // in the message, with the control character escaped
  };
  // Options for a short run, put before those cases whose fault lies in a file that cannot be
  // written, a variable or the environment.
  const std::string fresh = "--repetitions 1 --generations 10 ";
  // In these literals "\\n" is a backslash and an n. In the arguments printf turns the pair into a
  // real line break; in the expected text the pair itself must appear, since the program has to
  // print the escaped form.
  const Case cases[] = {
      {"an empty problem file name", "--problem ''", "", 2, 2, "--problem: the file name is empty"},
      {"an empty trace file name", "--trace ''", "", 2, 2, "--trace: the file name is empty"},
      {"an empty trace file name with a sweep", "--sweep population=8 --trace ''", "", 2, 2, "--trace: the file name is empty"},
      {"an empty targets file name", "--targets ''", "", 2, 2, "--targets: the file name is empty"},
      // Nothing after '=' (--trace="$T" with T empty) must not take the next argument as the name.
      {"an empty problem file name after '='", "--problem= --summary", "", 2, 2, "--problem: the file name is empty"},
      {"an empty trace file name after '='", "-r 1 -g 10 --trace= --summary", "", 2, 2, "--trace: the file name is empty"},
      {"an empty targets file name after '='", "-r 1 -g 10 --targets= --fixed-generations", "", 2, 2,
       "--targets: the file name is empty"},
      {"a problem path with a line break", "--problem \"$(printf 'no\\nsuch')\"", "", 2, 1, "no\\nsuch: cannot open"},
      {"a trace path with a tab", fresh + "--trace \"$(printf '/no/such\\tdir/t.csv')\"", "", 2, 1, "/no/such\\tdir/t.csv: cannot write"},
      {"a targets path with a tab", fresh + "--targets \"$(printf '/no/such\\tdir/t.csv')\"", "", 2, 1, "/no/such\\tdir/t.csv: cannot write"},
      {"a choice with a line break", "--format \"$(printf 'te\\nxt')\"", "", 2, 2, "te\\nxt"},
      {"a number with a carriage return", "--repetitions \"$(printf '1\\r2')\"", "", 2, 2, "1\\r2"},
      {"an unknown option with an escape", "\"$(printf -- '--x\\033[2J')\"", "", 2, 2, "--x\\x1B[2J"},
      {"the status delay with a line break", fresh, "CALIBENCH_STATUS_DELAY_MS=\"$(printf '5\\n0')\"", 2, 2,
       "CALIBENCH_STATUS_DELAY_MS: Value 5\\n0 must be a decimal integer"},
      {"the status delay beyond an hour", fresh, "CALIBENCH_STATUS_DELAY_MS=3600001", 2, 2, "not in range 0 to 3600000"},
      {"the fault variable with a line break", fresh + "--device simulated",
       "CALIBENCH_SIMULATED_FAULT=\"$(printf 'launch\\n:1')\"", 2, 1, "got 'launch\\n:1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = RunProgram(c.args, c.environment);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, "");
    const std::vector<std::string> lines = Lines(o.err);
    // The number of lines also tests the escaping: a line break printed as it is would split the
    // message and give one line more than expected.
    ASSERT_EQ(lines.size(), c.lines) << o.err;
    EXPECT_EQ(lines[0].rfind("calibench: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.shown), std::string::npos) << lines[0];
  }
}

TEST(Program, HelpShowsEveryRange) {
  const Outcome help = RunProgram("--help");
  ASSERT_EQ(help.status, 0);
  // The form in which CLI11 prints types and ranges. The upper limit 2147483646 leaves room for
  // the counter, which is one above the generations and so at most 2147483647, the largest 32-bit
  // int.
  const char* const ranges[] = {"INT in [1 - 2147483647]", "INT in [1 - 2147483646]", "INT in [4 - 65539]",
                                "FLOAT in [0 - 2]",        "FLOAT in [0 - 1]",        "UINT in [0 - 1024]",
                                "UINT in [0 - 4294967295]", "FLOAT >= 0"};
  for (const char* range : ranges) EXPECT_NE(help.out.find(range), std::string::npos) << range;
}

// Both options are requests and not errors, so they exit with 0 and write to standard output.
TEST(Program, HelpAndVersion) {
  const Outcome help = RunProgram("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--population"), std::string::npos);
  const Outcome version = RunProgram("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("calibench"), std::string::npos);
}

TEST(Program, CudaDeviceRequestedWithoutOneFailsClearly) {
  // Asks for the GPU optimizer without naming a device. The notice on standard error then tells
  // whether this machine has a usable CUDA device, and with one the failure tested below cannot
  // occur.
  const Outcome probe = RunProgram("--optimizers gpu --repetitions 1 --generations 10");
  if (probe.err.find("no usable CUDA device") == std::string::npos)
    GTEST_SKIP() << "a CUDA device is usable here";
  // Naming the device rules out a fallback: the program has to fail with a message about CUDA and
  // print no report, not run the simulated device instead.
  const Outcome o = RunProgram("--device cuda --repetitions 1");
  EXPECT_NE(o.status, 0);
  EXPECT_TRUE(o.out.empty()) << o.out;
  EXPECT_NE(o.err.find("CUDA"), std::string::npos) << o.err;
}

}  // namespace
