// Every runtime call of a short run, failed in turn on the simulated device:
// each failure ends the program with one line naming the operation and exit
// status 1, and leaves nothing allocated on the device (its shutdown report
// would be a second line) nor on the host (the AddressSanitizer build's leak
// checker would fail the run).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Program.h"

namespace {

constexpr int kRepetitions = 2, kGenerations = 20, kPeriod = 10, kPopulation = 8;
// Per run: the spread queries and the best-row query after the end reading.
constexpr int kQueries = kGenerations / kPeriod + 1;

struct Kind {
  const char* name;  // as CALIBENCH_SIMULATED_FAULT spells it
  const char* operation;  // as the error names it
  int calls;  // of the short run, counted from what the GPU optimizer does
};

// Construction: 2 * NP rows, the two pointer arrays, the two bound arrays, the
// two parameter blocks and the generator states (7 buffers), and a body buffer
// for the empty body the optimizer starts with (a release of null before it),
// then one for the problem's body. Every run uploads NP rows, the bounds, the
// body, F and CR one by one, and the five integers one by one; it launches its
// generations and one kernel per query, which allocates, copies back and
// releases a buffer. The destructor releases all that construction allocated.
const Kind kKinds[] = {
    {"malloc", "Malloc", 2 * kPopulation + 7 + 2 + kRepetitions * kQueries},
    {"copy-to-device", "CopyToDevice", 2 + kRepetitions * (kPopulation + 2 + 1 + 2 + 5)},
    {"copy-to-host", "CopyToHost", kRepetitions * kQueries},
    {"launch", "Launch", 1 + kRepetitions * (kGenerations + kQueries)},
    {"free", "Free", 1 + 1 + kRepetitions * kQueries + 2 * kPopulation + 8},
    {"synchronize", "Synchronize", kRepetitions},  // the end reading of each run
};

TEST(ProgramFaults, EveryFailedDeviceCallEndsTheRunCleanly) {
  const std::string args = "--repetitions " + std::to_string(kRepetitions) + " --generations " +
                           std::to_string(kGenerations) + " --population " + std::to_string(kPopulation) +
                           " --device simulated --workers 2 --device-seed 1";
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    // Walks n until the fault falls beyond the run's last call of that kind.
    int n = 1;
    for (;; ++n) {
      SCOPED_TRACE(n);
      const Outcome o = RunProgram(args, "CALIBENCH_SIMULATED_FAULT=" + std::string(kind.name) + ":" +
                                             std::to_string(n));
      if (o.status == 0) {
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(Lines(o.out).size(), static_cast<std::size_t>(kRepetitions));
        break;
      }
      EXPECT_EQ(o.status, 1);
      const std::vector<std::string> lines = Lines(o.err);
      ASSERT_EQ(lines.size(), 1u) << o.err;
      EXPECT_EQ(lines[0].rfind(std::string("calibench: device error: ") + kind.operation, 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find("injected into call " + std::to_string(n) + ")"), std::string::npos) << lines[0];
      ASSERT_LE(n, kind.calls) << "a fault beyond the run's calls fired";
    }
    EXPECT_EQ(n - 1, kind.calls) << "fault points walked";
  }
}

TEST(ProgramFaults, TheVariableNamesOneFaultOrNone) {
  const std::string args = "--repetitions 1 --generations 10 --device simulated --workers 2";
  const Outcome none = RunProgram(args, "CALIBENCH_SIMULATED_FAULT=");
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.err, "");
  // A usage error, also where no GPU run comes that would use it.
  for (const std::string optimizers : {"both", "host"})
    for (const char* bad : {"free:0", "malloc", "copy:1"}) {
      SCOPED_TRACE(optimizers + " " + bad);
      const Outcome o = RunProgram(args + " --optimizers " + optimizers, std::string("CALIBENCH_SIMULATED_FAULT=") + bad);
      EXPECT_EQ(o.status, 2);
      EXPECT_EQ(o.out, "");
      ASSERT_EQ(Lines(o.err).size(), 1u) << o.err;
      EXPECT_EQ(o.err.rfind("calibench: CALIBENCH_SIMULATED_FAULT: expected <call>:<n>", 0), 0u) << o.err;
      EXPECT_NE(o.err.find(std::string("got '") + bad + "'"), std::string::npos) << o.err;
    }
}

}  // namespace
