// The program's standard output as a product: failed writes are failures, a
// reader that goes away ends it quietly, and a stop by signal keeps every
// finished run and writes nothing half.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/Csv.h"
#include "tests/support/Program.h"

namespace {

const std::string kShort = "--repetitions 2 --generations 10 --workers 2 --device simulated ";

TEST(ProgramOutput, AFailedWriteIsReportedInOneLineWithStatusOne) {
  struct Case {
    const char* args;
    const char* redirect;
    const char* error;
  };
  // Text lines and CSV rows fail as they are flushed; JSON, the help and the
  // version fail only at the final flush.
  const Case cases[] = {
      {"--format text", ">/dev/full", "No space left on device"},
      {"--format csv", ">/dev/full", "No space left on device"},
      {"--format json", ">/dev/full", "No space left on device"},
      {"--summary", ">/dev/full", "No space left on device"},
      {"--help", ">/dev/full", "No space left on device"},
      {"--version", ">/dev/full", "No space left on device"},
      {"--format text", ">&-", "Bad file descriptor"},
      {"--format json", ">&-", "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " " + c.redirect);
    const Outcome o = RunProgram(kShort + c.args, "", c.redirect);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, std::string("calibench: cannot write the report: ") + c.error + "\n");
  }
}

TEST(ProgramOutput, ATraceThatCannotBeWrittenFailsTheRunAfterTheReport) {
  // The rows reach /dev/full as each run ends; the failure is reported when the
  // trace is closed, after a report that is complete.
  const std::pair<const char*, std::size_t> formats[] = {{"text", 2}, {"csv", 5}, {"json", 0}};
  for (const auto& [format, lines] : formats) {
    SCOPED_TRACE(format);
    const Outcome o = RunProgram(kShort + "--trace /dev/full --format " + format);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "calibench: --trace: /dev/full: writing the trace failed: No space left on device\n");
    if (lines) {
      EXPECT_EQ(Lines(o.out).size(), lines) << o.out;
    } else {
      EXPECT_EQ(nlohmann::json::parse(o.out)["runs"].size(), 4u);
    }
  }
}

TEST(ProgramOutput, ATargetsTableThatCannotBeWrittenFailsTheRunAfterTheReport) {
  for (const char* format : {"text", "json"}) {
    SCOPED_TRACE(format);
    const Outcome o = RunProgram(kShort + "--targets /dev/full --format " + format);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "calibench: --targets: /dev/full: writing the targets' table failed: No space left on device\n");
    if (format == std::string("json")) {
      EXPECT_EQ(nlohmann::json::parse(o.out)["runs"].size(), 4u);
    } else {
      EXPECT_EQ(o.out.rfind("answer: ") != std::string::npos, true) << "the report is complete: " << o.out;
    }
  }
}

