/*
 * Turns the figures of a polished camera into named conditions, each with a sentence of detail
 * carrying the numbers behind it. The helpers for rank, conditioning and bounds each return one
 * condition or nothing, and CameraConditions collects them in a fixed order, then adds convergence
 * and the radial test of RadialPatternOf. Diagnose works a level higher: it starts from the
 * conditions already stored in the answer's record and adds one when other runs' objectives lie
 * clearly above the answer's. Nothing is kept between calls.
 */
#include "app/analysis/Diagnostics.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <limits>
#include <cstdio>

#include "app/common/Format.h"
#include "calibration/Kalibrace.h"

namespace {

const auto& kNames = Kalibrace::kParameterNames;

// The scale a parameter's standard error is compared with (see kRelativeErrorLimit).
double Scale(int j, const Polished& camera) {
  // Indices 0, 1 and 7 are measured against their own size, 2 to 4 against 1, and 5 and 6 against
  // entry 7. With entry 7 at 500, a standard error of 30 on entry 5 exceeds 0.05 * 500 = 25 and
  // counts as loose.
  if (j <= 1 || j == 7) return std::fabs(camera.vector[j]);
  if (j <= 4) return 1;
  return std::fabs(camera.vector[7]);
}

}  // namespace

RadialPattern RadialPatternOf(const Observations& o, const Polished& camera) {
  // The fit pairs e[2i] with the column and e[2i + 1] with the row of point i, so g1 and g2 must
  // keep that interleaving.
  const std::vector<double> e = ResidualsOf(o, camera.vector.data());
  const int m = o.points.Count();
  // The regressors, per point (u, v) r and (u, v) r^3 with (u, v) the unit
  // vector from the centre, radii scaled by the largest so that the normal
  // equations stay well conditioned.
  std::vector<double> g1(2 * m), g2(2 * m);
  double largest = 0;
  for (int i = 0; i < m; ++i)
    largest = std::max(largest, std::hypot(o.points.column[i] - o.centerColumn, o.points.row[i] - o.centerRow));
  // With no points, or all of them on the centre, the largest radius is 0; dividing by 1 instead
  // keeps NaN out of the regressors.
  if (largest == 0) largest = 1;
  for (int i = 0; i < m; ++i) {
    const double dc = (o.points.column[i] - o.centerColumn) / largest, dr = (o.points.row[i] - o.centerRow) / largest;
    const double r2 = dc * dc + dr * dr;
    g1[2 * i] = dc, g1[2 * i + 1] = dr;
    g2[2 * i] = dc * r2, g2[2 * i + 1] = dr * r2;
  }
  // The sums of the 2 by 2 normal equations for e = c1 g1 + c2 g2, with ssr the residuals' own sum
  // of squares.
  double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0, ssr = 0;
  for (int k = 0; k < 2 * m; ++k) {
    a11 += g1[k] * g1[k], a12 += g1[k] * g2[k], a22 += g2[k] * g2[k];
    b1 += g1[k] * e[k], b2 += g2[k] * e[k];
    ssr += e[k] * e[k];
  }
  const double det = a11 * a22 - a12 * a12;
  // Cramer's rule. If the determinant is not positive, as when every point sits on the centre,
  // both coefficients become 0: the pattern then explains nothing and the noise is taken from the
  // raw residuals.
  const double c1 = det > 0 ? (a22 * b1 - a12 * b2) / det : 0, c2 = det > 0 ? (a11 * b2 - a12 * b1) / det : 0;
  std::vector<double> rest(2 * m);
  for (int k = 0; k < 2 * m; ++k) rest[k] = std::fabs(e[k] - c1 * g1[k] - c2 * g2[k]);
  // At the least-squares solution the drop in the sum of squares equals c1 b1 + c2 b2, so no
  // second pass over the residuals is needed.
  const double explained = c1 * b1 + c2 * b2;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // This must come before the median: without points rest is empty and rest[m] would read past its
  // end.
  if (m == 0) return {nan, nan, nan};
  // Only the element at m has to be in its sorted place. Of 2m values it is the upper of the two
  // middle ones: for 12 points, the 13th smallest of 24.
  std::nth_element(rest.begin(), rest.begin() + m, rest.end());
  // Eight fitted parameters leave 2m - 8 degrees of freedom, positive only from m = 5 on, where it
  // is 2; below that the RMS is NaN. The factor 1.4826 turns the median absolute value of normal
  // noise into its standard deviation.
  return {ssr > 0 ? explained / ssr : 0, m > 4 ? std::sqrt(ssr / (2 * m - 8)) : nan, 1.4826 * rest[m]};
}

