/*
 * Drives TimedRun with optimizers whose spread comes from a script, so that the generation at
 * which a run must stop is known in advance. A run prepares the optimizer, produces generations,
 * asks for the spread once per period, and then synchronises, reads the clock and calls the
 * closing hook. Most timing tests replace the clock by one that moves only when told to, which
 * makes the expected times exact; two use the real clock. The last test runs the real optimizer
 * with the host's own variant.
 */
#include "app/run/RunLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/report/Report.h"
#include "optimizer/HostRandom.h"

namespace {

// Counts generations and answers StandartDeviation from a script (the last
// value repeats).
class Scripted : public Diferencialni {
 public:
  // The script needs at least one value, because the lookup below subtracts one from its size.
  explicit Scripted(std::vector<double> spreads) : Diferencialni(1), spreads(std::move(spreads)) {}
  void Reprodukce() override { ++generations; }
  double StandartDeviation() override {
    // The index stops at the last entry. With {5.0, 0.5, 0.009} the third query and all later ones
    // return 0.009, while queries goes on counting.
    const std::size_t i = std::min(queries++, spreads.size() - 1);
    queries_at.push_back(generations);
    return spreads[i];
  }
  std::vector<double> spreads;
  std::size_t queries = 0;
  // The number of generations done at each spread query, which shows whether the queries come at
  // the right period.
  std::vector<int> queries_at;
  int generations = 0;
};

// A clock that moves only when a test moves it: a generation of Timed takes a
// millisecond of it, whatever the machine's speed.
std::chrono::steady_clock::time_point fakeTime{std::chrono::hours(1)};
// Handed to TimedRun as its clock. The time is shared by all tests and never set back, so they
// compare differences, or a reading with the current value.
std::chrono::steady_clock::time_point FakeNow() { return fakeTime; }
void Spend(std::chrono::milliseconds d) { fakeTime += d; }

class Timed : public Scripted {
 public:
  using Scripted::Scripted;
  void Reprodukce() override {
    Spend(std::chrono::milliseconds(1));
    Scripted::Reprodukce();
  }
};

// The variant keeps a reference to the log, which must therefore outlive it. The first hook writes
// down F and CR as they are when it is called, which shows whether they were set beforehand.
RunVariant Recording(std::vector<std::string>& log) {
  return {[&log](Diferencialni& o) {
            log.push_back("prepare F=" + std::to_string(o.F) + " CR=" + std::to_string(o.CR));
          },
          [&log](Diferencialni&) { log.push_back("after"); }};
}

TEST(RunLoop, StoppingRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> spreads;
    int generations;
    StopReason stop;
  };
  // These cases use the default settings: a cap of 4000, a query every 10 generations and a
  // threshold of 0.01 that itself still stops the run.
  const Case cases[] = {
      {"cap", {1.0}, 4000, StopReason::Cap},
      {"threshold at generation 30", {5.0, 0.5, 0.009}, 30, StopReason::Spread},
      {"exactly the threshold stops", {0.01}, 10, StopReason::Spread},
      {"just above the threshold goes on", {0.0100001, 0.0}, 20, StopReason::Spread},
      {"NaN stops", {nan}, 10, StopReason::NotANumber},
      {"NaN after generation 20", {3.0, nan}, 20, StopReason::NotANumber},
      {"zero stops", {0.0}, 10, StopReason::Spread},
      // The spread after the last generation is computed but not tested.
      {"a small spread at the cap is still the cap", std::vector<double>(399, 1.0), 4000, StopReason::Cap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted o(c.spreads);
    std::vector<std::string> log;
    const RunResult r = TimedRun(o, Recording(log));
    EXPECT_EQ(o.generations, c.generations);
    // The counter starts at one, so a run to the cap ends with 4001.
    EXPECT_EQ(r.counter, c.generations + 1);
    EXPECT_EQ(r.stop, c.stop);
    EXPECT_EQ(o.queries, static_cast<std::size_t>(c.generations / 10));
    for (std::size_t q = 0; q < o.queries_at.size(); ++q)
      EXPECT_EQ(o.queries_at[q], static_cast<int>(10 * (q + 1))) << "spread after every tenth";
  }
}

TEST(RunLoop, FixedGenerationsRunToTheCapAndStillComputeTheSpreadEveryPeriod) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  RunSettings s;
  s.fixedGenerations = true;
  s.generationCap = 120;
  // With the default rules these scripts would stop a run at generation 10, 10 and 20. Here none
  // of them may, not even the NaN, and all 120 / 10 = 12 queries still have to take place.
  for (const std::vector<double>& spreads : {std::vector<double>{0.0}, {nan}, {5.0, 0.001}}) {
    SCOPED_TRACE(spreads.size());
    Scripted o(spreads);
    std::vector<std::string> log;
    EXPECT_EQ(TimedRun(o, Recording(log), s).counter, 121);
    EXPECT_EQ(o.generations, 120);
    EXPECT_EQ(o.queries, 12u);
  }
}

