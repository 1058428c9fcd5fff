// The convergence trace: one CSV row per spread computation of every run.
#pragma once

#include <string>

#include "app/common/Output.h"

class Trace {
 public:
  // Opens `path` for writing (see OutputFile: it must not be `input`, the
  // problem file); the header comes with the first row.
  explicit Trace(const std::string& path, const std::string& input = "");

  // False when the file is refused or cannot be opened, after the message.
  bool IsOpen() const { return file_.IsOpen(); }
  void Row(int repetition, const char* optimizer, int generation, double best, double spread);
  // Hands the rows so far to the system, at the end of each run, so that a
  // reader of the file sees every finished run.
  void Flush() { file_.Flush(); }
  // Flushes and closes the file; false, after the message, when anything written was lost.
  bool Close() { return file_.Close(); }

 private:
  OutputFile file_;
  bool headed_ = false;
};
