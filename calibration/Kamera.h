// Pinhole camera with a focal length per image axis, an orientation of three
// angles and a translation, mapping body points to image columns and rows.
//
// Camera coordinates are R * P + t with R = Rz(gama) * Ry(beta) * Rx(alfa),
// each a right-handed rotation (radians); the image column is
// Xc * fx / Zc + cx and the row Yc * fy / Zc + cy, in pixels. Translations are
// in body units. The projections read only the sine/cosine caches, never the
// angles, and sum their terms in one fixed order, which fixes the last bits.
#pragma once

#include <cmath>

#include "calibration/Teleso.h"

class Kamera {
 public:
  // fx = fy = 500, t = (0, 0, -100), angles (0, 0.5, 0), centre (201, 201).
  Kamera();

  // Inline: the calibration objective writes all eight parameters per vector.
  void SetFx(double value) { fx = value; }
  void SetFy(double value) { fy = value; }
  void SetTx(double value) { tx = value; }
  void SetTy(double value) { ty = value; }
  void SetTz(double value) { tz = value; }
  void SetAlfa(double value) {
    alfa = value;
    sinAlfa = std::sin(value);
    cosAlfa = std::cos(value);
  }
  void SetBeta(double value) {
    beta = value;
    sinBeta = std::sin(value);
    cosBeta = std::cos(value);
  }
  void SetGama(double value) {
    gama = value;
    sinGama = std::sin(value);
    cosGama = std::cos(value);
  }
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
};

// One camera state prepared for projecting many points: the products of the
// sine and cosine caches are formed once. Each product associates left to
// right, (cg * sa) * sb for cg * sa * sb, and each sum keeps its terms in
// order, so a point gets the same bits as from one Kamera projection alone.
struct Projection {
  explicit Projection(const Kamera& k)
      : xx(k.cosGama * k.cosBeta),
        xy(k.cosGama * k.sinAlfa * k.sinBeta),
        xz(k.cosGama * k.cosAlfa * k.sinBeta),
        xy2(k.sinGama * k.cosAlfa),
        xz2(k.sinAlfa * k.sinGama),
        yx(k.sinGama * k.cosBeta),
        yy(k.sinGama * k.sinAlfa * k.sinBeta),
        yz(k.sinGama * k.cosAlfa * k.sinBeta),
        yy2(k.cosAlfa * k.cosGama),
        yz2(k.sinAlfa * k.cosGama),
        zx(-k.sinBeta),
        zy(k.sinAlfa * k.cosBeta),
        zz(k.cosAlfa * k.cosBeta),
        fx(k.fx), fy(k.fy), tx(k.tx), ty(k.ty), tz(k.tz), cx(k.cx), cy(k.cy) {}

  // Zc: row 3 of the rotation applied to the point, plus tz.
  double Depth(double x, double y, double z) const { return zx * x + zy * y + zz * z + tz; }
  // Image column and row of the point at depth zc = Depth(x, y, z).
  double Column(double x, double y, double z, double zc) const {
    return ((xx * x + xy * y + xz * z - xy2 * y + xz2 * z + tx) * fx) / zc + cx;
  }
  double Row(double x, double y, double z, double zc) const {
    return ((yx * x + yy * y + yz * z + yy2 * y - yz2 * z + ty) * fy) / zc + cy;
  }

  // Coefficient of each term: row (x, y, z) of the rotation, then the column's.
  double xx, xy, xz, xy2, xz2;
  double yx, yy, yz, yy2, yz2;
  double zx, zy, zz;
  double fx, fy, tx, ty, tz, cx, cy;
};
