#include "app/common/Problem.h"

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "app/common/Format.h"
#include "app/common/Options.h"
#include "calibration/Kalibrace.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Extreme {
  double value, at;
};

// The least value of p sin t + q cos t = R cos(t - phi), phi = atan2(p, q), for
// t in [lo, hi], and where it is. The least, -R, lies at phi + pi (one turn
// apart); the interval holds it when it spans a whole turn or when lo's angle
// past phi, taken from sin lo and cos lo rather than by reducing lo, comes within
// the interval's width of pi. Otherwise it is the lesser end. So an interval of
// any magnitude costs the sine and cosine of its ends at most.
Extreme LeastSinCos(double p, double q, double lo, double hi) {
  const double r = std::hypot(p, q);
  const double past = std::atan2(q * std::sin(lo) - p * std::cos(lo), q * std::cos(lo) + p * std::sin(lo));
  if (r > 0 && (!(hi - lo < 2 * kPi) || past + (hi - lo) >= kPi)) return {-r, lo + (kPi - past)};
  const auto f = [&](double t) { return p * std::sin(t) + q * std::cos(t); };
  const Extreme low{f(lo), lo}, high{f(hi), hi};
  return high.value < low.value ? high : low;
}

}  // namespace

Teleso BodyOf(const Problem& problem) {
  Teleso body;
  for (const ProblemPoint& p : problem.points) body.AddPoint(p.x, p.y, p.z);
  for (const auto& c : problem.connections) body.Connect(c[0], c[1]);
  return body;
}

int ObservedCount(const Problem& problem) {
  int n = 0;
  for (const ProblemPoint& p : problem.points) n += IsObserved(p);
  return n;
}

namespace {

Observations ObservationsAt(const Problem& problem, bool measured) {
  Observations o{{}, problem.centerColumn, problem.centerRow, problem.bounds};
  for (const ProblemPoint& p : problem.points)
    if (IsObserved(p)) {
      o.points.x.push_back(p.x);
      o.points.y.push_back(p.y);
      o.points.z.push_back(p.z);
      o.points.column.push_back(measured ? p.measuredColumn : p.column);
      o.points.row.push_back(measured ? p.measuredRow : p.row);
    }
  return o;
}

}  // namespace

Observations ObservationsOf(const Problem& problem) { return ObservationsAt(problem, true); }

Observations CommonObservationsOf(const Problem& problem) { return ObservationsAt(problem, false); }

std::optional<std::string> DegenerateDepth(const Problem& problem) {
  const auto& b = problem.bounds;
  for (std::size_t i = 0; i < problem.points.size(); ++i) {
    const ProblemPoint& p = problem.points[i];
    if (!IsObserved(p)) continue;
    // Depth = -sin(beta) x + cos(beta) (sin(alfa) y + cos(alfa) z) + tz; gama,
    // tx and ty play no part. Over alfa the bracket takes values between its
    // least and its largest; whichever of the two gives the least depth for a
    // beta depends on the sign of cos(beta), so both are tried.
    const Extreme low = LeastSinCos(p.y, p.z, b[2][0], b[2][1]);
    const Extreme high = LeastSinCos(-p.y, -p.z, b[2][0], b[2][1]);
    Extreme alfa = low, beta = LeastSinCos(-p.x, low.value, b[3][0], b[3][1]);
    const Extreme other = LeastSinCos(-p.x, -high.value, b[3][0], b[3][1]);
    if (other.value < beta.value) alfa = high, beta = other;
    const double depth = beta.value + b[7][0];
    if (depth > 0) continue;
    std::string vector;
    for (int j = 0; j < 8; ++j) {
      const double v = j == 2 ? alfa.at : j == 3 ? beta.at : b[j][0];
      vector += (j ? ", " : "") + std::string(Kalibrace::kParameterNames[j]) + " " + Brief(v);
    }
    return "point " + std::to_string(i) + " (" + Brief(p.x) + ", " + Brief(p.y) + ", " + Brief(p.z) +
           ") reaches depth " + Brief(depth) + " within the bounds, at " + vector;
  }
  return std::nullopt;
}

