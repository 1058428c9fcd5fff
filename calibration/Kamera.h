// Pinhole camera with a focal length per image axis, an orientation of three
// angles and a translation, mapping body points to image columns and rows.
//
// Camera coordinates are R * P + t with R = Rz(gama) * Ry(beta) * Rx(alfa),
// each a right-handed rotation (radians); the image column is
// Xc * fx / Zc + cx and the row Yc * fy / Zc + cy, in pixels. Translations are
// in body units. The projections read only the sine/cosine caches, never the
// angles, and sum their terms in one fixed order, which fixes the last bits.
#pragma once

#include "calibration/Teleso.h"

class Kamera {
 public:
  // fx = fy = 500, t = (0, 0, -100), angles (0, 0.5, 0), centre (201, 201).
  Kamera();

  void SetFx(double value);
  void SetFy(double value);
  void SetTx(double value);
  void SetTy(double value);
  void SetTz(double value);
  void SetAlfa(double value);
  void SetBeta(double value);
  void SetGama(double value);
  void SetCenter(double cx, double cy);
  double GetCx() const;
  double GetCy() const;

  // A depth Zc of 0 gives the infinite or undefined IEEE quotient; a point
  // behind the camera (Zc < 0) is projected mirrored through the centre.
  double ProjectX(Bod p) const;
  double ProjectX(double x, double y, double z) const;
  double ProjectY(Bod p) const;

  double fx;
  double fy;
  double tx;
  double ty;
  double tz;
  double alfa;
  double beta;
  double gama;
  double cx;
  double cy;
  double sinAlfa;
  double cosAlfa;
  double sinBeta;
  double cosBeta;
  double sinGama;
  double cosGama;

 private:
  double Zc(double x, double y, double z) const;
};
