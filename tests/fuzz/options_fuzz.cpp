// libFuzzer target: the command-line parser, then, for options that parse,
// the checks of the built-in problem against them and its set-up and one
// evaluation on the optimizers they select (tests/fuzz/SetUpAndEvaluate.h).
// A --problem file is not read: the problem target covers the reader. The
// input is the argument list, one argument per line (after the program name).
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "app/cmdline/CommandLine.h"
#include "app/problem/Scenario.h"
#include "tests/fuzz/SetUpAndEvaluate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"calibench"};
  std::string arg;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') {
      arg += static_cast<char>(data[i]);
      continue;
    }
    args.push_back(arg);
    arg.clear();
  }
  if (!arg.empty()) args.push_back(arg);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto parsed = ParseOptions(static_cast<int>(args.size()), argv.data());
  if (const Options* o = std::get_if<Options>(&parsed); o && o->problemFile.empty()) SetUpAndEvaluate(BoxProblem(), *o);
  return 0;
}
