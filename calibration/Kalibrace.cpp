#include "calibration/Kalibrace.h"

#include <cmath>

namespace {

constexpr double kBounds[8][2] = {
    {100, 5000}, {100, 5000}, {-1.6, 1.6}, {-1.6, 1.6}, {-1.6, 1.6}, {-50, 50}, {-50, 50}, {10, 500},
};

}  // namespace

Kalibrace::Kalibrace() : Diferencialni(8) {
  for (int j = 0; j < 8; ++j) {
    SetBound(j, 0, kBounds[j][0]);
    SetBound(j, 1, kBounds[j][1]);
  }
  kamera.SetCenter(768, 1024);
  InitPopulation();
}

double Kalibrace::Fitness(const double* x) {
  kamera.SetFx(x[0]);
  kamera.SetFy(x[1]);
  kamera.SetAlfa(x[2]);
  kamera.SetBeta(x[3]);
  kamera.SetGama(x[4]);
  kamera.SetTx(x[5]);
  kamera.SetTy(x[6]);
  kamera.SetTz(x[7]);
  const Projection view(kamera);
  const Bod* points = teleso.Points();
  const int n = teleso.Count();
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const Bod& p = points[i];
    if (p.ZobrX > 0 && p.ZobrY > 0) {
      const double zc = view.Depth(p.x, p.y, p.z);
      const double du = p.ZobrX - view.Column(p.x, p.y, p.z, zc);
      const double dv = p.ZobrY - view.Row(p.x, p.y, p.z, zc);
      sum = (du * du + dv * dv) + sum;
    }
  }
  return std::sqrt(sum);
}

void Kalibrace::SetBody(double a, double b, double c) {
  const Teleso box(a, b, c);
  teleso = box;
  InitPopulation();
}

void Kalibrace::SetImagePoint(int zobrX, int zobrY, int i) { teleso.SetImagePoint(zobrX, zobrY, i); }

void Kalibrace::SetCenter(double cx, double cy) { kamera.SetCenter(cx, cy); }
