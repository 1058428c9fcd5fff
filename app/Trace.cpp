#include "app/Trace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/Output.h"

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Why writing the trace to `path` would destroy the report or the input;
// empty when it would not. Checked before the file is opened, which would
// truncate it, or take descriptor 1 when standard output is closed.
std::string Clash(const std::string& path, const std::string& input) {
  struct stat out {};
  if (fstat(STDOUT_FILENO, &out) != 0)
    return "standard output is closed, so the trace would take its place and the report would go into it";
  struct stat target {};
  if (stat(path.c_str(), &target) != 0) return {};  // a new file is neither
  struct stat null {};
  // Both thrown away: nothing is lost.
  if (stat("/dev/null", &null) == 0 && SameFile(target, null)) return {};
  if (SameFile(target, out)) return "the same file as standard output, where the report goes";
  struct stat problem {};
  if (!input.empty() && stat(input.c_str(), &problem) == 0 && SameFile(target, problem))
    return "the same file as the problem file, which writing the trace would overwrite";
  return {};
}

}  // namespace

Trace::Trace(const std::string& path, const std::string& input) : path_(Printable(path)) {
  if (const std::string clash = Clash(path, input); !clash.empty()) {
    error_ = path_ + ": " + clash;
    return;
  }
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) {
    error_ = path_ + ": cannot write: " + std::strerror(errno);
    return;
  }
  std::fputs("repetition,optimizer,generation,best_objective,spread\n", file_);
}

Trace::~Trace() {
  if (file_) std::fclose(file_);
}

void Trace::Row(int repetition, const char* optimizer, int generation, double best, double spread) {
  std::fprintf(file_, "%d,%s,%d,%.17g,%.17g\n", repetition, optimizer, generation, best, spread);
}

std::string Trace::Close() {
  const bool failed = std::ferror(file_) != 0;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (failed || closed != 0) return path_ + ": writing the trace failed: " + std::strerror(errno);
  return {};
}
