// libFuzzer target: the problem-file reader, then what the program does with a
// problem it reads before the timed work (tests/fuzz/SetUpAndEvaluate.h), on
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
    DegenerateDepth(file->problem);
    Options o;
    o.allowDegenerate = true;
    SetUpAndEvaluate(file->problem, o);
  }
  return 0;
}
