// The calibrated camera of a run as text: the eight parameters with their
// names and units, the camera matrix K, the objective and the residuals.
#pragma once

#include <string>

#include "app/Report.h"

std::string TextCamera(const RunRecord& run);
