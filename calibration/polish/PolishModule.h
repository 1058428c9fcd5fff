// The interface of the least-squares module (libcalibration_polish.so): the
// code that needs Ceres, loaded by the first call of a least-squares function,
// so that a run without a polish loads none of Ceres' libraries.
#pragma once

#include <optional>

#include "calibration/LeastSquares.h"

struct PolishModule {
  double (*objectiveOf)(const Observations&, const double* vector);
  std::optional<Polished> (*polish)(const Observations&, const double* start);
  Uncertainty (*uncertaintyOf)(const Observations&, const Polished&);
};

// The module's one exported symbol.
extern "C" const PolishModule* CalibenchPolishModule();
constexpr const char* kPolishModuleEntry = "CalibenchPolishModule";
