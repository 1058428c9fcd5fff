// app/problem: where the problem comes from: a problem file or the built-in box.
//
// Problem files: a calibration problem as a JSON document, read and checked
// completely before any work. The schema is in the README.
#pragma once

#include <string>
#include <variant>

#include "app/common/Limits.h"
#include "app/common/Problem.h"

struct ProblemFile {
  Problem problem;
  // Observed positions that were fractional and were rounded to whole pixels.
  int rounded = 0;
};

// The problem in the file at `path`, or one line naming the file and, where it
// applies, the point (by index) and the field that is wrong.
std::variant<ProblemFile, std::string> ReadProblemFile(const std::string& path);
// The same for a document already in memory; `name` stands for the file in messages.
std::variant<ProblemFile, std::string> ParseProblem(const std::string& text, const std::string& name);
