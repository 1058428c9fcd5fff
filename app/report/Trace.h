// The convergence trace: one CSV row per spread computation of every run.
#pragma once

#include <cstdio>
#include <string>

class Trace {
 public:
  // Opens `path` for writing and writes the header; Error() says why it failed,
  // or why the file must not be written: it is standard output (the report's),
  // standard output is closed (the trace would become it), or it is `input`,
  // a file the program reads.
  explicit Trace(const std::string& path, const std::string& input = "");
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // Empty when the file is open; otherwise one line naming the file and the reason.
  const std::string& Error() const { return error_; }
  void Row(int repetition, const char* optimizer, int generation, double best, double spread);
  // Hands the rows so far to the system, at the end of each run, so that a
  // reader of the file sees every finished run.
  void Flush() { std::fflush(file_); }
  // Flushes and closes the file; the reason when anything written was lost.
  std::string Close();

 private:
  std::string path_;  // as messages show it
  std::FILE* file_ = nullptr;
  std::string error_;
};
