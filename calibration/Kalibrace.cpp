#include "calibration/Kalibrace.h"

#include <cmath>

Kalibrace::Kalibrace() : Diferencialni(8) {
  for (int j = 0; j < 8; ++j) {
    SetBound(j, 0, kBounds[j][0]);
    SetBound(j, 1, kBounds[j][1]);
  }
  kamera.SetCenter(768, 1024);
  InitPopulation();
}

double Kalibrace::Fitness(const double* x) {
  SetCamera(kamera, x);
  const Projection view(kamera);
  double sum = 0;
  for (const ObservedPoint& p : teleso.Observed()) {
    const double zc = view.Depth(p.x, p.y, p.z);
    const double du = p.column - view.Column(p.x, p.y, p.z, zc);
    const double dv = p.row - view.Row(p.x, p.y, p.z, zc);
    sum = (du * du + dv * dv) + sum;
  }
  return std::sqrt(sum);
}

void Kalibrace::SetBody(double a, double b, double c) { SetBody(Teleso(a, b, c)); }

void Kalibrace::SetBody(const Teleso& body) {
  teleso = body;
  InitPopulation();
}

void Kalibrace::SetImagePoint(int zobrX, int zobrY, int i) { teleso.SetImagePoint(zobrX, zobrY, i); }

void Kalibrace::SetCenter(double cx, double cy) { kamera.SetCenter(cx, cy); }
