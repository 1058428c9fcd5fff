/*
 * Formats one finished run as indented text and computes nothing itself. TextCamera walks the best
 * row by index, pairing entry k with a name, a unit and a meaning from parallel tables, then adds
 * K, the objective from entry 8 and the residual figures. The row must therefore hold nine values.
 */
#include "app/CameraReport.h"

#include <cstdio>

#include "calibration/Kalibrace.h"

namespace {

// Read with the same index as kMeanings and Kalibrace::kParameterNames, so a change in the order
// of the parameters has to be made in all three.
const char* const kUnits[8] = {"px", "px", "rad", "rad", "rad", "body units", "body units", "body units"};
const char* const kMeanings[8] = {"focal length, columns", "focal length, rows", "rotation about x",
                                  "rotation about y", "rotation about z", "translation x",
                                  "translation y", "translation z (depth)"};

}  // namespace

std::string TextCamera(const RunRecord& r) {
  char line[256];
  std::snprintf(line, sizeof line, "%s camera, repetition %d:\n", r.optimizer.c_str(), r.repetition);
  std::string text = line;
  for (int k = 0; k < 8; ++k) {
    std::snprintf(line, sizeof line, "  %-5s %16.9g %-10s  %s\n", Kalibrace::kParameterNames[k], r.best[k],
                  kUnits[k], kMeanings[k]);
    text += line;
  }
  std::snprintf(line, sizeof line, "  K     [%.9g 0 %.9g; 0 %.9g %.9g; 0 0 1]  (px; the centre this optimizer used)\n",
                r.best[0], r.center[0], r.best[1], r.center[1]);
  text += line;
  std::snprintf(line, sizeof line, "  objective %.9g px (square root of the summed squared residuals)\n",
                r.best[8]);
  text += line;
  std::snprintf(line, sizeof line,
                "  RMS reprojection error %.6g px over %d observed point%s, largest residual %.6g px\n",
                r.residuals.rms, r.residuals.observed, r.residuals.observed == 1 ? "" : "s", r.residuals.largest);
  return text + line;
}
