// The problem of a benchmark as the options name it, read and checked before
// any work, with what the messages call it.
#pragma once

#include <optional>
#include <string>

#include "app/common/Options.h"
#include "app/common/Problem.h"

// How the messages name the problem: its file, or "built-in problem".
std::string ProblemName(const Options& options);

// The problem file's problem, or the built-in box, checked against the options
// (CheckProblem), with a line on standard error for what was rounded or is not
// observed; nothing, after the message (an invalid command line's where a
// value of it is at fault), when it cannot be run.
std::optional<Problem> LoadProblem(const Options& options);
