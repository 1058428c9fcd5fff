// libFuzzer target: the problem-file reader and the depth check that follows it
// before any work. The input is the file's content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "app/Problem.h"
#include "app/ProblemFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = ParseProblem(std::string(reinterpret_cast<const char*>(data), size), "fuzz.json");
  if (const ProblemFile* file = std::get_if<ProblemFile>(&read)) DegenerateDepth(file->problem);
  return 0;
}
