/*
 * Builds the built-in box problem once and hands the same constant object to every caller.
 */
#include "app/problem/Scenario.h"

#include "calibration/Kalibrace.h"

namespace {

Problem MakeBoxProblem() {
  Problem p;
  p.centerColumn = 200.5;
  p.centerRow = 150.5;
  p.points = {{-3, 1.5, -4, 38, 210},  {3, 1.5, -4, 237, 273}, {-3, -1.5, -4, 65, 109},
              {3, -1.5, -4, 267, 171}, {-3, 1.5, 4, 113, 194}, {3, 1.5, 4, 287, 247},
              {-3, -1.5, 4, 137, 104}, {3, -1.5, 4, 313, 159}};
  // The bounds are copied from the calibration's own table, so both have the same limits.
  for (int j = 0; j < 8; ++j) p.bounds[j] = {Kalibrace::kBounds[j][0], Kalibrace::kBounds[j][1]};
  // The least-squares optimum from many starts (tests/app/box_reference_test.py determines it).
  p.reference = 2.19427570064938;
  return p;
}

}  // namespace

const Problem& BoxProblem() {
  // Initialised on the first call, even with several threads; the reference stays valid until the
  // program exits.
  static const Problem problem = MakeBoxProblem();
  return problem;
}
