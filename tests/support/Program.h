// Runs the built program (CALIBENCH_PROGRAM) with arguments and collects its
// exit status, standard output and standard error.
#pragma once

#include <gtest/gtest.h>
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

inline Outcome RunProgram(const std::string& args) {
  // One file per test process: CTest runs the cases in parallel.
  const std::string errFile = ::testing::TempDir() + "calibench_stderr_" + std::to_string(getpid()) + ".txt";
  const std::string command = std::string(CALIBENCH_PROGRAM) + " " + args + " 2>" + errFile;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, "", "popen failed"};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  std::ifstream errStream(errFile);
  std::stringstream err;
  err << errStream.rdbuf();
  std::remove(errFile.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, err.str()};
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}


// The fields of a CSV row whose fields hold no comma (a last empty field included).
inline std::vector<std::string> Fields(const std::string& row) {
  std::vector<std::string> fields;
  std::stringstream in(row);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  if (!row.empty() && row.back() == ',') fields.emplace_back();
  return fields;
}
