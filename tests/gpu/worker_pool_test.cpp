/*
 * Runs real thread pools and checks how a range of indices is shared out, how idle workers go to
 * sleep and wake, and how the worker count is chosen and refused. Served is the common instrument:
 * its static functions are the callbacks handed to the pool, find their object through the
 * argument array, and note per index a hit and the serving thread. The tests read those notes
 * after Run has returned. Failure to start a thread is provoked in a forked child, so its process
 * limit and change of user do not reach the test process.
 */
#include "gpu/WorkerPool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct Served {
  // Atomic so that an index served twice by different workers gives a count of 2 instead of a data
  // race. Atomics cannot be moved, so the length is fixed in the constructor.
  std::vector<std::atomic<unsigned>> hits;
  std::vector<std::thread::id> by;

  explicit Served(unsigned threads) : hits(threads), by(threads) {}

  static void Record(unsigned t, void** args) {
    // The array holds the address of a pointer variable, not the pointer itself, hence the double
    // indirection. Any callback that forwards to this function must keep the Served pointer at
    // index 0.
    Served& served = **static_cast<Served**>(args[0]);
    // Relaxed order suffices for counting; the test's later reads depend on Run returning after
    // all the work is done.
    served.hits[t].fetch_add(1, std::memory_order_relaxed);
    served.by[t] = std::this_thread::get_id();
  }
  static void Records(unsigned begin, unsigned end, void** args) {
    for (unsigned t = begin; t < end; ++t) Record(t, args);
  }

  // The pointer and the argument array live on this stack frame, so the pool must be finished with
  // them when its Run returns.
  void Run(WorkerPool& pool, unsigned minShare = 1) {
    Served* self = this;
    void* args[] = {&self};
    pool.Run(static_cast<unsigned>(hits.size()), &Records, args, minShare);
  }

  // Counts distinct thread ids, which gives 0 for an empty range. An index nobody served would add
  // the default id, so the tests check the hits first.
  std::size_t Workers() const { return std::set<std::thread::id>(by.begin(), by.end()).size(); }
};

// Waits until every worker of the pool but the caller's has gone to sleep.
::testing::AssertionResult AllAsleep(const WorkerPool& pool) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The calling thread serves as one of the workers and never sleeps in the pool, hence the minus
  // one.
  while (pool.Sleeping() != pool.Workers() - 1) {
    if (std::chrono::steady_clock::now() > deadline)
      return ::testing::AssertionFailure() << pool.Sleeping() << " of " << pool.Workers() - 1 << " asleep";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ::testing::AssertionSuccess();
}

// Processor time summed over all threads of the process, so spinning workers show up even while
// the calling thread sleeps.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

TEST(WorkerPool, ServesEveryIndexExactlyOnceOnAtMostThatManyWorkers) {
  for (unsigned workers : {1u, 3u, 7u}) {
    WorkerPool pool(workers);
    // Covers an empty range, sizes around the worker count, and a large size that none of the
    // tested pools of several workers divides evenly by 1000.
    for (unsigned threads : {0u, 1u, workers - 1, workers, workers + 1, 80u, 1024u, 1000u * 1000u + 3u}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, " << threads << " threads");
      Served served(threads);
      served.Run(pool);
      for (unsigned t = 0; t < threads; ++t) ASSERT_EQ(served.hits[t].load(), 1u) << "index " << t;
      EXPECT_LE(served.Workers(), std::min(workers, threads));
    }
  }
}

TEST(WorkerPool, AMinimumShareLimitsTheWorkersOfARun) {
  struct Case {
    unsigned threads, minShare, most;
  };
  // The most workers allowed is threads / minShare rounded down, but at least 1: 79 / 10 gives 7
  // and 9 / 10 gives 1. 80 / 10 gives 8, which the pool's size then caps at 7. A share of 0
  // behaves like 1.
  const Case cases[] = {{80, 10, 8}, {79, 10, 7}, {9, 10, 1}, {1000, 10, 7}, {80, 1, 7}, {80, 0, 7}};
  WorkerPool pool(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, share " << c.minShare);
    for (int run = 0; run < 3; ++run) {  // after a smaller run too: sleeping workers are woken when needed
      Served served(c.threads);
      served.Run(pool, c.minShare);
      for (unsigned t = 0; t < c.threads; ++t) ASSERT_EQ(served.hits[t].load(), 1u) << "index " << t;
      EXPECT_LE(served.Workers(), std::min(c.most, 7u));
    }
  }
}

