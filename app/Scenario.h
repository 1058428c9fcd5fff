// The benchmark's calibration problem: a 6 x 3 x 8 box seen by a camera with
// its image centre at (200.5, 150.5), with the observed pixel position of each
// of its eight corners.
#pragma once

struct ImagePoint {
  int zobrX;  // column
  int zobrY;  // row
};

inline constexpr ImagePoint kObservedCorners[8] = {{38, 210},  {237, 273}, {65, 109},  {267, 171},
                                                   {113, 194}, {287, 247}, {137, 104}, {313, 159}};

// Sets the problem up on either optimizer. A template, so that the GPU
// optimizer's own SetBody (which also resizes its device body) is the one called.
template <class Optimizer>
void SetUpBoxProblem(Optimizer& optimizer) {
  optimizer.SetBody(6.0, 3.0, 8.0);
  optimizer.SetCenter(200.5, 150.5);
  for (int i = 0; i < 8; ++i)
    optimizer.SetImagePoint(kObservedCorners[i].zobrX, kObservedCorners[i].zobrY, i);
}
