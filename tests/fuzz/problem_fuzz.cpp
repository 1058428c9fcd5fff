// libFuzzer target: the problem-file reader, then what the program does with a
// problem it reads (each view of a multi-view file) before the timed work (tests/fuzz/SetUpAndEvaluate.h), on
// both optimizers, with the depth check's refusal waived so that degenerate
// problems are evaluated as --allow-degenerate would. The input is the file's
// content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "app/problem/ProblemFile.h"
#include "tests/fuzz/SetUpAndEvaluate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = ParseProblem(std::string(reinterpret_cast<const char*>(data), size), "fuzz.json");
  if (const ProblemFile* file = std::get_if<ProblemFile>(&read)) {
    Options o;
    o.allowDegenerate = true;
    // Each view of a multi-view file as the timed runs see it (--view).
    const int views = file->views ? static_cast<int>(file->views->views.size()) : 1;
    for (int v = 0; v < views; ++v) {
      const Problem problem = ViewProblem(*file, v);
      DegenerateDepth(problem);
      SetUpAndEvaluate(problem, o);
    }
  }
  return 0;
}
