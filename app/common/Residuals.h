// The reprojection residuals of a calibrated camera over a problem's observed
// points, in pixels: what a calibration user reads off a result.
#pragma once

#include "app/common/Problem.h"

struct Residuals {
  int observed;  // points whose column and row are both positive
  // Root mean square over the observed points of each point's distance between
  // observed and projected position; 0 without observed points.
  double rms;
  double largest;  // the largest of those distances
};

// The residuals of the vector fx, fy, alfa, beta, gama, tx, ty, tz with the
// image centre (centerColumn, centerRow), projected as the host objective does,
// against the whole pixels or, for the exact objective, the measured positions.
Residuals ResidualsOf(const Problem& problem, const double* vector, double centerColumn, double centerRow,
                      ObjectiveMode objective = ObjectiveMode::Rounded);
