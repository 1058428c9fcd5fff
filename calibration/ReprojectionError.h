// The calibration objective, compiled for several vector units and chosen at
// run time: the widest that the processor supports runs.
//
// Every variant performs the same IEEE operations in the same order (no
// contraction, the sum of squared residuals in point order): only how many
// points share a vector instruction differs, so all give the same bits.
#pragma once

#include "calibration/Kamera.h"
#include "calibration/Teleso.h"

// Writes the vector fx, fy, alfa, beta, gama, tx, ty, tz into the camera,
// in that order.
inline void SetCamera(Kamera& camera, const double* x) {
  camera.SetFx(x[0]);
  camera.SetFy(x[1]);
  camera.SetAlfa(x[2]);
  camera.SetBeta(x[3]);
  camera.SetGama(x[4]);
  camera.SetTx(x[5]);
  camera.SetTy(x[6]);
  camera.SetTz(x[7]);
}

struct ReprojectionVariant {
  // "sse2", "avx", "avx512" (F and VL) on x86-64: the vector unit; "baseline"
  // elsewhere.
  const char* name;
  // Whether this processor (and its operating system) runs the variant.
  bool (*supported)();
  // Writes the vector fx, fy, alfa, beta, gama, tx, ty, tz into the camera and
  // returns the square root of the summed squared pixel residuals of the
  // body's observed points.
  double (*error)(const double* x, Kamera& camera, const Teleso& body);
};

// Every compiled variant, narrowest first; the first is always supported.
struct ReprojectionVariants {
  const ReprojectionVariant* begin;
  const ReprojectionVariant* end;
};
ReprojectionVariants CompiledReprojectionVariants();

namespace reprojection_detail {
// The narrowest variant until static initialisation has chosen the widest
// supported one (the same bits either way), so that nothing is ever unset and
// the objective reads it without a check.
extern const ReprojectionVariant* selected;
}  // namespace reprojection_detail

// The widest supported variant.
inline const ReprojectionVariant& SelectedReprojectionVariant() { return *reprojection_detail::selected; }
