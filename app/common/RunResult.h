// The values of one timed run: its settings, what the run loop shows a caller
// at each spread computation, and what the run leaves.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "optimizer/Diferencialni.h"

struct RunSettings {
  float F = 0.5f;
  float CR = 0.99f;
  int generationCap = 4000;
  // The run goes on only while the spread is strictly greater.
  double spreadThreshold = 0.01;
  // The spread is computed after every spreadPeriod-th generation.
  int spreadPeriod = 10;
  // Every run goes on to the cap; the spread is still computed every period,
  // so that the timed work is that of a run which the threshold did not stop.
  bool fixedGenerations = false;
};

// Looks at a run after each spread computation: the generations performed, the
// spread and the clock reading just taken. Returns whether it did work of its
// own (a best-row query, output), which the loop then leaves out of the timed
// interval by stopping the clock at that reading until the call returns;
// otherwise that reading is all it adds to the interval.
using SpreadCheck = std::function<bool(Diferencialni&, int generations, double spread,
                                       std::chrono::steady_clock::time_point now)>;

// Why a run stopped: the spread fell to the threshold, the generation cap was
// reached, or the spread was not a number; a multi-start run: a start reached
// the smallest target, or repeated the lowest earlier start (MultiStart.h).
enum class StopReason { Spread, Cap, NotANumber, Target, Repeated };

// "spread", "cap", "not-a-number", "target" or "repeated".
const char* StopReasonName(StopReason reason);

// The state of a run at one spread computation.
struct Sample {
  int generations;  // performed
  long long evaluations;  // the prepared population's and one per individual and generation
  // The timed interval up to the clock reading taken right after the spread computation.
  std::chrono::nanoseconds elapsed;
  double score;  // the best row's score (RunVariant::score)
};

struct RunResult {
  // Elapsed time in whole milliseconds of a one-millisecond clock, as reported.
  double milliseconds;
  // The same interval at the clock's full resolution.
  std::chrono::nanoseconds elapsed;
  // Generations performed plus one, whichever test stopped the loop.
  int counter;
  StopReason stop = StopReason::Cap;
  // When the variant is sampled, in order, the spread computations at which
  // the best row's score fell below every earlier one's (the first always): only
  // they can be a run's first hit of a target, and a converged run adds none.
  // Else empty.
  std::vector<Sample> samples = {};
};
