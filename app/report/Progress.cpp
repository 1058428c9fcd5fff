#include "app/report/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr auto kRefresh = std::chrono::milliseconds(100);

// The columns of the terminal on `stream` now; the common 80 where it does
// not say or says 0 (under script, after stty cols 0), so that an unknown
// width never fills the screen.
unsigned Columns(std::FILE* stream) {
  winsize size{};
  return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

}  // namespace

Progress::Progress(bool enabled, std::FILE* stream, Clock::time_point start, Clock::duration quietStart)
    : enabled_(enabled), stream_(stream), start_(start), quietStart_(quietStart), drawn_(start - kRefresh) {}

SpreadCheck Progress::Check(std::string optimizer) {
  if (!enabled_) return {};
  return [this, optimizer](Diferencialni& o, int generations, double spread, Clock::time_point now) {
    return Draw(o, optimizer, generations, spread, now);
  };
}

bool Progress::Draw(Diferencialni& optimizer, const std::string& name, int generations, double spread,
                    Clock::time_point now) {
  if (now - start_ < quietStart_ || now - drawn_ < kRefresh) return false;
  drawn_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // Longer than any terminal line; snprintf cuts a longer text short.
  char text[512];
  std::snprintf(text, sizeof text, "%s  %s  generation %d  best %.6g  spread %.4g  elapsed %.1f s", label_.c_str(),
                name.c_str(), generations, optimizer.ElitaFitness(), spread, elapsed);
  // One column short of the width: a character in the last column makes some
  // terminals wrap, which leaves the line on a row that "\r" no longer reaches.
  // The text is ASCII, a byte a column.
  if (const unsigned columns = Columns(stream_); columns <= sizeof text) text[columns - 1] = '\0';
  // "\r" back to the line's start, "\033[K" erases what a longer line left.
  std::fprintf(stream_, "\r%s\033[K", text);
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
