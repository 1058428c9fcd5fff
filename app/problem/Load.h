// The problem of a benchmark as the options name it, read and checked before
// any work, with what the messages call it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/common/Options.h"
#include "app/common/Problem.h"
#include "app/problem/ProblemFile.h"

// How the messages name the problem: its file, or "built-in problem".
std::string ProblemName(const Options& options);

// The problem file (the built-in box as one), read and checked before any
// work, and the view whose runs are timed (--view), with a line on standard
// error for what was rounded (for the rounded objective) or is not observed; nothing, after the message
// (an invalid command line's where a value of it is at fault), when it cannot
// be run.
std::optional<std::pair<ProblemFile, Problem>> LoadProblem(const Options& options);
