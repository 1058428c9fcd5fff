#include "app/problem/Load.h"

#include <cstdio>
#include <variant>

#include "app/common/Output.h"
#include "app/problem/ProblemFile.h"
#include "app/problem/Scenario.h"

std::string ProblemName(const Options& o) {
  return o.problemFile.empty() ? "built-in problem" : Printable(o.problemFile);
}

std::optional<Problem> LoadProblem(const Options& o) {
  const std::string name = ProblemName(o);
  ProblemFile file{BoxProblem()};
  if (!o.problemFile.empty()) {
    auto read = ReadProblemFile(o.problemFile);
    if (const std::string* error = std::get_if<std::string>(&read)) {
      std::fprintf(stderr, "calibench: %s\n", error->c_str());
      return std::nullopt;
    }
    file = std::get<ProblemFile>(read);
  }
  if (const auto refusal = CheckProblem(file.problem, name, o)) {
    if (refusal->commandLine) OptionError(refusal->message);
    else std::fprintf(stderr, "calibench: %s\n", refusal->message.c_str());
    return std::nullopt;
  }
  if (file.rounded)
    std::fprintf(stderr, "calibench: %s: rounded the fractional positions of %d of %zu points to whole pixels\n",
                 name.c_str(), file.rounded, file.problem.points.size());
  if (const int unobserved = static_cast<int>(file.problem.points.size()) - ObservedCount(file.problem))
    std::fprintf(stderr,
                 "calibench: %s: %d of %zu points are not observed (a column or row of 0 or less, after rounding) "
                 "and left out of the objectives\n",
                 name.c_str(), unobserved, file.problem.points.size());
  return file.problem;
}
