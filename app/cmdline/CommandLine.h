// app/cmdline: the command line turned into Options, or into an exit status (--help, --version, errors).
#pragma once

#include <string>
#include <variant>

#include "app/common/Options.h"
#include "app/common/Output.h"

// The parsed options, or the exit status after --help, --version (0) or an
// invalid command line (2, with OptionError's lines on standard error).
std::variant<Options, int> ParseOptions(int argc, char** argv);

// The rules between options: a generation cap that is a multiple of the period,
// --summary and --best only with the formats that show them, and a sweep
// without the options whose reports it replaces. `populationGiven`:
// --population was on the command line, which a population sweep refuses.
// False, with the message (without the program's name) in *error, when one is
// broken; true, leaving *error alone, when none is.
bool CheckOptions(const Options& options, bool populationGiven, std::string* error);
