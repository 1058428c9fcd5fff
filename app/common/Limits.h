// Sizes that both the options and the problem file are checked against.
#pragma once

// The most points a problem may have, a bound on the work of a generation:
// every device thread walks all of them for its trial.
constexpr int kMaxProblemPoints = 65536;
