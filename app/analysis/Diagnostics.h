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

// The conditions of one polished camera: under-determined, ill-conditioned,
// at bound. None for a run that was not polished.
std::vector<Condition> CameraConditions(const RunRecord& run, const Bounds& bounds);

// Whether the run's polished camera lies in another minimum than the answer's.
bool InOtherMinimum(const RunRecord& run, const RunRecord& answer);

// The conditions of the runs' answer (AnswerOf, one of `runs`): its own, then
// "runs disagree" when any run ended in another minimum, counted per optimizer
// and listed by repetition. None without an answer.
std::vector<Condition> Diagnose(const std::vector<RunRecord>& runs, const RunRecord* answer);

// The names of the conditions joined by ';', empty without any (a CSV field).
std::string ConditionNames(const std::vector<Condition>& conditions);