TEST(ProgramOutput, ATraceOrTargetsFileThatWouldDestroyTheReportOrAnotherFileIsRefused) {
  const std::string file = TempFile("trace_clash"), problem = TempFile("trace_problem");
  const std::string box = ReadFile(CALIBENCH_SOURCE_DIR "/examples/box.json");
  struct Case {
    const char* name;
    std::string args, redirect;
    const char* why;  // empty: the file is allowed
    const char* option = "--trace";  // the refused one
    std::string left = "";  // what `file` holds afterwards
  };
  const Case cases[] = {
      {"the file that standard output goes to", "--trace " + file, ">" + file, "the same file as standard output"},
      {"the same for the JSON report", "--format json --trace " + file, ">>" + file, "the same file as standard output"},
      {"standard output itself", "--trace /dev/stdout", "", "the same file as standard output"},
      {"standard output closed", "--trace " + file, ">&-", "standard output is closed"},
      {"the problem file", "--problem " + problem + " --trace " + problem, "", "the same file as the problem file"},
      {"/dev/null for both", "--trace /dev/null", ">/dev/null", ""},
      {"targets: the file that standard output goes to", "--targets " + file, ">" + file,
       "the same file as standard output", "--targets"},
      {"targets: standard output itself", "--targets /dev/stdout", "", "the same file as standard output",
       "--targets"},
      {"targets: standard output closed", "--targets " + file, ">&-", "standard output is closed", "--targets"},
      {"targets: the problem file", "--problem " + problem + " --targets " + problem, "",
       "the same file as the problem file", "--targets"},
      {"targets: the trace file", "--trace " + file + " --targets " + file, "", "the same file as the trace",
       "--targets"},
      {"targets: /dev/null for both", "--targets /dev/null", ">/dev/null", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(file.c_str());
    std::ofstream(problem) << box;
    const Outcome o = RunProgram(kShort + c.args, "", c.redirect);
    if (*c.why == '\0') {
      EXPECT_EQ(o.status, 0) << o.err;
      continue;
    }
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.err.rfind(std::string("calibench: ") + c.option + ": ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.why), std::string::npos) << o.err;
    EXPECT_EQ(ReadFile(file), c.left) << "written to";
    EXPECT_EQ(ReadFile(problem), box) << "the problem file was overwritten";
  }
  std::remove(file.c_str());
  std::remove(problem.c_str());
}

// What the first stop signal says.
const char kFinishing[] = "calibench: finishing the run in progress; a second signal ends the program at once\n";

// An endless run (the largest repetition count) until the test stops it.
std::vector<std::string> Endless(const std::string& format) {
  return {"--repetitions", "2147483647", "--generations", "10", "--workers", "2",
          "--device",      "simulated",  "--format",      format};
}

TEST(ProgramOutput, AReaderThatGoesAwayEndsTheProgramQuietlyBySigpipe) {
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored by the parent" : "SIGPIPE at its default");
    Child child(Endless("text"), ignored ? std::vector<int>{SIGPIPE} : std::vector<int>{});
    EXPECT_FALSE(child.ReadLine().empty());
    child.CloseOutput();
    const int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_EQ(child.Err(), "");
  }
}

TEST(ProgramOutput, AStopSignalKeepsEveryFinishedRunAndEndsWithThatSignal) {
  const std::regex textLine(R"(\d+\.\d{6} ms\t \d+\t\d+\.\d{6} ms \d+)");
  struct Case {
    const char* format;
    int signal;
  };
  // SIGHUP, the terminal or connection that closes, as SIGTERM.
  for (const Case c : {Case{"text", SIGINT}, Case{"csv", SIGTERM}, Case{"json", SIGINT}, Case{"text", SIGHUP}}) {
    SCOPED_TRACE(std::string(c.format) + " " + strsignal(c.signal));
    const std::string trace = TempFile("stop_trace");
    std::vector<std::string> args = Endless(c.format);
    const bool json = c.format == std::string("json");
    if (json) args.insert(args.end(), {"--trace", trace});
    Child child(args);
    std::string out;
    // The text and CSV reports stream, so some runs are seen to finish first.
    // JSON shows nothing before the end, but the trace has each run's rows by
    // its end: a host row of repetition 1 means that a whole repetition finished.
    if (!json) {
      for (int i = 0; i < 3; ++i) out += child.ReadLine();
    } else {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (ReadFile(trace).find("\n1,host,") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.Signal(c.signal);
    out += child.ReadRest();
    const int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(child.Err(), kFinishing);
    std::remove(trace.c_str());
    if (json) {
      const nlohmann::json doc = nlohmann::json::parse(out);
      const std::size_t runs = doc["runs"].size();
      ASSERT_GE(runs, 2u) << "the first repetition finished before the signal";
      // Every finished run, the last repetition's GPU run also without its host run.
      for (std::size_t i = 0; i < runs; ++i) EXPECT_EQ(doc["runs"][i]["repetition"], i / 2 + 1);
      continue;
    }
    ASSERT_EQ(out.back(), '\n');
    std::vector<std::string> lines = Lines(out);
    ASSERT_GE(lines.size(), 3u);
    if (c.format == std::string("text")) {
      for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, textLine)) << line;
      continue;
    }
    // Whole rows: every field of the header, the repetitions in order.
    const CsvTable rows(out);
    for (std::size_t i = 0; i < rows.Rows(); ++i) {
      SCOPED_TRACE(lines[i + 1]);
      ASSERT_EQ(rows.Row(i).size(), rows.Header().size());
      EXPECT_EQ(std::stoul(rows.At(i, "repetition")), i / 2 + 1);
    }
  }
}

TEST(ProgramOutput, AStopDuringTheHostRunKeepsThatRepetitionsLine) {
  // Runs of 2000 generations, 200 trace rows each, which reach the file in
  // blocks as the buffer fills (and all at a run's end): the signal comes as
  // soon as the first host run's first rows are there, so while it runs. The
  // text lines must be those of the repetitions whose host run ran, whenever
  // the signal came.
  const std::string trace = TempFile("stop_host_trace");
  Child child({"--repetitions", "1000", "--generations", "2000", "--fixed-generations", "--workers", "2", "--device",
               "simulated", "--trace", trace});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadFile(trace).find("\n1,host,") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  child.Signal(SIGINT);
  const std::string out = child.ReadRest();
  const int status = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(child.Err(), kFinishing);
  std::set<std::string> hostRepetitions;
  for (const std::string& row : Lines(ReadFile(trace)))
    if (row.find(",host,") != std::string::npos) hostRepetitions.insert(row.substr(0, row.find(',')));
  std::remove(trace.c_str());
  ASSERT_GE(hostRepetitions.size(), 1u);
  EXPECT_EQ(Lines(out).size(), hostRepetitions.size()) << out;
}

TEST(ProgramOutput, ASecondStopSignalEndsTheProgramAtOnce) {
  // One run of two billion generations, which the first signal lets go on. A
  // GPU run on the simulated device, whose launches synchronise: under
  // ThreadSanitizer a signal reaches its handler only at such calls.
  // A signal before the run starts would end the program before any run, and
  // the second signal would test nothing: the first waits until trace rows
  // (one per generation, handed on in blocks) show the run under way.
  const std::string trace = TempFile("second_signal_trace");
  Child child({"--optimizers", "gpu", "--device", "simulated", "--workers", "2", "--repetitions", "1",
               "--fixed-generations", "--generations", "2147483640", "--period", "1", "--trace", trace});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadFile(trace).find("\n1,gpu,") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(ReadFile(trace).find("\n1,gpu,"), std::string::npos) << "no run under way after 60 s";
  ASSERT_TRUE(child.Catches(SIGINT));
  child.Signal(SIGINT);
  for (int i = 0; i < 3000 && child.Err().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(child.Err(), kFinishing);
  child.Signal(SIGINT);
  const int status = child.WaitUpTo30s();
  ASSERT_NE(status, -1) << "still running 30 s after the second signal";
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(child.ReadRest(), "") << "no line of a run that never finished";
  std::remove(trace.c_str());
}

TEST(ProgramOutput, OneStopSignalEndsAProgramBlockedOnAnOutput) {
  const std::string fifo = TempFile("blocked_fifo");
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* channel;  // where the program blocks
  };
  std::vector<std::string> reportNotRead = Endless("csv");
  const Case cases[] = {
      // Opening a FIFO waits for a reader, which never comes.
      {"a trace FIFO that nobody reads", {"--repetitions", "1", "--generations", "10", "--trace", fifo}, "wait_for_partner"},
      {"a targets FIFO that nobody reads", {"--repetitions", "1", "--generations", "10", "--targets", fifo},
       "wait_for_partner"},
      // The test never reads the report: its pipe fills.
      {"a report whose reader stopped reading", reportNotRead, "pipe_write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child(c.args);
    ASSERT_TRUE(child.Catches(SIGTERM));
    ASSERT_TRUE(child.BlocksIn(c.channel));
    child.Signal(SIGTERM);
    const int status = child.WaitUpTo30s();
    ASSERT_NE(status, -1) << "still blocked 30 s after one SIGTERM";
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(child.Err(), kFinishing);
  }
  std::remove(fifo.c_str());
}

TEST(ProgramOutput, AStopSignalThatTheParentIgnoresStaysIgnored) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Child child(Endless("text"), {signal});
    ASSERT_FALSE(child.ReadLine().empty());
    child.Signal(signal);
    // A caught signal would end the program after the run in progress.
    for (int i = 0; i < 20; ++i) ASSERT_FALSE(child.ReadLine().empty()) << "stopped by the ignored signal";
    EXPECT_EQ(child.Err(), "");
    child.Signal(signal == SIGINT ? SIGTERM : SIGINT);
    child.ReadRest();
    const int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal == SIGINT ? SIGTERM : SIGINT);
  }
}

