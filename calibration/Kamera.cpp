#include "calibration/Kamera.h"

#include <cmath>

Kamera::Kamera()
    : fx(500),
      fy(500),
      tx(0),
      ty(0),
      tz(-100),
      alfa(0),
      beta(0.5),
      gama(0),
      cx(201),
      cy(201),
      sinAlfa(std::sin(alfa)),
      cosAlfa(std::cos(alfa)),
      sinBeta(std::sin(beta)),
      cosBeta(std::cos(beta)),
      sinGama(std::sin(gama)),
      cosGama(std::cos(gama)) {}

void Kamera::SetFx(double value) { fx = value; }
void Kamera::SetFy(double value) { fy = value; }
void Kamera::SetTx(double value) { tx = value; }
void Kamera::SetTy(double value) { ty = value; }
void Kamera::SetTz(double value) { tz = value; }

void Kamera::SetAlfa(double value) {
  alfa = value;
  sinAlfa = std::sin(value);
  cosAlfa = std::cos(value);
}

void Kamera::SetBeta(double value) {
  beta = value;
  sinBeta = std::sin(value);
  cosBeta = std::cos(value);
}

void Kamera::SetGama(double value) {
  gama = value;
  sinGama = std::sin(value);
  cosGama = std::cos(value);
}

void Kamera::SetCenter(double cx, double cy) {
  this->cx = cx;
  this->cy = cy;
}

double Kamera::GetCx() const { return cx; }
double Kamera::GetCy() const { return cy; }

// Row 3 of R applied to the point, plus tz.
double Kamera::Zc(double x, double y, double z) const {
  return -sinBeta * x + sinAlfa * cosBeta * y + cosAlfa * cosBeta * z + tz;
}

double Kamera::ProjectX(Bod p) const { return ProjectX(p.x, p.y, p.z); }

double Kamera::ProjectX(double x, double y, double z) const {
  const double Xc = cosGama * cosBeta * x + cosGama * sinAlfa * sinBeta * y +
                    cosGama * cosAlfa * sinBeta * z - sinGama * cosAlfa * y +
                    sinAlfa * sinGama * z + tx;
  return (Xc * fx) / Zc(x, y, z) + cx;
}

double Kamera::ProjectY(Bod p) const {
  const double Yc = sinGama * cosBeta * p.x + sinGama * sinAlfa * sinBeta * p.y +
                    sinGama * cosAlfa * sinBeta * p.z + cosAlfa * cosGama * p.y -
                    sinAlfa * cosGama * p.z + ty;
  return (Yc * fy) / Zc(p.x, p.y, p.z) + cy;
}
