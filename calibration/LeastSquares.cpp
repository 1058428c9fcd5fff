/*
 * Computes residuals and objectives directly, and forwards solves and uncertainties to a function
 * table taken from a shared library on first need. A failed load is remembered: LoadLeastSquares
 * returns its message, and the calls that need the table throw it.
 */
#include "calibration/LeastSquares.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration/JointCalibration.h"
#include "calibration/polish/PolishModule.h"

namespace {

struct Loaded {
  const PolishModule* module = nullptr;
  std::string error;  // why it could not be loaded
};

// The module, loaded once (never unloaded: its code may be on the stack of any caller).
const Loaded& Module() {
  // A static local is initialised once even under concurrent first calls; a failure is kept too,
  // so later calls do not retry.
  static const Loaded loaded = [] {
    Loaded l;
    // RTLD_NOW makes unresolved functions fail here, with a message, and not in the middle of a
    // solve.
    void* handle = dlopen(CALIBENCH_POLISH_MODULE, RTLD_NOW | RTLD_LOCAL);
    const auto entry = handle ? reinterpret_cast<const PolishModule* (*)()>(dlsym(handle, kPolishModuleEntry)) : nullptr;
    if (entry) l.module = entry();
    else l.error = std::string("cannot load the least-squares module: ") + dlerror();
    return l;
  }();
  return loaded;
}

const PolishModule& Functions() {
  const Loaded& loaded = Module();
  if (!loaded.module) throw std::runtime_error(loaded.error);
  return *loaded.module;
}

}  // namespace

std::string LoadLeastSquares() { return Module().error; }

std::vector<double> ResidualsOf(const Observations& o, const double* vector) {
  std::vector<double> r(2 * o.points.Count());
  ReprojectionResiduals{&o}(vector, r.data());
  return r;
}

double ObjectiveOf(const Observations& o, const double* vector) {
  const std::vector<double> r = ResidualsOf(o, vector);
  double sum = 0;
  // Each point's pair is summed before joining the total, which fixes the rounding: residuals (3,
  // 4) and (0, 12) give 25, then 144 + 25 = 169, so 13.
  for (std::size_t k = 0; k < r.size(); k += 2) sum = (r[k] * r[k] + r[k + 1] * r[k + 1]) + sum;
  return std::sqrt(sum);
}

std::optional<Polished> Polish(const Observations& o, const double* start, int iterationCap) {
  Polished p;
  p.center = {o.centerColumn, o.centerRow};
  for (int j = 0; j < 8; ++j) {
    // Tested before the clamp, which would let a NaN through and turn an infinity into a bound.
    if (!std::isfinite(start[j])) return std::nullopt;
    p.vector[j] = std::clamp(start[j], o.bounds[j][0], o.bounds[j][1]);
  }
  // Without points the objective is a finite 0, so the count needs its own test; it also keeps the
  // rms division below from 0 / 0.
  if (o.points.Count() == 0 || !std::isfinite(ObjectiveOf(o, p.vector.data()))) return std::nullopt;
  Functions().solve(o, p, iterationCap);
  p.objective = ObjectiveOf(o, p.vector.data());
  p.rms = p.objective / std::sqrt(static_cast<double>(o.points.Count()));
  return p;
}

Uncertainty UncertaintyOf(const Observations& observations, const Polished& camera) {
  return Functions().uncertaintyOf(observations, camera);
}

std::string TooFewEquations(int observed) {
  // Each point gives a column and a row equation, so 4 points (8 equations) are the fewest that
  // pass.
  if (2 * observed >= 8) return {};
  return std::to_string(observed) + " observed point" + (observed == 1 ? " gives " : "s give ") +
         std::to_string(2 * observed) + " equations for 8 parameters";
}

double Uncertainty::Correlation(int i, int j) const {
  return covariance[i][j] / std::sqrt(covariance[i][i] * covariance[j][j]);
}

std::optional<JointCalibration> CalibrateJointly(const JointProblem& problem) {
  return Functions().calibrateJointly(problem);
}

double JointCalibration::Correlation(int i, int j) const {
  const int n = Parameters();
  // Row-major: one view gives n = 9 + 6 = 15, so (2, 1) is element 31 and the variance of 2 is
  // element 32.
  return covariance[n * i + j] / std::sqrt(covariance[n * i + i] * covariance[n * j + j]);
}
