// Standard output, the program's product: every write, the last flush and the
// close are checked, so that a full disk or a closed descriptor ends the
// program as a failure instead of passing for a finished report.
#pragma once

#include <stdexcept>
#include <string>

// A write to standard output failed; error() is the errno value.
class OutputError : public std::runtime_error {
 public:
  explicit OutputError(int error);
  int error() const { return error_; }

 private:
  int error_;
};

// Appends text to standard output.
void Print(const std::string& text);
// Hands what is buffered to the system, so that an interrupted program keeps it.
void Flush();
// Flushes and closes standard output. Everything the program writes there goes
// through Print, so nothing can fail unnoticed before.
void CloseOutput();

// `text` with every control character written as an escape (\n, \t, \r,
// \xHH), so that a value or path quoted in a message keeps it on one line.
std::string Printable(const std::string& text);

// Ends the program for a failed write: quietly by SIGPIPE for a reader that
// went away (`calibench | head -1`), else with one line on standard error;
// returns the exit status when the process still exists.
int OutputFailed(const OutputError& e);
