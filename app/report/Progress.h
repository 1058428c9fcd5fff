// The live status line on standard error: what is running, its generation,
// best value and spread, and the time since the work began. Drawn only on a
// terminal, only once the work has taken a while (a second by default), at most
// ten times a second, from the run loop's spread checks, and cut to the
// terminal's width as it is at each drawing, so that it never wraps.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "app/common/Options.h"
#include "app/common/RunResult.h"

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // Nothing is ever written unless `enabled` (the stream is a terminal), and
  // nothing before `quietStart` has passed since `start`.
  Progress(bool enabled, std::FILE* stream, Clock::time_point start = Clock::now(),
           Clock::duration quietStart = kStatusDelay);
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // What the following runs are, such as "repetition 3 of 10".
  void Label(std::string label) { label_ = std::move(label); }
  // The spread check for a run of the named optimizer. It reads the best value
  // (a query, on a device) only when it draws.
  SpreadCheck Check(std::string optimizer);
  // Removes the status line; call before writing a report line to the same terminal.
  void Clear();

 private:
  bool Draw(Diferencialni& optimizer, const std::string& name, int generations, double spread,
            Clock::time_point now);

  const bool enabled_;
  std::FILE* const stream_;
  const Clock::time_point start_;
  const Clock::duration quietStart_;
  Clock::time_point drawn_;
  bool shown_ = false;
  std::string label_;
};
