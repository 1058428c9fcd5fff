// A calibration problem: the image centre, the body's points with the pixel
// positions at which they were observed, the search bounds and the body's
// connections. Both optimizers are set up from one such value, whether it is
// the built-in box or was read from a file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calibration/LeastSquares.h"
#include "calibration/Teleso.h"
#include "gpu/DeviceMath.h"

struct Options;

struct ProblemPoint {
  double x, y, z;  // body units
  // Whole pixels; a value of 0 or less means the point was not observed.
  int column, row;
  // The position as measured, before rounding to whole pixels: what the
  // least-squares polish fits. The whole pixels unless given otherwise.
  double measuredColumn = column, measuredRow = row;
};

// Whether the objectives count the point: both its column and its row are positive.
inline bool IsObserved(const ProblemPoint& p) { return p.column > 0 && p.row > 0; }

struct Problem {
  double centerColumn, centerRow;  // pixels; the device truncates them toward zero
  std::vector<ProblemPoint> points;
  // {lower, upper} of fx, fy, alfa, beta, gama, tx, ty, tz.
  std::array<std::array<double, 2>, 8> bounds;
  std::vector<std::array<int, 2>> connections;
  // The least objective value the problem has, when its author knows it: the
  // reference optimum of the targets.
  std::optional<double> reference;
};

// The body of the problem, unobserved, with its connections.
Teleso BodyOf(const Problem& problem);

// How many points are observed (IsObserved): the ones the objectives count.
int ObservedCount(const Problem& problem);

// The observed points with their measured positions, the centre as given and
// the bounds: what the least-squares polish fits.
Observations ObservationsOf(const Problem& problem);
// The same at the whole pixels the optimizers are given: the data of the
// objective common to both optimizers, the one the host optimizer minimises
// (ObjectiveOf gives its bits), on which every run's best rows are scored.
Observations CommonObservationsOf(const Problem& problem);

// The widest bounds of a parameter: the device draws lower + a (upper -
// lower) / 2^31 with a below 2^31, and a (upper - lower) must stay finite.
constexpr double kMaxBoundWidth = 1.7976931348623157e308 / 2147483648.0;

// Why the bounds let the arithmetic overflow: a width beyond kMaxBoundWidth,
// or (with a positive least depth) residuals whose summed squares can exceed
// the largest double. Empty when they cannot.
std::optional<std::string> OverflowingBounds(const Problem& problem);

// Why the depth of an observed point can fall to zero or below for some vector
// within the bounds (the objectives divide by it): the point, its least depth
// and the vector that gives it. Empty when every depth stays positive.
std::optional<std::string> DegenerateDepth(const Problem& problem);

// The problem with `count` of its points, evenly spaced through its list
// (index k * size / count for k = 0 ... count - 1), and the connections
// between them; the value of a points sweep. At most all its points.
Problem EvenlySpacedPoints(const Problem& problem, int count);

// Why the problem cannot be run with the options.
struct ProblemRefusal {
  std::string message;  // without the program's name
  // Whether a value of the command line is at fault (a points sweep beyond the
  // problem), which is reported as an invalid command line.
  bool commandLine;
};

// Every check of a problem against the options, before any work: bounds that
// overflow the arithmetic (OverflowingBounds), a depth that
// can reach zero (unless --allow-degenerate), angle bounds beyond the portable
// sine and cosine (GPU runs with --device-math portable), fewer equations than
// parameters for the least-squares runs (TooFewEquations), and a points sweep
// value that exceeds the problem's points or leaves none observed. `name` names
// the problem in the message. Empty when it can be run.
std::optional<ProblemRefusal> CheckProblem(const Problem& problem, const std::string& name, const Options& options);

// The memory that the body of a problem of `points` points takes in each
// optimizer, and what the line that tells a user about it says.
struct BodyMemory {
  std::uint64_t perOptimizer;  // bytes: a connection flag per pair of points, and the points
  // Empty for a body too small to mention; else one line (without the
  // program's name) of what the optimizers need and why.
  std::string message;
  bool fits;  // within `available`
};
// The most points a run of the options gives the optimizers' bodies: the
// problem's, or the largest value of a points sweep.
int MostPoints(const Problem& problem, const Options& options);

// `optimizers` each hold a copy of the body; `available` is the memory the
// process may still take (AvailableMemory).
BodyMemory BodyMemoryOf(int points, int optimizers, std::uint64_t available, const std::string& name);
// The memory the system has available (MemAvailable), or less when what is
// left of the process's address-space limit (the limit less its mappings
// so far, VmSize) is below it.
std::uint64_t AvailableMemory();

// Sets the problem up on either optimizer: bounds (which draw nothing), then
// SetBody (one population draw), the centre and the observed positions, as
// whole pixels and, for the exact objective, as measured. A template, so that
// the GPU optimizer's own SetBody, which also resizes its device body, is the
// one called.
template <class Optimizer>
void SetUpProblem(Optimizer& optimizer, const Problem& problem, ObjectiveMode objective = ObjectiveMode::Rounded) {
  for (int j = 0; j < 8; ++j) {
    optimizer.SetBound(j, 0, problem.bounds[j][0]);
    optimizer.SetBound(j, 1, problem.bounds[j][1]);
  }
  optimizer.SetBody(BodyOf(problem));  // moved in: the optimizer's copy is the only one
  optimizer.SetCenter(problem.centerColumn, problem.centerRow);
  for (std::size_t i = 0; i < problem.points.size(); ++i)
    optimizer.SetImagePoint(problem.points[i].column, problem.points[i].row, static_cast<int>(i));
  if (objective == ObjectiveMode::Exact) {
    std::vector<std::array<double, 2>> measured;
    for (const ProblemPoint& p : problem.points) measured.push_back({p.measuredColumn, p.measuredRow});
    optimizer.SetMeasuredPositions(std::move(measured));
  }
}
