/*
 * Projects the observed points through a camera set from the parameter vector and gathers their
 * pixel distances in one pass into a count, a root mean square and a maximum.
 */
#include "app/common/Residuals.h"

#include <cmath>

#include "calibration/ReprojectionError.h"

Residuals ResidualsOf(const Problem& problem, const double* v, double centerColumn, double centerRow,
                      ObjectiveMode objective) {
  const bool measured = objective == ObjectiveMode::Exact;
  Kamera camera;
  SetCamera(camera, v);
  camera.SetCenter(centerColumn, centerRow);
  Residuals r{0, 0, 0};
  double sum = 0;
  for (const ProblemPoint& p : problem.points) {
    if (!IsObserved(p)) continue;
    const Bod b{p.x, p.y, p.z, p.column, p.row, nullptr};
    const double distance = std::hypot((measured ? p.measuredColumn : p.column) - camera.ProjectX(b),
                                       (measured ? p.measuredRow : p.row) - camera.ProjectY(b));
    sum += distance * distance;
    // A NaN distance is kept, also when larger ones follow it.
    if (!std::isnan(r.largest) && !(distance <= r.largest)) r.largest = distance;
    ++r.observed;
  }
  // Distances of 3 and 4 sum to 25 squared, giving sqrt(12.5), about 3.54. Without observed points
  // the division would be 0 / 0, a NaN.
  if (r.observed) r.rms = std::sqrt(sum / r.observed);
  return r;
}
