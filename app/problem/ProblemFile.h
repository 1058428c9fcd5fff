// app/problem: where the problem comes from: a problem file or the built-in box.
//
// Problem files: a calibration problem as a JSON document, read and checked
// completely before any work. The schema is in the README.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>
#include <variant>

#include "app/common/Limits.h"
#include "app/common/Problem.h"

// Each view must observe at least this many points: the 8 equations that its
// own run needs for the 6 parameters of its pose and the 2 focal lengths,
// which also leave the view a share of the shared intrinsics.
constexpr int kMinViewPoints = 4;

// One view of a multi-view file: the body's points with the positions at which
// this view observed them.
struct View {
  std::string name;  // the image's, for messages and reports; may be empty
  std::vector<ProblemPoint> points;
  int rounded = 0;  // fractional positions rounded to whole pixels
  std::optional<double> reference;
};

// What a multi-view file adds to the body, centre and bounds: the image, the
// views, and the joint calibration's starting distortion and held intrinsics.
struct MultiView {
  int imageWidth, imageHeight;
  std::vector<View> views;
  std::array<double, 5> distortion;  // k1, k2, p1, p2, k3
  std::array<bool, 9> fixed;         // fx, fy, cx, cy, k1, k2, p1, p2, k3
};

struct ProblemFile {
  // A single-view file's problem; of a multi-view file, the body (unobserved),
  // the centre, bounds and connections.
  Problem problem;
  // Observed positions that were fractional and were rounded to whole pixels.
  int rounded = 0;
  std::optional<MultiView> views;  // a multi-view file's ("views")
};

// The problem whose runs are timed: view `view` (0 ... views - 1) of a
// multi-view file seen as a single-view problem; a single-view file's own
// problem (view 0). And how many of its positions were rounded.
Problem ViewProblem(const ProblemFile& file, int view);
int RoundedPositions(const ProblemFile& file, int view);

// The problem in the file at `path`, or one line naming the file and, where it
// applies, the point (by index) and the field that is wrong.
std::variant<ProblemFile, std::string> ReadProblemFile(const std::string& path);
// The same for a document already in memory; `name` stands for the file in messages.
std::variant<ProblemFile, std::string> ParseProblem(const std::string& text, const std::string& name);
