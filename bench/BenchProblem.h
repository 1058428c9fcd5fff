// The benchmark problems, named by their number of observed points: 8 is the
// program's box; 64 is a 4 x 4 x 4 grid inside the same box, observed through
// a known camera, so that the objective does eight times the work per vector.
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>

#include "app/common/Problem.h"
#include "app/problem/Scenario.h"
#include "calibration/ReprojectionError.h"

// The box problem's centre and bounds with the grid's points, observed at the
// rounded projections of the camera fx = fy = 1000, angles (0.1, 0.2, 0.3),
// t = (1, 2, 50). Every point lies within 5.3 units of the origin, so the depth
// stays positive for every vector within the calibration bounds.
inline Problem GridProblem() {
  Problem grid = BoxProblem();
  Kamera camera;
  const double known[8] = {1000, 1000, 0.1, 0.2, 0.3, 1, 2, 50};
  SetCamera(camera, known);
  camera.SetCenter(grid.centerColumn, grid.centerRow);
  grid.points.clear();
  grid.connections.clear();
  for (int i = 0; i < 64; ++i) {
    // Coordinates -3 ... 3, -1.5 ... 1.5, -4 ... 4 in four even steps each.
    const double x = -3 + 2.0 * (i % 4), y = -1.5 + 1.0 * (i / 4 % 4), z = -4 + 8.0 / 3 * (i / 16);
    const Bod p{x, y, z, 0, 0, nullptr};
    grid.points.push_back({x, y, z, static_cast<int>(std::lround(camera.ProjectX(p))),
                           static_cast<int>(std::lround(camera.ProjectY(p)))});
  }
  return grid;
}

// Sets the problem of that many points up on either optimizer.
template <class Optimizer>
void SetUpBenchProblem(Optimizer& optimizer, int points) {
  if (points == 8) SetUpBoxProblem(optimizer);
  else if (points == 64) SetUpProblem(optimizer, GridProblem());
  else throw std::invalid_argument("no benchmark problem with " + std::to_string(points) + " points");
}
