/*
 * Turns the options into a problem that is ready to run, or into a message on standard error and
 * no value. The built-in box is used unless a file is named. The view and camera output options
 * are checked against what was read, then the chosen view is extracted and checked itself. The
 * notes on rounded and unobserved points come last and refuse nothing.
 */
#include "app/problem/Load.h"

#include <cstdio>
#include <utility>
#include <variant>

#include "app/common/Output.h"
#include "app/problem/Scenario.h"

std::string ProblemName(const Options& o) {
  return o.problemFile.empty() ? "built-in problem" : Printable(o.problemFile);
}

std::optional<std::pair<ProblemFile, Problem>> LoadProblem(const Options& o) {
  const std::string name = ProblemName(o);
  ProblemFile file{BoxProblem(), 0, std::nullopt};
  if (!o.problemFile.empty()) {
    auto read = ReadProblemFile(o.problemFile);
    if (const std::string* error = std::get_if<std::string>(&read)) {
      std::fprintf(stderr, "calibench: %s\n", error->c_str());
      return std::nullopt;
    }
    file = std::get<ProblemFile>(read);
  }
  const int views = file.views ? static_cast<int>(file.views->views.size()) : 1;
  // ViewProblem indexes the views without a check of its own, so this test has to come before it.
  // A file without views counts as one, so index 1 is already refused.
  if (o.view >= views) {
    OptionError("--view: Value " + std::to_string(o.view) + " is not a view of " + name + " (0 to " +
                std::to_string(views - 1) + ")");
    return std::nullopt;
  }
  if (!o.cameraOut.empty() && !file.views) {
    OptionError("--camera-out: " + name + " is not a multi-view problem file (\"views\"), which the camera file needs");
    return std::nullopt;
  }
  Problem problem = ViewProblem(file, o.view);
  if (const auto refusal = CheckProblem(problem, name, o)) {
    if (refusal->commandLine) OptionError(refusal->message);
    else std::fprintf(stderr, "calibench: %s\n", refusal->message.c_str());
    return std::nullopt;
  }
  // The exact objective fits the positions as written: nothing is rounded for it.
  const int rounded = o.objective == ObjectiveMode::Exact ? 0 : RoundedPositions(file, o.view);
  if (rounded)
    std::fprintf(stderr, "calibench: %s: rounded the fractional positions of %d of %zu points to whole pixels\n",
                 name.c_str(), rounded, problem.points.size());
  // A column of 0.4 was rounded to 0 on reading, so its point counts here even under the exact
  // objective, which skips the rounding message above.
  if (const int unobserved = static_cast<int>(problem.points.size()) - ObservedCount(problem))
    std::fprintf(stderr,
                 "calibench: %s: %d of %zu points are not observed (a column or row of 0 or less, after rounding) "
                 "and left out of the objectives\n",
                 name.c_str(), unobserved, problem.points.size());
  return std::pair{std::move(file), std::move(problem)};
}