namespace {

// "under-determined": fewer equations than parameters, or a Jacobian short of full rank.
std::optional<Condition> UnderDetermined(const Uncertainty& u, int observed) {
  std::vector<std::string> undetermined;
  for (int j = 0; j < 8; ++j)
    if (!u.determined[j]) undetermined.push_back(kNames[j]);
  // Tested before the rank, so that too few points are reported as such and not as a rank
  // deficiency.
  if (u.degreesOfFreedom < 0)
    return Condition{"under-determined", TooFewEquations(observed)};
  if (u.rank < 8)
    return Condition{"under-determined", "the Jacobian has rank " + std::to_string(u.rank) +
                                             " of 8 at the camera; not determined: " + Joined(undetermined)};
  return std::nullopt;
}

// "ill-conditioned": a standard error large for its parameter's scale, or two parameters tied.
std::optional<Condition> IllConditioned(const Polished& camera, const Uncertainty& u) {
  std::vector<std::string> loose, tied;
  // A NaN standard error compares false and is not listed; an infinite one is, for any finite
  // scale.
  for (int j = 0; j < 8; ++j)
    if (u.standardErrors[j] > kRelativeErrorLimit * Scale(j, camera))
      loose.push_back(std::string(kNames[j]) + " " + Brief(camera.vector[j]) + " +- " + Brief(u.standardErrors[j]));
  // Starting j after i visits each of the 28 pairs once and leaves out the diagonal.
  for (int i = 0; i < 8; ++i)
    for (int j = i + 1; j < 8; ++j)
      if (std::fabs(u.Correlation(i, j)) > kCorrelationLimit)
        tied.push_back(std::string(kNames[i]) + "-" + kNames[j] + " " + Brief(u.Correlation(i, j)));
  std::vector<std::string> why;
  if (!loose.empty())
    why.push_back("standard error above " + Brief(100 * kRelativeErrorLimit) + " % of scale: " + Joined(loose));
  if (!tied.empty()) why.push_back("correlation beyond " + Brief(kCorrelationLimit) + ": " + Joined(tied));
  if (why.empty()) return std::nullopt;
  return Condition{"ill-conditioned", Joined(why, "; ")};
}

// "at bound": a parameter within kBoundShare of its range from a bound.
std::optional<Condition> AtBound(const Polished& camera, const Bounds& bounds) {
  std::vector<std::string> at;
  // An angle on a bound short of half a turn: the pose may lie beyond it.
  const char* narrowAngle = nullptr;
  for (int j = 0; j < 8; ++j) {
    // For a range of 0 to 2000 the margin is 2, so 1998.5 is at its upper bound and 1997 is not.
    const double margin = kBoundShare * (bounds[j][1] - bounds[j][0]);
    const double v = camera.vector[j];
    for (int side : {0, 1}) {
      // The distance is signed: a value outside its range gives a negative one and counts as at
      // the bound too.
      if (side ? bounds[j][1] - v > margin : v - bounds[j][0] > margin) continue;
      at.push_back(std::string(kNames[j]) + " " + Brief(v) + " at its " + (side ? "upper" : "lower") + " bound " +
                   Brief(bounds[j][side]));
      // Only the first such angle is kept for the hint. A bound of 1.5 qualifies, one of 3.2 does
      // not.
      if (j >= 2 && j <= 4 && std::fabs(bounds[j][side]) < 3.14 && !narrowAngle) narrowAngle = kNames[j];
    }
  }
  if (at.empty()) return std::nullopt;
  std::string detail = Joined(at);
  if (narrowAngle)
    detail += "; the pose may lie beyond the angle's bound: wider bounds in the problem file reach it (\"" +
              std::string(narrowAngle) + "\": [-3.2, 3.2])";
  return Condition{"at bound", detail};
}

}  // namespace