TEST(RunLoop, SettingsChangeCapThresholdAndPeriod) {
  RunSettings s;
  s.generationCap = 25;
  s.spreadPeriod = 4;
  s.spreadThreshold = 2.0;
  {
    Scripted o({3.0});
    std::vector<std::string> log;
    EXPECT_EQ(TimedRun(o, Recording(log), s).counter, 26);
    EXPECT_EQ(o.generations, 25);
    // Queries come at generations 4, 8, 12, 16, 20 and 24. The cap of 25 isn't a multiple of 4, so
    // no query follows the last generation.
    EXPECT_EQ(o.queries, 6u);
  }
  {
    // The second query, at generation 8, returns exactly the threshold and stops the run, which
    // makes the counter 9.
    Scripted o({3.0, 2.0});
    std::vector<std::string> log;
    EXPECT_EQ(TimedRun(o, Recording(log), s).counter, 9);
  }
}

TEST(RunLoop, SetsControlParametersBeforePreparingAndQueriesAfterTheEnd) {
  Scripted o({0.0});
  std::vector<std::string> log;
  TimedRun(o, Recording(log));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "prepare F=" + std::to_string(0.5) + " CR=" + std::to_string(double(0.99f)));
  EXPECT_EQ(log[1], "after");
  // The log rounds to six decimals and would hide a small difference, so the exact widened float
  // is checked here too.
  EXPECT_EQ(o.CR, 0.9900000095367432);
}

TEST(RunLoop, PreparationAndTheQueryAfterTheEndLieOutsideTheTimedInterval) {
  Timed o({0.0});
  const auto pause = [](Diferencialni&) { Spend(std::chrono::milliseconds(300)); };
  // The same pause serves as preparation and as closing hook; either one inside the timed interval
  // would add 300 ms to the ten.
  const RunResult r = TimedRun(o, {pause, pause}, {}, FakeNow);
  EXPECT_EQ(o.generations, 10);
  // The ten generations' milliseconds and neither pause.
  EXPECT_EQ(r.elapsed, std::chrono::milliseconds(10));
  EXPECT_EQ(r.milliseconds, 10);
}

