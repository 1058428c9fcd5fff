// The benchmark's answer: of every run of both optimizers, the polished camera
// with the lowest objective.
#pragma once

#include <vector>

#include "app/common/RunRecord.h"

// The run whose polished objective is the lowest (the first among ties), or
// null when no run was polished. Its polished->objective is the best value
// the problem is known to reach.
const RunRecord* AnswerOf(const std::vector<RunRecord>& runs);
