// Camera calibration by differential evolution: the objective is the
// reprojection error of the body's observed points.
//
// Parameter vector (population row elements 0 ... 7, objective at 8):
//   fx, fy [100, 5000] px; alfa, beta, gama [-1.6, 1.6] rad;
//   tx, ty [-50, 50], tz [10, 500] body units.
// The angles come before the translations, unlike the camera's own field order.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "calibration/Kamera.h"
#include "calibration/Teleso.h"
#include "optimizer/Diferencialni.h"

class Kalibrace : public Diferencialni {
 public:
  // D = 8, NP = 80, the bounds above, centre (768, 1024), empty body; draws and
  // evaluates a population (NP * D host draws), which leaves every objective 0.
  Kalibrace();

  // The parameters' names in vector order, and the bounds the constructor sets.
  static constexpr const char* kParameterNames[8] = {"fx", "fy", "alfa", "beta", "gama", "tx", "ty", "tz"};
  static constexpr double kBounds[8][2] = {
      {100, 5000}, {100, 5000}, {-1.6, 1.6}, {-1.6, 1.6}, {-1.6, 1.6}, {-50, 50}, {-50, 50}, {10, 500},
  };

  // Square root of the summed squared pixel residuals over the points whose
  // ZobrX and ZobrY are both positive. Leaves x[0 ... 7] in kamera.
  double Fitness(const double* x) override;

  // Replaces the body by the unobserved a x b x c box and redraws the population.
  // Not virtual: the GPU subclass hides it to resize its device copy as well.
  void SetBody(double a, double b, double c);
  // The same with any body as it is (observed positions included); a body
  // passed as a temporary is moved in, so that no copy of its flags is made.
  void SetBody(Teleso body);
  // Column, row, then point index.
  void SetImagePoint(int zobrX, int zobrY, int i);
  // The positions as measured, which the objective then fits (Teleso).
  void SetMeasuredPositions(std::vector<std::array<double, 2>> positions) {
    teleso.SetMeasuredPositions(std::move(positions));
  }
  void SetCenter(double cx, double cy);

  Kamera kamera;
  Teleso teleso;
};
