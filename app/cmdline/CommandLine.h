// app/cmdline: the command line turned into Options, or into an exit status (--help, --version, errors).
#pragma once

#include <string>
#include <variant>

#include "app/common/Options.h"

// The parsed options, or the exit status after --help, --version (0) or an
// invalid command line (2, with OptionError's lines on standard error).
std::variant<Options, int> ParseOptions(int argc, char** argv);

// Prints "calibench: <message>" and a pointer to --help on standard error;
// returns 2, the status of an invalid command line.
int OptionError(const std::string& message);
