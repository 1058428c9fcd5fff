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
// sines and cosines are formed once. Each product associates left to right,
// (cg * sa) * sb for cg * sa * sb, and each sum keeps its terms in order, so a
// point gets the same bits as from one Kamera projection alone. A template, so
// that the least-squares polish differentiates the very same arithmetic
// (T = a Ceres Jet) that the objective evaluates (T = double).
template <class T>
struct BasicProjection {
  // From the sines and cosines of alfa, beta and gama, then the other parameters.
  BasicProjection(const T& sa, const T& ca, const T& sb, const T& cb, const T& sg, const T& cg, const T& fx,
                  const T& fy, const T& tx, const T& ty, const T& tz, double cx, double cy)
      : xx(cg * cb),
        xy(cg * sa * sb),
        xz(cg * ca * sb),
        xy2(sg * ca),
        xz2(sa * sg),
        yx(sg * cb),
        yy(sg * sa * sb),
        yz(sg * ca * sb),
        yy2(ca * cg),
        yz2(sa * cg),
        zx(-sb),
        zy(sa * cb),
        zz(ca * cb),
        fx(fx), fy(fy), tx(tx), ty(ty), tz(tz), cx(cx), cy(cy) {}

  // Zc: row 3 of the rotation applied to the point, plus tz.
  T Depth(double x, double y, double z) const { return zx * x + zy * y + zz * z + tz; }
  // Image column and row of the point at depth zc = Depth(x, y, z).
  T Column(double x, double y, double z, const T& zc) const {
    return ((xx * x + xy * y + xz * z - xy2 * y + xz2 * z + tx) * fx) / zc + cx;
  }
  T Row(double x, double y, double z, const T& zc) const {
    return ((yx * x + yy * y + yz * z + yy2 * y - yz2 * z + ty) * fy) / zc + cy;
  }

  // Coefficient of each term: row (x, y, z) of the rotation, then the column's.
  T xx, xy, xz, xy2, xz2;
  T yx, yy, yz, yy2, yz2;
  T zx, zy, zz;
  T fx, fy, tx, ty, tz;
  double cx, cy;
};

// The projection of a Kamera, from its sine and cosine caches.
struct Projection : BasicProjection<double> {
  explicit Projection(const Kamera& k)
      : BasicProjection(k.sinAlfa, k.cosAlfa, k.sinBeta, k.cosBeta, k.sinGama, k.cosGama, k.fx, k.fy, k.tx, k.ty,
                        k.tz, k.cx, k.cy) {}
};
