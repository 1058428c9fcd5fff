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

// Why writing `what` (a file the program writes beside the report) to `path`
// would destroy the report or `input` (`inputName`, a file the program reads
// or writes; empty: none), empty when it would not: the file is standard
// output's, or standard output is closed, so that opening it would take
// descriptor 1. Checked before the file is opened, which would truncate it.
std::string WriteClash(const std::string& path, const char* what, const std::string& input,
                       const char* inputName);

// Ends the program for a failed write: quietly by SIGPIPE for a reader that
// went away (`calibench | head -1`), else with one line on standard error;
// returns the exit status when the process still exists.
int OutputFailed(const OutputError& e);
