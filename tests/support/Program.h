// Runs the built program (CALIBENCH_PROGRAM) for the end-to-end tests: to
// completion, collecting its exit status, standard output and standard error,
// or started with its standard output on a pipe for tests that read and signal
// it as it runs.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// A file name of this test process: CTest runs the cases in parallel.
inline std::string TempFile(const std::string& name) {
  return ::testing::TempDir() + "calibench_" + name + "_" + std::to_string(getpid()) + ".txt";
}

inline std::string ReadFile(const std::string& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `environment calibench args` through the shell; `redirect`, when given,
// replaces the pipe that collects standard output (">/dev/full", ">&-").
inline Outcome RunProgram(const std::string& args, const std::string& environment = "",
                          const std::string& redirect = "") {
  const std::string errFile = TempFile("stderr");
  const std::string command =
      environment + " " + CALIBENCH_PROGRAM + " " + args + " 2>" + errFile + " " + redirect;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, "", "popen failed"};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  const std::string err = ReadFile(errFile);
  std::remove(errFile.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, err};
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The program started with its arguments, standard output on a pipe that the
// test reads and standard error in a file.
class Child {
 public:
  // ignored: signals it starts with ignored, as some parents leave them
  // (SIGPIPE; SIGINT for a script's background job).
  explicit Child(const std::vector<std::string>& args, const std::vector<int>& ignored = {})
      : errFile_(TempFile("child_stderr")) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      if (!std::freopen(errFile_.c_str(), "w", stderr)) _exit(127);
      signal(SIGPIPE, SIG_DFL);
      for (int ignore : ignored) signal(ignore, SIG_IGN);
      std::vector<char*> argv{const_cast<char*>(CALIBENCH_PROGRAM)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~Child() {
    if (out_) std::fclose(out_);
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::remove(errFile_.c_str());
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of standard output with its line end, or "" at its end.
  std::string ReadLine() {
    std::string line;
    for (int c; out_ && (c = std::fgetc(out_)) != EOF;) {
      line += static_cast<char>(c);
      if (c == '\n') break;
    }
    return line;
  }
  std::string ReadRest() {
    std::string rest;
    for (std::string line; !(line = ReadLine()).empty();) rest += line;
    return rest;
  }
  // Stops reading: the program's next write meets a pipe without a reader.
  void CloseOutput() {
    std::fclose(out_);
    out_ = nullptr;
  }
  void Signal(int signal) { kill(pid_, signal); }
  // Waits until the program catches `signal` (its handler is installed), as
  // /proc shows; false after 30 s.
  bool Catches(int signal) const {
    for (int i = 0; i < 3000; ++i) {
      std::istringstream status(ReadFile("/proc/" + std::to_string(pid_) + "/status"));
      for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1)) return true;
      usleep(10000);
    }
    return false;
  }
  // Waits until the program's main thread sleeps in a kernel function whose
  // name holds `channel` (/proc's wchan: "pipe_write", "wait_for_partner" for
  // a FIFO's open), or, where the kernel hides it, sleeps at two looks 200 ms apart;
  // false after 30 s.
  bool BlocksIn(const std::string& channel) const {
    const std::string task = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/";
    const auto sleeping = [&task] {
      const std::string stat = ReadFile(task + "stat");
      const std::size_t end = stat.rfind(')');
      return end != std::string::npos && stat.compare(end, 4, ") S ") == 0;
    };
    for (int i = 0; i < 150; ++i) {
      const std::string wchan = ReadFile(task + "wchan");
      if (wchan.find(channel) != std::string::npos) return true;
      if ((wchan.empty() || wchan == "0") && sleeping()) {
        usleep(200000);
        if (sleeping()) return true;
      }
      usleep(200000);
    }
    return false;
  }
  // The raw wait status once the program has ended, or -1 when it has not
  // ended within 30 s.
  int WaitUpTo30s() {
    for (int i = 0; i < 3000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        waited_ = true;
        return status;
      }
      usleep(10000);
    }
    return -1;
  }
  // The raw wait status once the program has ended.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return status;
  }
  std::string Err() const { return ReadFile(errFile_); }

 private:
  std::string errFile_;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  bool waited_ = false;
};
