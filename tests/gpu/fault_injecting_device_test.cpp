/*
 * Exercises a decorator that counts the calls reaching a device runtime, kind by kind, and makes
 * one chosen call raise a DeviceError. The tests up to the simulated-device section wrap a
 * recording runtime and compare its log with the expected list of calls, which shows both what was
 * forwarded and in what order. The next two wrap SimulatedDevice, so that a failed release can be
 * checked against real allocations. In both settings a round makes one call of each kind, and the
 * rounds before and after the failing one must pass. The last test covers the text form of a
 * fault.
 */
#include "gpu/FaultInjectingDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu/SimulatedDevice.h"
#include "gpu/kernel/KernelTable.h"

namespace {

using Call = FaultInjectingDevice::Call;

// A runtime that does nothing but write down what reached it, so that a test
// sees exactly which calls the decorator forwarded and with what.
class RecordingDevice final : public DeviceRuntime {
 public:
  // The log belongs to the test and is held by reference, because the device itself moves into the
  // decorator. The log must therefore be declared before the decorator and outlive it.
  explicit RecordingDevice(std::vector<std::string>& log) : log_(log) {}

  std::string Name() const override { return "recording"; }
  // A limit of its own for each kernel.
  int MaxThreadsPerBlock(KernelId kernel) const override { return 96 + static_cast<int>(kernel); }
  // Like the name and the thread limits, 7 only has to be recognisable when it comes back through
  // the decorator.
  int Multiprocessors() const override { return 7; }
  void SetDevice(int device) override { log_.push_back("SetDevice " + std::to_string(device)); }
  // Hands out the same eight-byte member on every call and never null, so later log entries can
  // tell this address ("memory") from any other pointer without printing addresses that change
  // from run to run.
  void* Malloc(std::size_t bytes) override {
    log_.push_back("Malloc " + std::to_string(bytes));
    return memory_;
  }
  // The entry is written before the check, so a rejected release still shows in the log as having
  // reached the device. Null is accepted and logged as "null".
  void Free(void* p) override {
    log_.push_back(std::string("Free ") + (p == memory_ ? "memory" : p ? "other" : "null"));
    if (p != nullptr && p != memory_) throw DeviceError("Free", "not a live allocation");
  }
  // Logs the first source byte as a character, which proves that the source pointer arrived
  // intact. The source must therefore have at least one readable byte; the destination is never
  // written.
  void CopyToDevice(void* dst, const void* src, std::size_t bytes) override {
    log_.push_back("CopyToDevice " + std::string(dst == memory_ ? "memory" : "other") + " " +
                   *static_cast<const char*>(src) + " " + std::to_string(bytes));
  }
  void CopyToHost(void* dst, const void* src, std::size_t bytes) override {
    log_.push_back("CopyToHost " + std::string(src == memory_ ? "memory" : "other") + " " + std::to_string(bytes));
    *static_cast<char*>(dst) = 'h';
  }
  // Reads the first argument as a character, so args must hold at least one pointer to a readable
  // byte. Only the x extents of grid and block are logged.
  void Launch(KernelId kernel, Dim3 grid, Dim3 block, void** args, std::size_t sharedBytes) override {
    log_.push_back(std::string("Launch ") + KernelName(kernel) + " " + std::to_string(grid.x) + "x" +
                   std::to_string(block.x) + " " + *static_cast<const char*>(args[0]) + " " +
                   std::to_string(sharedBytes));
  }
  void Synchronize() override { log_.push_back("Synchronize"); }