Problem EvenlySpacedPoints(const Problem& problem, int count) {
  const std::size_t size = problem.points.size();
  Problem subset = problem;
  subset.points.clear();
  subset.connections.clear();
  // Fewer points have another optimum.
  if (static_cast<std::size_t>(count) < size) subset.reference.reset();
  // The new index of each kept point, -1 for the others.
  std::vector<int> kept(size, -1);
  for (int k = 0; k < count; ++k) {
    const std::size_t i = k * size / count;
    kept[i] = k;
    subset.points.push_back(problem.points[i]);
  }
  for (const auto& [a, b] : problem.connections)
    if (kept[a] >= 0 && kept[b] >= 0) subset.connections.push_back({kept[a], kept[b]});
  return subset;
}


std::optional<ProblemRefusal> CheckProblem(const Problem& problem, const std::string& name, const Options& o) {
  if (!o.allowDegenerate)
    if (const auto why = DegenerateDepth(problem))
      return ProblemRefusal{name + ": " + *why +
                                "; the objectives divide by the depth: narrow the bounds or pass --allow-degenerate",
                            false};
  if (o.runGpu && o.deviceMath == DeviceMath::Portable)
    for (int j = 2; j <= 4; ++j) {  // the angles
      const auto [lower, upper] = problem.bounds[j];
      if (!WithinPortableRange(lower, upper)) {
        char bounds[128];
        std::snprintf(bounds, sizeof bounds, "[%g, %g]", lower, upper);
        return ProblemRefusal{name + ": --device-math portable: the bounds " + bounds + " of " +
                                  Kalibrace::kParameterNames[j] +
                                  " exceed [-2 pi, 2 pi], where the portable sine and cosine are checked",
                              false};
      }
    }
  if (o.runLsq)
    if (const std::string few = TooFewEquations(ObservedCount(problem)); !few.empty())
      return ProblemRefusal{name + ": --optimizers lsq: " + few + ", so least squares has nothing to solve", false};
  if (o.sweep && o.sweep->parameter == "points")
    for (int value : o.sweep->values)
      if (value > static_cast<int>(problem.points.size()) || ObservedCount(EvenlySpacedPoints(problem, value)) == 0)
        return ProblemRefusal{"--sweep: Value " + std::to_string(value) + " is not 1 to the " +
                                  std::to_string(problem.points.size()) +
                                  " points of the problem, or leaves none observed",
                              true};
  return std::nullopt;
}

BodyMemory BodyMemoryOf(int points, int optimizers, std::uint64_t available, const std::string& name) {
  // Point i holds i flags of a byte (Teleso), and each point a 40-byte record
  // and its array's allocation.
  constexpr std::uint64_t kPerPoint = 40 + 8 + 16;
  const std::uint64_t n = static_cast<std::uint64_t>(points);
  const std::uint64_t each = n * (n - 1) / 2 + kPerPoint * n;
  const std::uint64_t all = each * static_cast<std::uint64_t>(optimizers);
  // Below this nobody needs to be told.
  constexpr std::uint64_t kWorthSaying = 64ull << 20;
  BodyMemory m{each, "", all <= available};
  if (all < kWorthSaying && m.fits) return m;
  const auto gib = [](std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f GiB", bytes / double(1ull << 30));
    return std::string(text);
  };
  m.message = name + ": " + std::to_string(points) + " points need " + gib(all) + " for the body in " +
              std::to_string(optimizers) + (optimizers == 1 ? " optimizer" : " optimizers") + " (" + gib(each) +
              " each: a connection flag per pair of points, which grows with the square of the points)";
  if (!m.fits) m.message += ", more than the " + gib(available) + " available";
  return m;
}

std::uint64_t AvailableMemory() {
  std::uint64_t available = std::numeric_limits<std::uint64_t>::max();
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);)
    if (line.rfind("MemAvailable:", 0) == 0) {
      std::istringstream in(line.substr(13));
      std::uint64_t kib = 0;
      if (in >> kib) available = kib * 1024;
    }
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    available = std::min<std::uint64_t>(available, limit.rlim_cur);
  return available;
}