std::vector<Condition> CameraConditions(const RunRecord& run, const Observations& observations) {
  std::vector<Condition> conditions;
  // Both are dereferenced below, so a run lacking either has no conditions at all.
  if (!run.polished || !run.uncertainty) return conditions;
  const Polished& camera = *run.polished;
  const Uncertainty& u = *run.uncertainty;
  const int observed = run.residuals.observed;
  for (const std::optional<Condition>& c : {UnderDetermined(u, observed), IllConditioned(camera, u),
                                            AtBound(camera, observations.bounds)})
    if (c) conditions.push_back(*c);

  if (!camera.converged)
    conditions.push_back({"not converged", "the least-squares polish stopped after " +
                                               std::to_string(camera.iterations) +
                                               " iterations without meeting a tolerance: " + camera.stopped});

  if (observed >= kMisfitPoints) {
    const RadialPattern p = RadialPatternOf(observations, camera);
    // A NaN share, RMS or noise fails these comparisons and reports no misfit. With a noise of 0.1
    // px the RMS must reach 0.15 px.
    if (p.share >= kMisfitShare && p.rms >= kMisfitRatio * p.noise)
      conditions.push_back(
          {"misfit", "the residuals are systematic: RMS " + Formatted("%.3g", p.rms) + " px per coordinate, " +
                         Formatted("%.3g", p.rms / p.noise) + " times the noise of " + Formatted("%.3g", p.noise) +
                         " px beside a pattern radial about the centre, which holds " +
                         Formatted("%.0f", 100 * p.share) +
                         " % of their sum of squares; lens distortion (the model has none) or a wrong centre is the "
                         "likely cause"});
  }
  return conditions;
}

// For an answer of 2 the threshold is 2 * 1.0001 + 0.000001 = 2.000201, so 2.0003 is another
// minimum and 2.0001 is not. For an answer of 0 only the absolute gap remains.
bool InOtherMinimum(const RunRecord& run, const RunRecord& answer) {
  return run.polished && answer.polished &&
         run.polished->objective > answer.polished->objective * (1 + kMinimumGap) + kMinimumGapPixels;
}

std::vector<Condition> Diagnose(const std::vector<RunRecord>& runs, const RunRecord* found) {
  if (!found) return {};
  const RunRecord& answer = *found;
  std::vector<Condition> conditions = answer.conditions;
  std::vector<std::string> parts;
  for (const char* name : kOptimizerNames) {
    // count takes in every run of this optimizer, polished or not, while other takes only those in
    // another minimum; the message gives both, as in "2 of 10".
    int count = 0, other = 0;
    std::vector<std::string> repetitions, objectives;
    for (const RunRecord& r : runs) {
      if (r.optimizer != name) continue;
      ++count;
      if (!InOtherMinimum(r, answer)) continue;
      ++other;
      repetitions.push_back(std::to_string(r.repetition));
      objectives.push_back(Brief(r.polished->objective));
    }
    if (other)
      parts.push_back(std::to_string(other) + " of " + std::to_string(count) + " " + name +
                      " runs ended in another minimum (objective " + Joined(objectives) + " against " +
                      Brief(answer.polished->objective) + "): repetition" + (other == 1 ? " " : "s ") +
                      Joined(repetitions));
  }
  // One condition covers all optimizers, with their parts joined, so the name appears once in
  // ConditionNames.
  if (!parts.empty()) conditions.push_back({"runs disagree", Joined(parts, "; ")});
  return conditions;
}

// The separator goes before each name but the first: "at bound" and "misfit" give "at
// bound;misfit". A condition's name must therefore not contain a semicolon itself.
std::string ConditionNames(const std::vector<Condition>& conditions) {
  std::string names;
  for (const Condition& c : conditions) names += (names.empty() ? "" : ";") + c.name;
  return names;
}
