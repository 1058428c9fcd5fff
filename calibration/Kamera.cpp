/*
 * Projects single points through a Projection built afresh from the camera's current fields on
 * each call, so a setter takes effect at the next projection.
 */
#include "calibration/Kamera.h"

#include <cmath>

// The sines and cosines read the members alfa, beta and gama, which must therefore stay declared
// before them in the class.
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

void Kamera::SetCenter(double cx, double cy) {
  this->cx = cx;
  this->cy = cy;
}

double Kamera::GetCx() const { return cx; }
double Kamera::GetCy() const { return cy; }

double Kamera::ProjectX(Bod p) const { return ProjectX(p.x, p.y, p.z); }

double Kamera::ProjectX(double x, double y, double z) const {
  const Projection view(*this);
  return view.Column(x, y, z, view.Depth(x, y, z));
}

double Kamera::ProjectY(Bod p) const {
  const Projection view(*this);
  return view.Row(p.x, p.y, p.z, view.Depth(p.x, p.y, p.z));
}
