// The interface of the least-squares module (libcalibration_polish.so): the
// code that needs Ceres, loaded by the first polish (LeastSquares.cpp), so that
// a run without one loads none of Ceres' libraries.
#pragma once

#include <cmath>

#include "calibration/JointCalibration.h"
#include "calibration/Kamera.h"
#include "calibration/LeastSquares.h"

// The residuals observed minus projected, column then row, of every point in
// order, for the vector fx, fy, alfa, beta, gama, tx, ty, tz: what ObjectiveOf
// sums (T = double) and the module's solve differentiates (T = a Ceres Jet).
struct ReprojectionResiduals {
  const Observations* observations;

  template <class T>
  bool operator()(const T* v, T* r) const {
    using std::cos;
    using std::sin;
    const BasicProjection<T> view(sin(v[2]), cos(v[2]), sin(v[3]), cos(v[3]), sin(v[4]), cos(v[4]), v[0], v[1], v[5],
                                  v[6], v[7], observations->centerColumn, observations->centerRow);
    const ObservedPoints& p = observations->points;
    for (int i = 0; i < p.Count(); ++i) {
      const T zc = view.Depth(p.x[i], p.y[i], p.z[i]);
      *r++ = p.column[i] - view.Column(p.x[i], p.y[i], p.z[i], zc);
      *r++ = p.row[i] - view.Row(p.x[i], p.y[i], p.z[i], zc);
    }
    return true;
  }
};

struct PolishModule {
  // Moves camera.vector (inside the bounds, with a finite objective) to the
  // least-squares minimum within iterationCap iterations of each solve; sets
  // iterations, converged, stopped and evaluations.
  void (*solve)(const Observations&, Polished& camera, int iterationCap);
  Uncertainty (*uncertaintyOf)(const Observations&, const Polished&);
  std::optional<JointCalibration> (*calibrateJointly)(const JointProblem&);
};

// The joint calibration (JointSolve.cpp).
std::optional<JointCalibration> SolveJointly(const JointProblem& problem);

// The module's one exported symbol.
extern "C" const PolishModule* CalibenchPolishModule();
constexpr const char* kPolishModuleEntry = "CalibenchPolishModule";
