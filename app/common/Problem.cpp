#include "app/common/Problem.h"

#include <sys/resource.h>

#include <algorithm>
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

// Brief's figure of the least number above x that it can show: a bound
// named with it admits what needs more than x.
std::string BriefAbove(double x) {
  if (!std::isfinite(x)) return Brief(x);
  for (double y = x;; y += std::fabs(x) * 1e-6 + 1e-300) {
    const std::string text = Brief(y);
    if (std::stod(text) > x) return text;
  }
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

namespace {

// The least depth of point p within the bounds b, and the alfa and beta that give it.
struct LeastDepth {
  double depth, alfa, beta;
};

LeastDepth LeastDepthOf(const ProblemPoint& p, const std::array<std::array<double, 2>, 8>& b) {
  // Depth = -sin(beta) x + cos(beta) (sin(alfa) y + cos(alfa) z) + tz; gama,
  // tx and ty play no part. Over alfa the bracket takes values between its
  // least and its largest; whichever of the two gives the least depth for a
  // beta depends on the sign of cos(beta), so both are tried.
  const Extreme low = LeastSinCos(p.y, p.z, b[2][0], b[2][1]);
  const Extreme high = LeastSinCos(-p.y, -p.z, b[2][0], b[2][1]);
  Extreme alfa = low, beta = LeastSinCos(-p.x, low.value, b[3][0], b[3][1]);
  const Extreme other = LeastSinCos(-p.x, -high.value, b[3][0], b[3][1]);
  if (other.value < beta.value) alfa = high, beta = other;
  return {beta.value + b[7][0], alfa.at, beta.at};
}

}  // namespace

std::optional<std::string> DegenerateDepth(const Problem& problem) {
  const auto& b = problem.bounds;
  int reaching = 0, observed = 0;
  std::size_t worst = 0;
  LeastDepth deepest{std::numeric_limits<double>::infinity(), 0, 0};
  double sum[3] = {0, 0, 0};
  for (std::size_t i = 0; i < problem.points.size(); ++i) {
    const ProblemPoint& p = problem.points[i];
    if (!IsObserved(p)) continue;
    ++observed;
    sum[0] += p.x, sum[1] += p.y, sum[2] += p.z;
    const LeastDepth least = LeastDepthOf(p, b);
    if (!(least.depth > 0)) ++reaching;
    if (least.depth < deepest.depth) deepest = least, worst = i;
  }
  if (reaching == 0) return std::nullopt;
  const ProblemPoint& p = problem.points[worst];
  std::string vector;
  for (int j = 0; j < 8; ++j) {
    const double v = j == 2 ? deepest.alfa : j == 3 ? deepest.beta : b[j][0];
    vector += (j ? ", " : "") + std::string(Kalibrace::kParameterNames[j]) + " " + Brief(v);
  }
  // The depth grows with tz one for one: what the deepest point lacks at the lower bound.
  const double need = b[7][0] - deepest.depth;
  std::string why = "point " + std::to_string(worst) + " (" + Brief(p.x) + ", " + Brief(p.y) + ", " + Brief(p.z) +
                    ") reaches depth " + Brief(deepest.depth) + " within the bounds, at " + vector + " (" +
                    (reaching == 1 ? "the one" : "the least of the " + std::to_string(reaching)) + " of " +
                    std::to_string(observed) + " observed points that reach 0 or below); tz must be at least " +
                    BriefAbove(need) + " for these points (its bounds are [" + Brief(b[7][0]) + ", " +
                    Brief(b[7][1]) + "]" + (need >= b[7][1] ? ", so its upper bound must rise too" : "") + ")";
  // Moved to the points' centre, the body may need less.
  const double centre[3] = {sum[0] / observed, sum[1] / observed, sum[2] / observed};
  double centred = std::numeric_limits<double>::infinity();
  for (ProblemPoint q : problem.points)
    if (IsObserved(q)) {
      q.x -= centre[0], q.y -= centre[1], q.z -= centre[2];
      centred = std::min(centred, LeastDepthOf(q, b).depth);
    }
  if (centred > deepest.depth) {
    why += ", or centre the body: with its origin at the points' centre (" + Brief(centre[0]) + ", " +
           Brief(centre[1]) + ", " + Brief(centre[2]) + ")";
    why += centred > 0 ? " these bounds admit every point" : ", tz at least " + BriefAbove(b[7][0] - centred);
  }
  return why;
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


std::optional<std::string> OverflowingBounds(const Problem& problem) {
  constexpr double kMax = std::numeric_limits<double>::max();
  const auto& b = problem.bounds;
  for (int j = 0; j < 8; ++j)
    if (!(b[j][1] - b[j][0] <= kMaxBoundWidth))
      return std::string("the bounds of ") + Kalibrace::kParameterNames[j] + " [" + Brief(b[j][0]) + ", " +
             Brief(b[j][1]) + "] are wider than " + Brief(kMaxBoundWidth) +
             ", beyond what a draw within them can carry";
  // Every observed point's residual is at most |observed| + |centre| +
  // focal (shift + reach) / depth, where each rotated coordinate is at most
  // reach = 2 (|x| + |y| + |z|) (a rotation entry is computed as at most two
  // products of sines and cosines). Without a positive least depth nothing
  // bounds it: that is the degenerate case, refused or run as asked.
  double depth = INFINITY, reach = 0, observed = 0;
  for (const ProblemPoint& p : problem.points) {
    if (!IsObserved(p)) continue;
    depth = std::fmin(depth, LeastDepthOf(p, b).depth);
    reach = std::fmax(reach, 2 * (std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z)));
    observed = std::fmax(observed, std::fmax(std::fabs(p.measuredColumn), std::fabs(p.measuredRow)));
  }
  if (!(depth > 0)) return std::nullopt;
  const auto largest = [&b](int j, int k) {
    return std::fmax(std::fmax(std::fabs(b[j][0]), std::fabs(b[j][1])), std::fmax(std::fabs(b[k][0]), std::fabs(b[k][1])));
  };
  const double centre = std::fmax(std::fabs(problem.centerColumn), std::fabs(problem.centerRow));
  const double numerator = largest(0, 1) * (largest(5, 6) + reach);
  const double residual = observed + centre + numerator / depth;
  // 2m squares below the largest double, with a factor 4 to spare for rounding.
  const double limit = std::sqrt(kMax / (8.0 * ObservedCount(problem)));
  if (numerator < kMax && residual <= limit) return std::nullopt;
  return "the bounds let a residual reach " + Brief(residual) + " px, beyond " + Brief(limit) +
         " px, where the summed squared residuals overflow: narrow the bounds of fx, fy, tx, ty or raise tz";
}

std::optional<ProblemRefusal> CheckProblem(const Problem& problem, const std::string& name, const Options& o) {
  if (const auto why = OverflowingBounds(problem)) return ProblemRefusal{name + ": " + *why, false};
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

int MostPoints(const Problem& problem, const Options& o) {
  if (o.sweep && o.sweep->parameter == "points") return *std::max_element(o.sweep->values.begin(), o.sweep->values.end());
  return static_cast<int>(problem.points.size());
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

namespace {

// The bytes of the "key: N kB" line of a /proc file; `otherwise` without one.
std::uint64_t KibField(const char* file, const std::string& key, std::uint64_t otherwise) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) {
      std::istringstream value(line.substr(key.size()));
      std::uint64_t kib = 0;
      if (value >> kib) return kib * 1024;
    }
  return otherwise;
}

}  // namespace

std::uint64_t AvailableMemory() {
  std::uint64_t available = KibField("/proc/meminfo", "MemAvailable:", std::numeric_limits<std::uint64_t>::max());
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // What is left of the limit: the process's mappings so far count against it.
    const std::uint64_t used = KibField("/proc/self/status", "VmSize:", 0);
    const std::uint64_t left = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    available = std::min<std::uint64_t>(available, left);
  }
  return available;
}
