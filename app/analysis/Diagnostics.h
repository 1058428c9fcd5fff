// Facts that say when a calibrated camera is not to be trusted: about the
// problem (too few or badly placed points), about the camera (a parameter on
// its bound) and about the runs (some ended in another minimum). They change no
// exit status: the benchmark ran all the same.
#pragma once

#include <string>
#include <vector>

#include "app/common/RunRecord.h"
#include "calibration/LeastSquares.h"

// A standard error above this share of its parameter's scale is ill-conditioned.
// The scale: the value itself for fx, fy and tz; one radian for the angles;
// the depth tz for tx and ty (a lateral shift seen from the depth is an angle).
constexpr double kRelativeErrorLimit = 0.05;
// A correlation of two parameters beyond this (in magnitude) is ill-conditioned.
constexpr double kCorrelationLimit = 0.999;
// A parameter within this share of its range from a bound is at that bound.
constexpr double kBoundShare = 1e-3;
// A run whose polished objective lies more than this share, and more than
// kMinimumGapPixels, above the answer's ended in another minimum. (Exact fits,
// objective 0 up to rounding, all lie in one.)
constexpr double kMinimumGap = 1e-4;
constexpr double kMinimumGapPixels = 1e-6;

// A misfit: with at least kMisfitPoints observed points, a pattern radial
// about the centre (a column and row residual of a r + b r^3 along the radius)
// explains at least kMisfitShare of the polished residuals' sum of squares, and
// their RMS per coordinate is at least kMisfitRatio times the noise that a
// robust estimate (1.4826 times the median absolute residual) finds in what the
// pattern leaves. Noise alone explains about 2 / (2 m) of it; radial
// distortion that the pinhole fit cannot absorb, two thirds or more.
constexpr int kMisfitPoints = 12;
constexpr double kMisfitShare = 0.4;
constexpr double kMisfitRatio = 1.5;

// What the radial test finds in the polished residuals of a camera.
struct RadialPattern {
  double share;  // of the residuals' sum of squares that the pattern explains
  double rms;    // sqrt(SSR / (2m - 8)), px per coordinate
  double noise;  // the robust estimate of the noise beside the pattern, px
};
RadialPattern RadialPatternOf(const Observations& observations, const Polished& camera);

// The conditions of one polished camera: under-determined, ill-conditioned, at
// bound, not converged, misfit. None for a run that was not polished.
std::vector<Condition> CameraConditions(const RunRecord& run, const Observations& observations);

// Whether the run's polished camera lies in another minimum than the answer's.
bool InOtherMinimum(const RunRecord& run, const RunRecord& answer);

// The conditions of the runs' answer (AnswerOf, one of `runs`): its own, then
// "runs disagree" when any run ended in another minimum, counted per optimizer
// and listed by repetition. None without an answer.
std::vector<Condition> Diagnose(const std::vector<RunRecord>& runs, const RunRecord* answer);

// The names of the conditions joined by ';', empty without any (a CSV field).
std::string ConditionNames(const std::vector<Condition>& conditions);