 private:
  std::vector<std::string>& log_;
  char memory_[8] = {};
};

// One call of each kind through the device; a raised error is written to the
// log as "error <what>" in the place of the call.
void OneOfEach(DeviceRuntime& device, std::vector<std::string>& log) {
  // Only DeviceError is caught; an exception of another type leaves the round and fails the test.
  // Catching per call lets the rest of the round run after a failure.
  const auto attempt = [&](const std::function<void()>& call) {
    try {
      call();
    } catch (const DeviceError& e) {
      log.push_back(std::string("error ") + e.what());
    }
  };
  void* p = nullptr;
  // When Malloc throws, the assignment does not happen and p stays null for the calls below.
  attempt([&] { p = device.Malloc(8); });
  char c = 'd';
  // This copy has to come before the copy to the host, which overwrites c with 'h'; the log would
  // otherwise show h in place of d.
  attempt([&] { device.CopyToDevice(p, &c, 1); });
  attempt([&] { device.CopyToHost(&c, p, 1); });
  char arg = 'a';
  void* args[] = {&arg};
  attempt([&] { device.Launch(KernelId::cuda_fitness, Dim3{3}, Dim3{32}, args, 0); });
  attempt([&] { device.Free(p); });
  attempt([&] { device.Synchronize(); });
}

// The faulty call raises the runtime's error instead of reaching the device,
// except a release, which still reaches it; every other call goes through.
TEST(FaultInjectingDevice, TheFaultyCallIsNotForwardedButAFailedReleaseIs) {
  // The log of a round without a failure. The extents 3 and 32, the argument 'a' and the shared
  // size 0 of OneOfEach appear here as "3x32 a 0".
  const std::vector<std::string> clean = {"Malloc 8", "CopyToDevice memory d 1", "CopyToHost memory 1",
                                          "Launch cuda_fitness 3x32 a 0", "Free memory", "Synchronize"};
  struct Case {
    Call call;
    std::size_t at;  // index in `clean`
    std::string error;
    bool forwarded;
  };
  // An allocation fails as out of memory, the other kinds as an unspecified launch failure, and a
  // launch also names its kernel.
  const Case cases[] = {
      {Call::Malloc, 0, "Malloc: out of memory", false},
      {Call::CopyToDevice, 1, "CopyToDevice: unspecified launch failure", false},
      {Call::CopyToHost, 2, "CopyToHost: unspecified launch failure", false},
      {Call::Launch, 3, "Launch cuda_fitness: unspecified launch failure", false},
      {Call::Free, 4, "Free: unspecified launch failure", true},
      {Call::Synchronize, 5, "Synchronize: unspecified launch failure", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> log;
    // Each round makes one call per kind, so a fault at call 2 falls in the second round whichever
    // kind it is.
    FaultInjectingDevice device(std::make_unique<RecordingDevice>(log), FaultInjectingDevice::Fault{c.call, 2});
    OneOfEach(device, log);
    EXPECT_EQ(log, clean) << "the first call of each kind goes through";
    log.clear();
    OneOfEach(device, log);
    std::vector<std::string> expected = clean;
    const std::string error = "error " + c.error + " (injected into call 2)";
    if (c.call == Call::Malloc) {
      // The copies and the release then see the null the failed allocation left.
      expected = {error, "CopyToDevice other d 1", "CopyToHost other 1", "Launch cuda_fitness 3x32 a 0",
                  "Free null", "Synchronize"};
    } else if (c.forwarded) {
      // A failed release leaves its own entry and then the error. With at = 4, "Free memory" stays
      // at index 4, the error goes in at 5 and "Synchronize" moves to 6.
      expected.insert(expected.begin() + c.at + 1, error);
    } else {
      // A call that was not forwarded has no entry of its own, so the error takes its place and
      // the list keeps its length.
      expected[c.at] = error;
    }
    EXPECT_EQ(log, expected);
    log.clear();
    OneOfEach(device, log);
    EXPECT_EQ(log, clean) << "only the n-th call fails";
  }
}

// Queries and SetDevice belong to no counted kind. The fault is armed for the first Malloc, which
// never comes, so nothing here may raise and every counter must still be zero.
TEST(FaultInjectingDevice, ForwardsWhatItDoesNotCountUnchanged) {
  std::vector<std::string> log;
  FaultInjectingDevice device(std::make_unique<RecordingDevice>(log), FaultInjectingDevice::Fault{Call::Malloc, 1});
  EXPECT_EQ(device.Name(), "recording");
  EXPECT_EQ(device.MaxThreadsPerBlock(KernelId::ReprodukceKernel), 96);
  EXPECT_EQ(device.MaxThreadsPerBlock(KernelId::ReprodukceLanesKernel),
            96 + static_cast<int>(KernelId::ReprodukceLanesKernel));
  EXPECT_EQ(device.Multiprocessors(), 7);
  device.SetDevice(3);
  EXPECT_EQ(log, std::vector<std::string>({"SetDevice 3"}));
  // Walks the enumerators by value, so a kind added below kCallKinds is checked without a change
  // here.
  for (int kind = 0; kind < static_cast<int>(FaultInjectingDevice::kCallKinds); ++kind)
    EXPECT_EQ(device.Calls(static_cast<Call>(kind)), 0u) << kind;
}

// A call the device itself rejects still counts, and the device's own error
// is the one raised, also when that call was the faulty one.
TEST(FaultInjectingDevice, TheDevicesOwnErrorsCountAndComeFirst) {
  std::vector<std::string> log;
  FaultInjectingDevice device(std::make_unique<RecordingDevice>(log), FaultInjectingDevice::Fault{Call::Free, 2});
  char other = 0;
  EXPECT_THROW(device.Free(&other), DeviceError);
  try {
    // This is release number 2, the faulty one. The recording device rejects the pointer first, so
    // the text must be its own and carry no "injected" suffix.
    device.Free(&other);
    ADD_FAILURE() << "no DeviceError";
  } catch (const DeviceError& e) {
    EXPECT_EQ(std::string(e.what()), "Free: not a live allocation");
  }
  EXPECT_EQ(device.Calls(Call::Free), 2u);
  EXPECT_NO_THROW(device.Free(nullptr)) << "the fault was spent on the second release";
  // Three entries for three releases: both rejected ones reached the device.
  EXPECT_EQ(log, (std::vector<std::string>{"Free other", "Free other", "Free null"}));
}

// Counting runs from the device's creation; a new fault replaces the last.
TEST(FaultInjectingDevice, ANewFaultReplacesTheLastAndCountingGoesOn) {
  std::vector<std::string> log;
  FaultInjectingDevice device(std::make_unique<RecordingDevice>(log), FaultInjectingDevice::Fault{Call::Malloc, 3});
  device.Malloc(1);
  // The position counts from creation, not from this call. One allocation has been made, so 2
  // means the very next one.
  device.InjectFault({Call::Malloc, 2});
  EXPECT_THROW(device.Malloc(1), DeviceError) << "the second allocation since creation";
  EXPECT_NO_THROW(device.Malloc(1)) << "the replaced fault at 3 is gone";
  EXPECT_EQ(device.Calls(Call::Malloc), 3u);
  // Three allocations were counted but only two logged, because the failed one was counted without
  // being forwarded.
  EXPECT_EQ(log, (std::vector<std::string>{"Malloc 1", "Malloc 1"}));
}

// Over the simulated device, which checks every address and reports what
// stays allocated.

// Each kind of call fails exactly at its own n-th call, whatever the other
// kinds did, and works again after it; a failed release still releases.
TEST(FaultInjectingDeviceOverTheSimulatedDevice, TheNthCallOfItsKindFailsWithTheRuntimesError) {
  struct Case {
    Call call;
    const char* operation;
    const char* message;
  };
  const Case cases[] = {
      {Call::Malloc, "Malloc", "out of memory"},
      {Call::CopyToDevice, "CopyToDevice", "unspecified launch failure"},
      {Call::CopyToHost, "CopyToHost", "unspecified launch failure"},
      {Call::Launch, "Launch cuda_fitness", "unspecified launch failure"},
      {Call::Free, "Free", "unspecified launch failure"},
      {Call::Synchronize, "Synchronize", "unspecified launch failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    auto simulated = std::make_unique<SimulatedDevice>(1);
    // Taken before the move, which hands over ownership but leaves the object at its address. The
    // reference is valid as long as the decorator lives.
    const SimulatedDevice& inner = *simulated;
    FaultInjectingDevice device(std::move(simulated));
    void* const spare = device.Malloc(8);  // where the copies go when the round's allocation failed
    // The spare allocation already counts as a Malloc. For Malloc nth is 1 + 2 = 3 (spare, round
    // 1, round 2), for the other kinds 0 + 2 = 2, so the fault falls in round 2 either way.
    const std::size_t nth = device.Calls(c.call) + 2;  // counted from the device's creation
    device.InjectFault({c.call, nth});
    // One call of every kind per round; only the second round's c.call fails.
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(round);
      std::vector<std::string> failures;
      const auto attempt = [&](const std::function<void()>& call) {
        try {
          call();
        } catch (const DeviceError& e) {
          failures.push_back(e.what());
        }
      };
      void* p = nullptr;
      double value = round;
      attempt([&] { p = device.Malloc(8); });
      // The simulated device checks addresses, so copying through a null p would add a second
      // failure to the round. The spare keeps the failed allocation the only one.
      void* const target = p ? p : spare;
      attempt([&] { device.CopyToDevice(target, &value, 8); });
      attempt([&] { device.CopyToHost(&value, target, 8); });
      attempt([&] { Launch(device, kCudaFitness, Dim3{1}, Dim3{1}, nullptr, nullptr, nullptr); });
      attempt([&] { device.Free(p); });
      attempt([&] { device.Synchronize(); });
      const std::vector<std::string> expected =
          round == 2 ? std::vector<std::string>{std::string(c.operation) + ": " + c.message +
                                                " (injected into call " + std::to_string(nth) + ")"}
                     : std::vector<std::string>{};
      // The whole list is compared, so a failure of any other call in the round, or a second one
      // of the same kind, is noticed too.
      EXPECT_EQ(failures, expected);
    }
    // In the Free case this is the fourth release, well past the fault at 2, so it goes through
    // and any leak reported below comes from the rounds.
    device.Free(spare);
    EXPECT_EQ(inner.LeakReport(), "") << "a failed release kept its memory";
  }
}

// A release of null counts like any other, hence 2 for Free, and a kind that was not called stays
// at 0.
TEST(FaultInjectingDeviceOverTheSimulatedDevice, CountsEveryCallOfEachKind) {
  FaultInjectingDevice device(std::make_unique<SimulatedDevice>(1));
  void* p = device.Malloc(8);
  double value = 0;
  for (int i = 0; i < 3; ++i) device.CopyToDevice(p, &value, 8);
  device.CopyToHost(&value, p, 8);
  device.Free(p);
  device.Free(nullptr);
  device.Synchronize();
  device.Synchronize();
  const std::pair<Call, std::size_t> expected[] = {{Call::Malloc, 1}, {Call::CopyToDevice, 3}, {Call::CopyToHost, 1},
                                                   {Call::Launch, 0}, {Call::Free, 2},         {Call::Synchronize, 2}};
  for (const auto& [call, count] : expected) EXPECT_EQ(device.Calls(call), count) << static_cast<int>(call);
}

TEST(FaultInjectingDevice, ParsesTheFaultOfTheEnvironmentVariable) {
  // The kind is written in lower case with hyphens, then a colon and a decimal position from 1.
  // The position 999999999999 does not fit in 32 bits and must survive unshortened.
  const std::pair<const char*, FaultInjectingDevice::Fault> accepted[] = {
      {"malloc:1", {Call::Malloc, 1}},
      {"copy-to-device:12", {Call::CopyToDevice, 12}},
      {"copy-to-host:3", {Call::CopyToHost, 3}},
      {"launch:40", {Call::Launch, 40}},
      {"free:999999999999", {Call::Free, 999999999999}},
      {"synchronize:2", {Call::Synchronize, 2}},
  };
  for (const auto& [text, fault] : accepted) {
    SCOPED_TRACE(text);
    const FaultInjectingDevice::Fault parsed = FaultInjectingDevice::ParseFault(text);
    EXPECT_EQ(parsed.call, fault.call);
    EXPECT_EQ(parsed.nth, fault.nth);
  }
  // Rejected are an absent colon or number, zero, a leading zero, a sign, trailing characters, a
  // wrong case, an unknown kind, a second colon, and a number above the 64-bit range, which ends
  // near 1.8e19.
  for (const char* text : {"", "malloc", "malloc:", "malloc:0", "malloc:01", "malloc:-1", "malloc:1x",
                           "Malloc:1", "copy:1", "free:1:2", "launch:99999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(FaultInjectingDevice::ParseFault(text), std::invalid_argument);
  }
}

}  // namespace