TEST(ProgramOutput, ClosedStandardDescriptorsAreNotTakenByTheOutputFiles) {
  // Without a usable CUDA device (--device auto) the program says so on
  // standard error after the outputs are open; the reference that the runs
  // beat is warned of then too.
  const std::string trace = TempFile("closed_trace"), targets = TempFile("closed_targets"),
                    problem = TempFile("closed_problem");
  nlohmann::json box = nlohmann::json::parse(ReadFile(CALIBENCH_SOURCE_DIR "/examples/box.json"));
  box["reference"] = 1e-3;
  std::ofstream(problem) << box.dump();
  for (const char* redirect : {"2>&-", "<&- 2>&-", "<&-"}) {
    SCOPED_TRACE(redirect);
    const Outcome o = RunProgram("--repetitions 1 --generations 10 --problem " + problem + " --trace " + trace +
                                     " --targets " + targets,
                                 "", redirect);
    EXPECT_EQ(o.status, 0);
    EXPECT_FALSE(o.out.empty());
    const std::string traced = ReadFile(trace), table = ReadFile(targets);
    EXPECT_EQ(traced.rfind("repetition,optimizer,", 0), 0u) << traced;
    EXPECT_EQ(table.rfind("optimizer,gap,", 0), 0u) << table;
    EXPECT_EQ(traced.find("calibench"), std::string::npos) << traced;
    EXPECT_EQ(table.find("calibench"), std::string::npos) << table;
  }
  std::remove(trace.c_str());
  std::remove(targets.c_str());
  std::remove(problem.c_str());
}

