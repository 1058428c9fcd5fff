// The joint calibration of a multi-view problem file, after the benchmark's
// runs and outside every timed interval.
//
// Each view needs a starting pose and focal lengths: the timed view takes the
// runs' answer (the polished camera of lowest objective of both optimizers);
// every other view, and the timed view when no run was polished, gets one
// untimed host run of its own with the benchmark's settings (population, F,
// CR, generation cap, threshold, period), polished as the answer is. The
// timed runs stay one view. The joint solve then starts from the median of the
// views' focal lengths, the file's centre and distortion, and each view's
// pose as a rotation vector.
#pragma once

#include <vector>

#include "app/analysis/JointAnswer.h"
#include "app/common/Options.h"
#include "app/problem/ProblemFile.h"
#include "app/common/RunRecord.h"

// `answer`: the timed runs' (Results::Answer), or null.
JointAnswer CalibrateViews(const Options& options, const ProblemFile& file, const RunRecord* answer);