// Waits (for ten seconds at most, so that a fault fails instead of hanging)
// until `done` holds.
template <class Done>
void AwaitUpTo10s(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

TEST(WorkerPool, TheOthersTakeTheRestOfASlowSliceFromItsBack) {
  // Four slices of 64 indices, four chunks each; every index of slice 1 takes 2 ms.
  struct Slow {
    static void Records(unsigned begin, unsigned end, void** args) {
      for (unsigned t = begin; t < end; ++t) {
        // Picks indices 64 to 127. Served by one worker alone they would take 64 * 2 = 128 ms,
        // long enough for the other three to finish their slices and help.
        if (t / 64 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Served::Record(t, args);
      }
    }
  };
  WorkerPool pool(4);
  Served served(256);
  Served* self = &served;
  void* args[] = {&self};
  pool.Run(256, &Slow::Records, args);
  for (unsigned t = 0; t < 256; ++t) ASSERT_EQ(served.hits[t].load(), 1u) << "index " << t;
  const std::set<std::thread::id> helpers(served.by.begin() + 64, served.by.begin() + 128);
  EXPECT_GE(helpers.size(), 2u) << "nobody helped with the slow slice";
}

TEST(WorkerPool, AnIdlePoolBlocksInsteadOfSpinning) {
  WorkerPool pool(7);
  Served served(700);
  served.Run(pool);
  // Waits first, so that any work the idle workers do before they fall asleep is not measured.
  ASSERT_TRUE(AllAsleep(pool));
  const double before = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Six spinning workers would take some 600 ms of processor time.
  EXPECT_LT(ProcessCpuSeconds() - before, 0.05);
}

TEST(WorkerPool, BackToBackRunsAndRunsAfterIdleWorkersFellAsleep) {
  WorkerPool pool(7);
  for (int run = 0; run < 2000; ++run) {
    if (run % 500 == 0) {
      ASSERT_TRUE(AllAsleep(pool)) << "run " << run;
    }
    // Cycles through 1 to 20 indices, so runs with fewer indices than workers alternate with runs
    // that need them all.
    const unsigned threads = 1 + run % 20;
    Served served(threads);
    served.Run(pool);
    for (unsigned t = 0; t < threads; ++t) ASSERT_EQ(served.hits[t].load(), 1u) << "run " << run << " index " << t;
  }
}

TEST(UsableProcessors, TheMaskCappedByAQuotaRoundedUp) {
  struct Case {
    unsigned inMask;
    const char* quota;
    unsigned expected;
  };
  // A quota line is quota and period: 150000 / 100000 = 1.5 rounds up to 2, and 0.5 to 1. A quota
  // of 8 processors cannot exceed a mask of 2. Unlimited, unreadable or zero values leave the mask
  // as it is, and an empty mask still yields 1.
  const Case cases[] = {
      {15, "", 15},                   {15, "max 100000\n", 15},     {15, "200000 100000\n", 2},
      {15, "150000 100000", 2},       {15, "50000 100000", 1},        {2, "800000 100000", 2},
      {15, "-1\n 100000\n", 15},      {15, "garbage", 15},            {15, "0 100000", 15},
      {0, "", 1},                     {15, "100000 0", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inMask << " in the mask, quota '" << c.quota << "'");
    EXPECT_EQ(UsableProcessors(c.inMask, c.quota), c.expected);
  }
}

TEST(UsableProcessors, FollowTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // Searches for a permitted processor instead of taking number 0, which the mask may exclude, for
  // instance in a container.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // The result is kept and compared only after the old mask is restored, so a failed comparison
  // does not leave the thread pinned for later tests.
  const unsigned usable = UsableProcessors();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usable, 1u);
  EXPECT_LE(UsableProcessors(), static_cast<unsigned>(CPU_COUNT(&all)));
}

TEST(WorkerPool, ALaunchWakesEverySleepingWorkerItNeeds) {
  // The first index of every slice waits until as many workers as the launch
  // has slices have started: a worker left asleep never comes, and only a
  // launch that woke each one it needs sees them all.
  struct Gathering {
    static void Records(unsigned begin, unsigned end, void** args) {
      Served& served = **static_cast<Served**>(args[0]);
      const unsigned slices = *static_cast<unsigned*>(args[1]);
      auto& started = *static_cast<std::atomic<unsigned>*>(args[2]);
      for (unsigned t = begin; t < end; ++t) {
        Served::Record(t, args);
        // The quotient is 64 here, so indices 0, 64, 128 and so on, one per slice, act as the
        // meeting point.
        if (t % (served.hits.size() / slices) == 0) {
          started.fetch_add(1);
          AwaitUpTo10s([&] { return started.load() >= slices; });
        }
      }
    }
  };
  WorkerPool pool(7);
  for (const unsigned slices : {7u, 3u, 7u}) {
    SCOPED_TRACE(testing::Message() << slices << " slices");
    ASSERT_TRUE(AllAsleep(pool));
    Served served(slices * 64);
    Served* self = &served;
    unsigned needed = slices;
    std::atomic<unsigned> started{0};
    void* args[] = {&self, &needed, &started};
    // A minimum share of 64 limits the run to as many workers as there are slices: 3 * 64 indices
    // allow 3 of the 7.
    pool.Run(slices * 64, &Gathering::Records, args, 64);
    for (unsigned t = 0; t < slices * 64; ++t) ASSERT_EQ(served.hits[t].load(), 1u) << "index " << t;
    // Exactly this many, not at most: a worker waiting at the start of one slice cannot begin
    // another. If one never wakes, the wait times out and the count falls short.
    EXPECT_EQ(served.Workers(), slices);
  }
}

TEST(WorkerPool, RejectsWorkerCountsOutsideItsRange) {
  for (unsigned workers : {0u, 65536u}) {
    SCOPED_TRACE(workers);
    // Braces are needed: with parentheses the statement would declare a variable called workers
    // instead of constructing a pool from the number.
    EXPECT_THROW(WorkerPool{workers}, std::invalid_argument);
  }
}

TEST(WorkerPool, AFailedThreadStartStopsTheStartedWorkersAndPropagates) {
  // Exit codes of the child; a std::terminate shows as SIGABRT instead.
  enum : int { kRaised = 0, kNoLimit = 10, kStarted = 11, kOtherError = 12, kUnnamed = 13 };
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The process limit does not bind root, so a root child becomes an otherwise
    // unused user first; it may start 3 threads besides its own.
    if (getuid() == 0 && setuid(54321) != 0) _exit(kNoLimit);
    const rlimit limit{4, 4};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(kNoLimit);
    try {
      // Asks for 63 threads besides the caller's, far more than the limit allows, so construction
      // fails partway with some workers already running.
      WorkerPool pool(64);
      // The child leaves through _exit on every path, so it never runs the test framework's
      // remaining tests or its exit handlers.
      _exit(kStarted);
    } catch (const std::system_error& e) {
      // Saying what failed: the system's reason alone names nothing.
      _exit(std::string(e.what()).rfind("the simulated device cannot start its worker thread ", 0) == 0 ? kRaised
                                                                                                       : kUnnamed);
    } catch (...) {
      _exit(kOtherError);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Destroying a std::thread that was not joined calls std::terminate, so a constructor that left
  // started workers behind would end the child by a signal.
  ASSERT_FALSE(WIFSIGNALED(status)) << "the child died of signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoLimit) GTEST_SKIP() << "cannot limit the processes of the child";
  if (WEXITSTATUS(status) == kStarted) GTEST_SKIP() << "the process limit did not stop a thread start";
  EXPECT_EQ(WEXITSTATUS(status), kRaised);
}

}  // namespace
