#include "calibration/LeastSquares.h"

#include <dlfcn.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "calibration/polish/PolishModule.h"

namespace {

struct Loaded {
  const PolishModule* module = nullptr;
  std::string error;  // why it could not be loaded
};

// The module, loaded once (never unloaded: its code may be on the stack of any caller).
const Loaded& Module() {
  static const Loaded loaded = [] {
    Loaded l;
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

double ObjectiveOf(const Observations& observations, const double* vector) {
  return Functions().objectiveOf(observations, vector);
}

std::optional<Polished> Polish(const Observations& observations, const double* start) {
  return Functions().polish(observations, start);
}

Uncertainty UncertaintyOf(const Observations& observations, const Polished& camera) {
  return Functions().uncertaintyOf(observations, camera);
}

double Uncertainty::Correlation(int i, int j) const {
  return covariance[i][j] / std::sqrt(covariance[i][i] * covariance[j][j]);
}
