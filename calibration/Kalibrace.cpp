/*
 * Connects the evolution to the reprojection error. SetImagePoint and SetCenter leave already
 * stored objectives as they were, so a new InitPopulation must follow them.
 */
#include "calibration/Kalibrace.h"

#include <utility>

#include "calibration/ReprojectionError.h"

Kalibrace::Kalibrace() : Diferencialni(8) {
  for (int j = 0; j < 8; ++j) {
    SetBound(j, 0, kBounds[j][0]);
    SetBound(j, 1, kBounds[j][1]);
  }
  kamera.SetCenter(768, 1024);
  // Not possible in the base constructor, where virtual calls do not reach this Fitness.
  InitPopulation();
}

double Kalibrace::Fitness(const double* x) {
  return SelectedReprojectionVariant().error(x, kamera, teleso);
}

void Kalibrace::SetBody(double a, double b, double c) { SetBody(Teleso(a, b, c)); }

void Kalibrace::SetBody(Teleso body) {
  teleso = std::move(body);
  InitPopulation();
}

void Kalibrace::SetImagePoint(int zobrX, int zobrY, int i) { teleso.SetImagePoint(zobrX, zobrY, i); }

void Kalibrace::SetCenter(double cx, double cy) { kamera.SetCenter(cx, cy); }
