// Standard output, the program's product: every write, the last flush and the
// close are checked, so that a full disk or a closed descriptor ends the
// program as a failure instead of passing for a finished report.
#pragma once

#include <functional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

// A write to standard output failed; error() is the errno value.
class OutputError : public std::runtime_error {
 public:
  explicit OutputError(int error);
  int error() const { return error_; }

 private:
  int error_;
};

// Opens /dev/null, read-only, on each closed standard descriptor (0, 1, 2),
// so that no file the program opens takes one of their numbers: the messages
// and the report would go into it. Writes to such a descriptor fail as they
// would on a closed one. Called first of all.
void GuardStandardDescriptors();

// Appends text to standard output.
void Print(const std::string& text);
// Hands what is buffered to the system, so that an interrupted program keeps it.
void Flush();
// Standard output as the stream the reporters write to: every write goes
// through Print after `beforeWrite` (where the program clears its status line),
// and a flush is Flush; a failed write throws OutputError out of the insertion.
class OutputStream : public std::ostream {
 public:
  explicit OutputStream(std::function<void()> beforeWrite = {});

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(std::function<void()> beforeWrite) : beforeWrite_(std::move(beforeWrite)) {}

   protected:
    std::streamsize xsputn(const char* text, std::streamsize size) override;
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    std::function<void()> beforeWrite_;
  };
  Buffer buffer_;
};

// Flushes and closes standard output. Everything the program writes there goes
// through Print, so nothing can fail unnoticed before.
void CloseOutput();

// `text` with every control character and every byte that is not part of
// well-formed UTF-8 written as an escape (\n, \t, \r, \xHH), so that a value
// or path quoted in a message keeps it on one line and shows as it is.
std::string Printable(const std::string& text);

// Why writing `what` to `path` would destroy the report or one of `others`
// ({path, name}, a file the program reads or writes), empty when it would not.
// Checked before the file is opened.
std::string WriteClash(const std::string& path, const char* what,
                       const std::vector<std::pair<std::string, const char*>>& others);

// A file the program writes beside the report (the trace, the targets'
// table). Opened at once, so that a path that cannot be written fails before
// any work and every output holds its descriptor before anything is written,
// but emptied only by the first write, so that an earlier file survives a
// program that ends before it has anything to put there (a file that it
// created and left empty is removed again). After a failed write nothing more
// is written, so that an output that blocks stops the program only once. The
// messages are its own: one line on standard error naming the option and the file.
class OutputFile {
 public:
  // A file in `others` ({path, name}, a file the program reads or writes), standard
  // output's file, and any file while standard output was closed at the start,
  // are refused before they are opened: writing `what` there would destroy it
  // or the report. /dev/null is always allowed.
  OutputFile(const char* option, const std::string& path, const char* what,
             const std::vector<std::pair<std::string, const char*>>& others);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False when the file is refused or cannot be opened, after the message.
  bool IsOpen() const { return fd_ >= 0; }
  void Write(const std::string& text);
  // Hands what is buffered to the system, so that a reader of the file sees it.
  void Flush();
  // Flushes and closes; false, after the message, when anything written was
  // lost. Quiet when a stop signal interrupted a write: the program ends by that signal.
  bool Close();

 private:
  void Fail(const std::string& reason);

  std::string option_, path_, what_;
  int fd_ = -1;
  bool created_ = false, written_ = false;
  int error_ = 0;  // errno of the first failed write
  std::string buffer_;
};

// Prints "calibench: <message>" and a pointer to --help on standard error;
// returns 2, the status of an invalid command line.
int OptionError(const std::string& message);

// Ends the program for a failed write: quietly by SIGPIPE for a reader that
// went away (`calibench | head -1`), else with one line on standard error;
// returns the exit status when the process still exists.
int OutputFailed(const OutputError& e);