// Generations that complete only when synchronised, as on a device.
class Queued : public Scripted {
 public:
  Queued() : Scripted({1.0}) {}
  // Sleeps in real time because this test uses the real clock. The generation noted first tells
  // when the loop asked for it.
  void Synchronize() override {
    synchronized_at.push_back(generations);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::vector<int> synchronized_at;
};

TEST(RunLoop, TheEndReadingWaitsForTheLastGenerations) {
  // A cap that is not a multiple of the period: no spread query waits for
  // the last five generations, the synchronisation before the end reading does.
  Queued o;
  std::vector<std::string> log;
  RunVariant variant = Recording(log);
  // Replaces the closing hook with one that writes the number of synchronisations so far, which
  // proves that the wait comes before the hook.
  variant.afterEnd = [&](Diferencialni&) { log.push_back("after, synchronised " +
                                                         std::to_string(o.synchronized_at.size())); };
  RunSettings settings;
  settings.generationCap = 25;
  const RunResult r = TimedRun(o, variant, settings);
  EXPECT_EQ(o.generations, 25);
  EXPECT_EQ(o.synchronized_at, std::vector<int>({25}));
  EXPECT_GE(r.elapsed, std::chrono::milliseconds(200)) << "the wait lies outside the timed interval";
  EXPECT_EQ(log.back(), "after, synchronised 1");
}

TEST(RunLoop, StopReasonNames) {
  EXPECT_STREQ(StopReasonName(StopReason::Spread), "spread");
  EXPECT_STREQ(StopReasonName(StopReason::Cap), "cap");
  EXPECT_STREQ(StopReasonName(StopReason::NotANumber), "not-a-number");
}

TEST(RunLoop, AtSpreadSeesEveryComputationAndWhatItReportsDoingIsNotTimed) {
  for (const bool didWork : {true, false}) {
    SCOPED_TRACE(didWork);
    Timed o({5.0, 4.0, 3.0, 0.001});
    std::vector<std::pair<int, double>> seen;
    RunVariant v{[](Diferencialni&) {}, {}};
    // The return value says whether the hook did work of its own. If true, the time it took is
    // left out of the run's time; if false, it counts.
    v.atSpread = [&](Diferencialni& opt, int generations, double spread, std::chrono::steady_clock::time_point now) {
      EXPECT_EQ(&opt, &o);
      EXPECT_EQ(generations, o.generations) << "called right after the spread computation";
      // Must be compared before the pause below moves the clock.
      EXPECT_EQ(now, fakeTime) << "the reading just taken";
      seen.emplace_back(generations, spread);
      Spend(std::chrono::milliseconds(100));
      return didWork;
    };
    const RunResult r = TimedRun(o, v, {}, FakeNow);
    const std::vector<std::pair<int, double>> expected = {{10, 5.0}, {20, 4.0}, {30, 3.0}, {40, 0.001}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(r.counter, 41);
    // Forty generations of a millisecond; the four pauses of 100 ms count only
    // when the check did nothing of its own.
    const auto timed = std::chrono::milliseconds(didWork ? 40 : 440);
    EXPECT_EQ(r.elapsed, timed);
    EXPECT_EQ(r.milliseconds, timed.count());
  }
}

TEST(RunLoop, ASampledRunKeepsEverySpreadComputationAndItsBestQueryIsNotTimed) {
  class Best : public Timed {
   public:
    // NP is the population size that the evaluation counts are built on: the first sample, after
    // 10 generations, has 7 * 11 = 77.
    Best() : Timed({5.0, 4.0, 3.0, 0.001}) { NP = 7; }
    double ElitaFitness() override {
      Spend(std::chrono::milliseconds(100));
      // Falls with every generation, 90, 80, 70, 60 at the four queries, so each of them is a new
      // best and is kept.
      return 100.0 - generations;
    }
  };
  for (const bool withAtSpread : {false, true}) {
    SCOPED_TRACE(withAtSpread);
    Best o;
    RunVariant v{[](Diferencialni&) {}, {}};
    v.sampled = true;
    int calls = 0;
    // This hook spends no time, so returning false leaves the expected 40 ms unchanged.
    if (withAtSpread) v.atSpread = [&](Diferencialni&, int, double, std::chrono::steady_clock::time_point) {
      ++calls;
      return false;
    };
    const RunResult r = TimedRun(o, v, {}, FakeNow);
    ASSERT_EQ(r.samples.size(), 4u);
    EXPECT_EQ(calls, withAtSpread ? 4 : 0);
    for (std::size_t k = 0; k < r.samples.size(); ++k) {
      const Sample& s = r.samples[k];
      EXPECT_EQ(s.generations, 10 * static_cast<int>(k + 1));
      EXPECT_EQ(s.evaluations, 7LL * (s.generations + 1)) << "the prepared population and 7 per generation";
      EXPECT_EQ(s.score, 100.0 - s.generations);
      // A millisecond per generation; none of the earlier queries' 100 ms.
      EXPECT_EQ(s.elapsed, std::chrono::milliseconds(s.generations));
    }
    EXPECT_EQ(r.samples.back().evaluations, 7LL * r.counter) << "the last sample is the run's end";
    EXPECT_EQ(r.elapsed, std::chrono::milliseconds(40)) << "the four queries' 400 ms are not timed";
  }
  Scripted plain({0.5, 0.001});
  EXPECT_TRUE(TimedRun(plain, {[](Diferencialni&) {}, {}}).samples.empty()) << "not sampled by default";
}

TEST(RunLoop, TheScoreOfTheBestRowIsWhatASampleKeepsAndItIsNotTimed) {
  // Its own best value falls at every computation; the common score of its
  // best row does not: 5, 6, 4, 4, 2 at generations 10 ... 50.
  class Best : public Timed {
   public:
    // A spread of 9 never reaches the threshold, so the cap of 50 ends the run after five queries.
    Best() : Timed({9.0}) {}
    double ElitaFitness() override { return 100.0 - generations; }
  } o;
  const std::vector<double> scores = {5.0, 6.0, 4.0, 4.0, 2.0};
  RunSettings s;
  s.generationCap = 50;
  RunVariant v{[](Diferencialni&) {}, {}};
  v.sampled = true;
  v.score = [&](Diferencialni& optimizer) {
    Spend(std::chrono::milliseconds(100));
    // Ten generations give index 0. A call at any generation before the tenth or after the
    // fiftieth would make at() throw.
    return scores.at(static_cast<Best&>(optimizer).generations / 10 - 1);
  };
  const RunResult r = TimedRun(o, v, s, FakeNow);
  std::vector<std::pair<int, double>> kept;
  for (const Sample& k : r.samples) {
    kept.emplace_back(k.generations, k.score);
    EXPECT_EQ(k.elapsed, std::chrono::milliseconds(k.generations)) << "none of the scoring's 100 ms";
  }
  // The score 6 is worse than 5, and the second 4 merely equals the best so far, so generations 20
  // and 40 leave no sample.
  EXPECT_EQ(kept, (std::vector<std::pair<int, double>>{{10, 5.0}, {30, 4.0}, {50, 2.0}}));
  EXPECT_EQ(r.elapsed, std::chrono::milliseconds(50));
}

TEST(RunLoop, ASampledRunKeepsOnlyTheComputationsThatLoweredTheBest) {
  // Best values at generations 10 ... 60; only a new lowest value can be a first hit of a target.
  class Best : public Timed {
   public:
    Best() : Timed({9.0}) {}
    double ElitaFitness() override { return bests.at(generations / 10 - 1); }
    // The repeated 5, the higher 4.5 and the NaN are dropped. The NaN must not become the value to
    // beat either, or the 3 after it would compare false and be lost.
    std::vector<double> bests = {5.0, 5.0, 4.0, 4.5, std::nan(""), 3.0};
  } o;
  RunSettings s;
  s.generationCap = 60;
  RunVariant v{[](Diferencialni&) {}, {}};
  v.sampled = true;
  const RunResult r = TimedRun(o, v, s, FakeNow);
  std::vector<std::pair<int, double>> kept;
  for (const Sample& k : r.samples) kept.emplace_back(k.generations, k.score);
  EXPECT_EQ(kept, (std::vector<std::pair<int, double>>{{10, 5.0}, {30, 4.0}, {60, 3.0}}));
}

TEST(RunLoop, ReportFormat) {
  EXPECT_EQ(TicksToMilliseconds(250), 250.0);
  EXPECT_EQ(TextFragment("host", {TicksToMilliseconds(250), {}, 31}), "250.000000 ms 31\n");
  EXPECT_EQ(TextFragment("host", {TicksToMilliseconds(0), {}, 4001}), "0.000000 ms 4001\n");
  // The gpu's fragment ends with a tab instead of a newline.
  EXPECT_EQ(TextFragment("gpu", {TicksToMilliseconds(12), {}, 101}), "12.000000 ms\t 101\t")
      << "the host run's fragment follows on the line";
}

TEST(RunLoop, ElapsedTimeIsWholeMillisecondsAndMatchesTheFineReading) {
  class Slow : public Scripted {
   public:
    Slow() : Scripted({1.0}) {}
    void Reprodukce() override {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
      // Spins instead of sleeping, so a generation takes at least 200 us without the much longer
      // delay a sleep may add. Fifty of them take at least the 10 ms checked below.
      while (std::chrono::steady_clock::now() < until) {
      }
      Scripted::Reprodukce();
    }
  } o;
  std::vector<std::string> log;
  RunSettings s;
  s.generationCap = 50;
  const RunResult r = TimedRun(o, Recording(log), s);
  EXPECT_EQ(r.milliseconds, std::floor(r.milliseconds));
  const double fine = std::chrono::duration<double, std::milli>(r.elapsed).count();
  EXPECT_GE(fine, 10.0);
  // Whole milliseconds can differ from the fine reading by up to one.
  EXPECT_NEAR(r.milliseconds, fine, 1.0);
}

TEST(RunLoop, HostRunOfTheDefaultObjective) {
  // Seeds the host's generator before the optimizer is created, so the run draws from a known
  // sequence.
  hostrandom::Seed(1);
  Diferencialni o(8);
  const RunVariant host = HostVariant();
  const RunResult r = TimedRun(o, host);
  EXPECT_EQ(o.F, 0.5);
  EXPECT_EQ(o.CR, 0.9900000095367432);
  EXPECT_GE(r.counter, 11);
  EXPECT_LE(r.counter, 4001);
  // The run can end only at a spread query or at the cap, and both fall on multiples of ten.
  EXPECT_EQ((r.counter - 1) % 10, 0);
  EXPECT_TRUE(std::regex_match(TextFragment("host", r), std::regex(R"(\d+\.\d{6} ms \d+\n)")));
  // Asks the final population once more: this seeded run has to have converged to the default
  // threshold.
  EXPECT_LE(o.StandartDeviation(), 0.01);
}

}  // namespace
