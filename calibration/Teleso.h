// The rigid body seen by the camera: numbered points in the body's own frame,
// the image position at which each was observed, and a symmetric connection
// relation between pairs of points (the edges of a wire frame).
//
// Connection flags are stored triangularly: point i holds i flags, and flag j
// (j < i) is true when points i and j are connected; point 0 holds none.
//
// Device kernels read `Bod` fields, so this header stays plain C++17 for nvcc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

// One point of the body. Its bytes are the 40-byte device record that the
// upload copies verbatim: x, y, z at 0, 8, 16, ZobrX and ZobrY at 24 and 28,
// spoj at 32 (the device never reads spoj).
struct Bod {
  double x;
  double y;
  double z;
  int ZobrX;  // observed image column in pixels; 0 or less: not observed
  int ZobrY;  // observed image row in pixels; 0 or less: not observed
  // Flags of the connections to points 0 ... i-1 (null for point 0); owned by
  // the body that holds the point, never by a copy of the record.
  bool* spoj;
};

static_assert(std::is_standard_layout<Bod>::value && std::is_trivially_copyable<Bod>::value,
              "Bod is copied to the device byte for byte");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(Bod) == 40, "device record is 40 bytes");
static_assert(offsetof(Bod, x) == 0 && offsetof(Bod, y) == 8 && offsetof(Bod, z) == 16 &&
                  offsetof(Bod, ZobrX) == 24 && offsetof(Bod, ZobrY) == 28 &&
                  offsetof(Bod, spoj) == 32,
              "device record layout");
#endif

// The points observed on both axes as the calibration objective reads them:
// five flat arrays in index order, the image positions converted to double
// (which is exact), or the positions as measured where the body has them. Flat arrays let the compiler form several points' residuals
// per vector instruction.
struct ObservedPoints {
  std::vector<double> x, y, z;
  std::vector<double> column, row;
  int Count() const { return static_cast<int>(x.size()); }
};

// Indices passed to any operation must lie in [0, Count()); nothing checks them.
class Teleso {
 public:
  // Empty body.
  Teleso() = default;
  // The 8 corners of an a x b x c box centred on the origin, unobserved and
  // unconnected. Starting from (-a/2, b/2, -c/2), each step flips x, then y
  // when x became negative, then z when also y became positive: for positive
  // edges bit 0 of the index picks +x, bit 1 picks -y, bit 2 picks +z.
  Teleso(double a, double b, double c);

  // Copies are deep: the copy owns fresh flag arrays with the same contents.
  Teleso(const Teleso& other);
  Teleso& operator=(const Teleso& other);
  // Moves keep the flag arrays, and so every spoj address, and leave `other` empty.
  Teleso(Teleso&& other) noexcept;
  Teleso& operator=(Teleso&& other) noexcept;

  int Count() const { return static_cast<int>(points.size()); }
  // A copy of point i; its spoj still refers to (and stays owned by) this body.
  Bod GetPoint(int i) const { return points[i]; }
  // The points whose ZobrX and ZobrY are both positive, in index order; valid
  // until the body changes. Built on the first call after a change, so the
  // objective reads flat doubles and the edits stay cheap.
  const ObservedPoints& Observed() const {
    if (observedStale) CollectObserved();
    return observed;
  }
  void SetImagePoint(int zobrX, int zobrY, int i);
  void ClearImagePoints();
  // The positions as measured (column, row in fractional pixels), one per
  // point, which Observed() then gives in place of the whole pixels; ZobrX and
  // ZobrY still decide which points are observed, and the device record keeps
  // them. Any later edit of the points or their image positions drops them, so
  // that they never fall out of step. Empty: none.
  void SetMeasuredPositions(std::vector<std::array<double, 2>> positions);
  const std::vector<std::array<double, 2>>& MeasuredPositions() const { return measured; }

  // Appends an unobserved, unconnected point.
  void AddPoint(double x, double y, double z);
  // Appends p unchanged and takes ownership of p.spoj, which must be an array of
  // exactly Count() flags allocated with new bool[Count()] and owned by nobody
  // else, or null when the body is empty.
  void AppendPoint(Bod p);
  // Later points move down one place; their connections are renumbered and
  // those to point k vanish.
  void RemovePoint(int k);

  // Argument order does not matter; connecting a point to itself does nothing.
  void Connect(int i, int j);
  void Disconnect(int i, int j);

 private:
  void SetConnection(int i, int j, bool value);
  void Push(const Bod& p, std::unique_ptr<bool[]> flags);
  void CollectObserved() const;

  std::vector<Bod> points;
  // spoje[i] owns the array that points[i].spoj designates.
  std::vector<std::unique_ptr<bool[]>> spoje;
  std::vector<std::array<double, 2>> measured;  // empty, or one per point
  // A cache of what Observed() returns; every edit of the points marks it stale.
  mutable ObservedPoints observed;
  mutable bool observedStale = true;
};

// The body's points in order as GetPoint copies: the bytes of this array are the
// device image of the body (spoj carries the host address unchanged).
std::vector<Bod> DeviceImage(const Teleso& body);
