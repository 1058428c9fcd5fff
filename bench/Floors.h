// The floors the host optimizer is measured against, written from the
// formulas alone and sharing no code with the project: plain arrays, plain
// loops, nothing the compiler cannot see through. bench/Floors.cpp is compiled
// for the building machine's own processor, so the floors use its widest
// vector unit. Both give the project's bits (tests/bench/floor_test.cpp).
#pragma once

#include <cstdint>
#include <vector>

// A calibration problem as flat arrays: the points observed on both axes in
// index order, with their image positions, and the image centre.
struct FloorPoints {
  std::vector<double> x, y, z;
  std::vector<double> column, row;
  double cx = 0, cy = 0;
};

// The objective of each of `count` camera vectors (fx, fy, alfa, beta, gama,
// tx, ty, tz), stored `stride` doubles apart from `vectors`, into out[0 ...
// count-1].
void FloorObjectives(const FloorPoints& points, const double* vectors, int stride, int count, double* out);

// Differential evolution rand/1/bin with immediate replacement at its
// simplest: the population as one array of NP rows of 8 parameters and the
// objective, the C library's example generator as the source of draws.
struct FloorEvolution {
  FloorPoints points;
  int NP = 0;
  double F = 0, CR = 0;
  double lower[8] = {}, upper[8] = {};
  std::vector<double> rows;  // NP x 9
  std::uint32_t state = 1;   // the generator's state
  int pass = 0;              // the draws below pass the crossover test

  // Draws every row within the bounds and evaluates it (F, CR, the bounds and
  // the points set).
  void Initialize();
  // `count` generations.
  void Generations(int count);
  // Sample standard deviation of the objective values.
  double Spread() const;
};
