/*
 * Keeps one status line that is redrawn in place while runs go on. Check hands the run loop a
 * callback bound to this object, which must outlive it; when disabled it hands over an empty one,
 * which the loop skips. Draw's result tells the loop whether to take the pause out of the run's
 * time.
 */
#include "app/Progress.h"

namespace {

constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRefresh = std::chrono::milliseconds(100);

}  // namespace

Progress::Progress(bool enabled, std::FILE* stream, Clock::time_point start)
    : enabled_(enabled), stream_(stream), start_(start), drawn_(start - kRefresh) {}

SpreadCheck Progress::Check(std::string optimizer) {
  if (!enabled_) return {};
  return [this, optimizer](Diferencialni& o, int generations, double spread, Clock::time_point now) {
    return Draw(o, optimizer, generations, spread, now);
  };
}

bool Progress::Draw(Diferencialni& optimizer, const std::string& name, int generations, double spread,
                    Clock::time_point now) {
  // With checks at 0.95, 1.02, 1.08 and 1.13 s, only those at 1.02 and 1.13 draw.
  if (now - start_ < kQuietStart || now - drawn_ < kRefresh) return false;
  drawn_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // "\r" back to the line's start, "\033[K" erases what a longer line left.
  std::fprintf(stream_, "\r%s  %s  generation %d  best %.6g  spread %.4g  elapsed %.1f s\033[K", label_.c_str(),
               name.c_str(), generations, optimizer.ElitaFitness(), spread, elapsed);
  std::fflush(stream_);
  shown_ = true;
  return true;
}

void Progress::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
  shown_ = false;
}
