/*
 * Wraps the writes to standard output so that a failure becomes an OutputError, which OutputFailed
 * turns into a signal or an exit status. Since stdio buffers, a full disk may show up only in
 * Flush or CloseOutput, not in the Print that caused it.
 */
#include "app/Output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/StopSignals.h"

OutputError::OutputError(int error)
    : std::runtime_error(std::string("cannot write the report: ") + std::strerror(error)), error_(error) {}

namespace {

void Check(bool ok) {
  // errno is read here, so nothing that could change it may come between the failed call and this
  // check.
  if (!ok) throw OutputError(errno);
}

}  // namespace

void Print(const std::string& text) { Check(std::fputs(text.c_str(), stdout) != EOF); }

void Flush() { Check(std::fflush(stdout) == 0); }

void CloseOutput() {
  Flush();
  Check(std::fclose(stdout) == 0);
}

std::string Printable(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, are not taken for control characters
    // and pass unchanged.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) {
      shown += c;
      continue;
    }
    char escape[5];
    if (c == '\n') std::snprintf(escape, sizeof escape, "\\n");
    else if (c == '\t') std::snprintf(escape, sizeof escape, "\\t");
    else if (c == '\r') std::snprintf(escape, sizeof escape, "\\r");
    else std::snprintf(escape, sizeof escape, "\\x%02X", u);
    shown += escape;
  }
  return shown;
}

int OutputFailed(const OutputError& e) {
  // SIGPIPE can arrive as EPIPE where the parent left the signal ignored.
  if (e.error() == EPIPE) EndBySignal(SIGPIPE);
  std::fprintf(stderr, "calibench: %s\n", e.what());
  return 1;
}
