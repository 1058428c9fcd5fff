// SIGINT, SIGTERM and SIGHUP ask the program to stop after the run in
// progress, so that the report keeps every finished run and holds nothing half
// written; the first says so on standard error. A second signal ends the
// program at once (the handler resets itself). A write or open blocked on an
// output ends at the first signal (EINTR), and the program with it. A signal
// that the parent left ignored stays ignored.
#pragma once

void CatchStopSignals();
// The signal that asked the program to stop, or 0.
int StopRequested();
// Ends the process as the signal would have, so that the parent sees the
// conventional status 128 + signal.
[[noreturn]] void EndBySignal(int signal);
