#include "gpu/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Served {
  std::vector<std::atomic<unsigned>> hits;
  std::vector<std::thread::id> by;

  explicit Served(unsigned threads) : hits(threads), by(threads) {}

  static void Record(unsigned t, void** args) {
    Served& served = **static_cast<Served**>(args[0]);
    served.hits[t].fetch_add(1, std::memory_order_relaxed);
    served.by[t] = std::this_thread::get_id();
  }

  void Run(WorkerPool& pool) {
    Served* self = this;
    void* args[] = {&self};
    pool.Run(static_cast<unsigned>(hits.size()), &Record, args);
  }
};

TEST(WorkerPool, ServesEveryIndexExactlyOnceOnAtMostThatManyWorkers) {
  for (unsigned workers : {1u, 3u, 7u}) {
    WorkerPool pool(workers);
    for (unsigned threads : {0u, 1u, workers - 1, workers, workers + 1, 80u, 1024u, 1000u * 1000u + 3u}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, " << threads << " threads");
      Served served(threads);
      served.Run(pool);
      for (unsigned t = 0; t < threads; ++t) ASSERT_EQ(served.hits[t].load(), 1u) << "index " << t;
      const std::set<std::thread::id> distinct(served.by.begin(), served.by.end());
      EXPECT_LE(distinct.size(), std::min(workers, threads));
    }
  }
}

TEST(WorkerPool, BackToBackRunsAndRunsAfterIdleWorkersFellAsleep) {
  WorkerPool pool(7);
  for (int run = 0; run < 2000; ++run) {
    if (run % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // past the spin
    const unsigned threads = 1 + run % 20;
    Served served(threads);
    served.Run(pool);
    for (unsigned t = 0; t < threads; ++t) ASSERT_EQ(served.hits[t].load(), 1u) << "run " << run << " index " << t;
  }
}

TEST(WorkerPool, RejectsWorkerCountsOutsideItsRange) {
  for (unsigned workers : {0u, 65536u}) {
    SCOPED_TRACE(workers);
    EXPECT_THROW(WorkerPool{workers}, std::invalid_argument);
  }
}

}  // namespace
