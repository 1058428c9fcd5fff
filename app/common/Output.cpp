#include "app/common/Output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/common/StopSignals.h"

OutputError::OutputError(int error)
    : std::runtime_error(std::string("cannot write the report: ") + std::strerror(error)), error_(error) {}

namespace {

void Check(bool ok) {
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

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::string WriteClash(const std::string& path, const char* what, const std::string& input,
                       const char* inputName) {
  struct stat out {};
  if (fstat(STDOUT_FILENO, &out) != 0)
    return std::string("standard output is closed, so ") + what +
           " would take its place and the report would go into it";
  struct stat target {};
  if (stat(path.c_str(), &target) != 0) return {};  // a new file is neither
  struct stat null {};
  // Both thrown away: nothing is lost.
  if (stat("/dev/null", &null) == 0 && SameFile(target, null)) return {};
  if (SameFile(target, out)) return "the same file as standard output, where the report goes";
  struct stat other {};
  if (!input.empty() && stat(input.c_str(), &other) == 0 && SameFile(target, other))
    return std::string("the same file as ") + inputName + ", which writing " + what + " would overwrite";
  return {};
}
