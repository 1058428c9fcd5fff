// The benchmark's calibration problem: the corners of a 6 x 3 x 8 box, in the
// box constructor's order, seen by a camera with its image centre at
// (200.5, 150.5), with the observed pixel position of each corner and the
// calibration's own bounds.
#pragma once

#include "app/common/Problem.h"

const Problem& BoxProblem();

template <class Optimizer>
void SetUpBoxProblem(Optimizer& optimizer) {
  SetUpProblem(optimizer, BoxProblem());
}
