#include "app/common/StopSignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <cstdlib>

namespace {

// Lock-free, so that the handler may store to it; any thread may receive the
// signal (the simulated device runs a pool of workers).
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

// What the first signal says on standard error, from the handler (write is
// safe there); on a terminal it first clears the status line's row.
constexpr char kFinishing[] = "calibench: finishing the run in progress; a second signal ends the program at once\n";
constexpr char kClearRow[] = "\r\033[K";
bool terminal = false;

void Request(int signal) {
  requested.store(signal);
  // A failed write of the notice changes nothing.
  if (terminal) (void)!write(STDERR_FILENO, kClearRow, sizeof kClearRow - 1);
  (void)!write(STDERR_FILENO, kFinishing, sizeof kFinishing - 1);
}

}  // namespace

void CatchStopSignals() {
  terminal = isatty(STDERR_FILENO);
  struct sigaction action {};
  action.sa_handler = Request;
  // No SA_RESTART: an open or write blocked on an output that nobody reads
  // returns EINTR, so that one signal stops the program there too.
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction inherited {};
    // A signal the parent ignores (a script's background job and its Ctrl-C) stays ignored.
    if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

int StopRequested() { return requested.load(); }

void EndBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  std::_Exit(128 + signal);  // not reached for the signals this program uses
}
