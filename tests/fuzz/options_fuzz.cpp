// libFuzzer target: the command-line parser. The input is the argument list,
// one argument per line (after the program name).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/Options.h"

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
  ParseOptions(static_cast<int>(args.size()), argv.data());
  return 0;
}