// Runs the program that follows with four descriptors: the standard three and
// one more (set in a shell of its own, whose redirections need none, after
// closing what the test's parent may have left open there).
const char kFourDescriptors[] = "sh -c 'exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -n 4 && exec \"$0\" \"$@\"'";

// Whether the program (built as this test is) runs under AddressSanitizer and
// UndefinedBehaviorSanitizer, whose check of an object's dynamic type probes
// memory through a pipe: with four descriptors it fails in the program's
// first lines, a report of the checker and not of the program.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerNeedsDescriptors = true;
#elif defined(__has_feature)
constexpr bool kSanitizerNeedsDescriptors = __has_feature(address_sanitizer);
#else
constexpr bool kSanitizerNeedsDescriptors = false;
#endif

TEST(ProgramOutput, AnEarlierTraceAndTargetsFileSurviveARunThatEndsEarly) {
  const std::string trace = TempFile("earlier_trace"), targets = TempFile("earlier_targets");
  const std::string outputs = " --trace " + trace + " --targets " + targets;
  struct Case {
    const char* name;
    std::string args, environment;
    int status;
    std::string error;  // in the one line on standard error
  };
  const Case cases[] = {
      {"a device error before any row", kShort + outputs, "CALIBENCH_SIMULATED_FAULT=launch:1", 1, "device error"},
      // The trace opens, the table cannot: nothing is written to either.
      {"no descriptor left for the table", kShort + outputs, kFourDescriptors, 2,
       "--targets: " + targets + ": cannot write: Too many open files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (kSanitizerNeedsDescriptors && c.environment == kFourDescriptors) continue;
    std::ofstream(trace) << "earlier trace\n";
    std::ofstream(targets) << "earlier targets\n";
    const Outcome o = RunProgram(c.args, c.environment);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
    EXPECT_EQ(ReadFile(trace), "earlier trace\n");
    EXPECT_EQ(ReadFile(targets), "earlier targets\n");
  }
  if (kSanitizerNeedsDescriptors) GTEST_SKIP() << "four descriptors are too few for the sanitizers' own checks";
  // New files that nothing was written to are not left behind, empty.
  std::remove(trace.c_str());
  std::remove(targets.c_str());
  const Outcome o = RunProgram(kShort + outputs, kFourDescriptors);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(access(trace.c_str(), F_OK), 0) << "an empty trace was left";
}

TEST(ProgramOutput, AStopBeforeAnyReportedRunSaysSoAndKeepsTheEarlierTable) {
  // The signal comes during the unreported warm-up run (or before it), which
  // is let finish; no run is reported.
  const std::string targets = TempFile("stopped_targets");
  std::ofstream(targets) << "earlier targets\n";
  Child child({"--optimizers", "host", "--warmup", "1", "--repetitions", "3", "--generations", "20000",
               "--fixed-generations", "--targets", targets});
  ASSERT_TRUE(child.Catches(SIGTERM));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.ReadRest(), "answer: none (no run finished)\n");
  const int status = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(child.Err(), std::string(kFinishing) + "calibench: --targets: no run finished, so no targets to write\n");
  EXPECT_EQ(ReadFile(targets), "earlier targets\n");
  std::remove(targets.c_str());
}

}  // namespace
