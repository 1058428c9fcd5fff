#include "app/report/Trace.h"

#include <cerrno>
#include <cstring>

#include "app/common/Output.h"

Trace::Trace(const std::string& path, const std::string& input) : path_(Printable(path)) {
  if (const std::string clash = WriteClash(path, "the trace", input, "the problem file"); !clash.empty()) {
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
