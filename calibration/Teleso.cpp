#include "calibration/Teleso.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// A new array of n flags, all false; point 0 of a body has none (null).
std::unique_ptr<bool[]> NewFlags(int n) {
  return n > 0 ? std::make_unique<bool[]>(n) : nullptr;
}

}  // namespace

Teleso::Teleso(double a, double b, double c) {
  double X = (-a) / 2;
  double Y = b / 2;
  double Z = (-c) / 2;
  for (int i = 0; i < 8; ++i) {
    AddPoint(X, Y, Z);
    X = -X;
    if (X < 0) Y = -Y;
    if (X < 0 && Y > 0) Z = -Z;
  }
}

Teleso::Teleso(const Teleso& other) {
  for (int i = 0; i < other.Count(); ++i) {
    std::unique_ptr<bool[]> flags = NewFlags(i);
    std::copy_n(other.points[i].spoj, i, flags.get());
    Push(other.points[i], std::move(flags));
  }
  measured = other.measured;
}

Teleso& Teleso::operator=(const Teleso& other) {
  // Self-assignment must keep the flag arrays (and so every spoj address).
  if (this != &other) {
    Teleso copy(other);
    points.swap(copy.points);
    spoje.swap(copy.spoje);
    measured.swap(copy.measured);
    observedStale = true;
  }
  return *this;
}

Teleso::Teleso(Teleso&& other) noexcept { *this = std::move(other); }

Teleso& Teleso::operator=(Teleso&& other) noexcept {
  if (this != &other) {
    points = std::move(other.points);
    spoje = std::move(other.spoje);
    measured = std::move(other.measured);
    other.points.clear();
    other.spoje.clear();
    other.measured.clear();
    observedStale = other.observedStale = true;
  }
  return *this;
}

void Teleso::SetImagePoint(int zobrX, int zobrY, int i) {
  points[i].ZobrX = zobrX;
  points[i].ZobrY = zobrY;
  measured.clear();
  observedStale = true;
}

void Teleso::ClearImagePoints() {
  for (Bod& p : points) p.ZobrX = p.ZobrY = 0;
  measured.clear();
  observedStale = true;
}

void Teleso::SetMeasuredPositions(std::vector<std::array<double, 2>> positions) {
  if (!positions.empty() && positions.size() != points.size())
    throw std::invalid_argument("measured positions: " + std::to_string(positions.size()) + " for " +
                                std::to_string(points.size()) + " points");
  measured = std::move(positions);
  observedStale = true;
}

void Teleso::Push(const Bod& p, std::unique_ptr<bool[]> flags) {
  // Make room first (growing geometrically) so that a failed allocation leaves
  // both lists as they were.
  if (points.size() == points.capacity()) points.reserve(2 * points.size() + 1);
  if (spoje.size() == spoje.capacity()) spoje.reserve(2 * spoje.size() + 1);
  points.push_back(p);
  points.back().spoj = flags.get();
  spoje.push_back(std::move(flags));
  measured.clear();
  observedStale = true;
}

void Teleso::AddPoint(double x, double y, double z) {
  Push(Bod{x, y, z, 0, 0, nullptr}, NewFlags(Count()));
}

void Teleso::AppendPoint(Bod p) { Push(p, std::unique_ptr<bool[]>(p.spoj)); }

void Teleso::RemovePoint(int k) {
  // Old point i (i > k) becomes point i - 1: its flag k is dropped and those
  // above move down. The new arrays are built before anything changes, so a
  // failed allocation leaves the body as it was.
  std::vector<std::unique_ptr<bool[]>> renumbered;
  renumbered.reserve(Count() - k - 1);
  for (int i = k + 1; i < Count(); ++i) {
    const bool* old = points[i].spoj;
    std::unique_ptr<bool[]> flags = NewFlags(i - 1);
    for (int j = 0; j < i - 1; ++j) flags[j] = old[j < k ? j : j + 1];
    renumbered.push_back(std::move(flags));
  }
  points.erase(points.begin() + k);
  spoje.erase(spoje.begin() + k);
  for (int i = k; i < Count(); ++i) {
    points[i].spoj = renumbered[i - k].get();
    spoje[i] = std::move(renumbered[i - k]);
  }
  measured.clear();
  observedStale = true;
}

void Teleso::CollectObserved() const {
  ObservedPoints collected;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Bod& p = points[i];
    if (p.ZobrX > 0 && p.ZobrY > 0) {
      collected.x.push_back(p.x);
      collected.y.push_back(p.y);
      collected.z.push_back(p.z);
      collected.column.push_back(measured.empty() ? static_cast<double>(p.ZobrX) : measured[i][0]);
      collected.row.push_back(measured.empty() ? static_cast<double>(p.ZobrY) : measured[i][1]);
    }
  }
  // Swapped in whole, so that a failed allocation leaves the cache stale, not half built.
  observed = std::move(collected);
  observedStale = false;
}

void Teleso::SetConnection(int i, int j, bool value) {
  if (i > j) points[i].spoj[j] = value;
  if (j > i) points[j].spoj[i] = value;
}

void Teleso::Connect(int i, int j) { SetConnection(i, j, true); }

void Teleso::Disconnect(int i, int j) { SetConnection(i, j, false); }

std::vector<Bod> DeviceImage(const Teleso& body) {
  std::vector<Bod> image;
  image.reserve(body.Count());
  for (int i = 0; i < body.Count(); ++i) image.push_back(body.GetPoint(i));
  return image;
}
