// The floors of bench/Floors.h set up with a host optimizer's problem and state.
#pragma once

#include "bench/Floors.h"
#include "calibration/Kalibrace.h"
#include "optimizer/HostRandom.h"

// The optimizer's observed points, read through GetPoint, and its image centre.
inline FloorPoints FloorPointsOf(const Kalibrace& host) {
  FloorPoints points;
  for (int i = 0; i < host.teleso.Count(); ++i) {
    const Bod p = host.teleso.GetPoint(i);
    if (p.ZobrX > 0 && p.ZobrY > 0) {
      points.x.push_back(p.x);
      points.y.push_back(p.y);
      points.z.push_back(p.z);
      points.column.push_back(p.ZobrX);
      points.row.push_back(p.ZobrY);
    }
  }
  points.cx = host.kamera.GetCx();
  points.cy = host.kamera.GetCy();
  return points;
}

// A floor evolution in the optimizer's state: its problem, settings and rows,
// and the host generator where it stands, so that both draw the same numbers.
inline FloorEvolution FloorEvolutionOf(const Kalibrace& host) {
  FloorEvolution floor;
  floor.points = FloorPointsOf(host);
  floor.NP = host.NP;
  floor.F = host.F;
  floor.CR = host.CR;
  for (int j = 0; j < 8; ++j) {
    floor.lower[j] = host.bounds[j][0];
    floor.upper[j] = host.bounds[j][1];
  }
  floor.Initialize();
  for (int i = 0; i < host.NP; ++i)
    for (int j = 0; j < 9; ++j) floor.rows[9 * i + j] = host.data[i][j];
  floor.state = hostrandom::detail::state;
  return floor;
}
