// The floors of bench/Floors.h against the host optimizer, bit for bit, on
// both benchmark problems: the objective on freshly drawn vectors, and whole
// generations from the same population and the same state of the generator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/run/RunLoop.h"
#include "bench/BenchProblem.h"
#include "bench/FloorSetUp.h"

namespace {

std::string Bits(double v) {
  unsigned long long u;
  std::memcpy(&u, &v, sizeof u);
  return std::to_string(u);
}

class Floors : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const RunSettings settings;
    host.SetF(settings.F);
    host.SetCR(settings.CR);
    SetUpBenchProblem(host, GetParam());
    host.InitPopulation();  // evaluated on the observed points
  }
  Kalibrace host;
};

TEST_P(Floors, ObjectiveFloorGivesTheObjectivesBits) {
  const FloorPoints points = FloorPointsOf(host);
  ASSERT_EQ(static_cast<int>(points.x.size()), GetParam());
  std::vector<double> vectors;
  for (int i = 0; i < host.NP; ++i) vectors.insert(vectors.end(), host.data[i].get(), host.data[i].get() + 9);
  std::vector<double> floors(host.NP);
  FloorObjectives(points, vectors.data(), 9, host.NP, floors.data());
  for (int i = 0; i < host.NP; ++i) {
    EXPECT_EQ(Bits(floors[i]), Bits(host.Fitness(&vectors[9 * i]))) << "vector " << i;
    EXPECT_EQ(Bits(floors[i]), Bits(vectors[9 * i + 8])) << "vector " << i << " as drawn";
  }
}

TEST_P(Floors, GenerationFloorDrawsAndSelectsAsTheOptimizer) {
  FloorEvolution floor = FloorEvolutionOf(host);
  for (int g = 0; g < 30; ++g) host.Reprodukce();
  floor.Generations(30);
  EXPECT_EQ(floor.state, hostrandom::detail::state) << "the draws taken";
  for (int i = 0; i < host.NP; ++i)
    for (int j = 0; j < 9; ++j) EXPECT_EQ(Bits(floor.rows[9 * i + j]), Bits(host.data[i][j])) << "row " << i << ", " << j;
  EXPECT_EQ(Bits(floor.Spread()), Bits(host.StandartDeviation()));

  // A fresh population from there draws the same rows.
  host.InitPopulation();
  floor.Initialize();
  for (int i = 0; i < host.NP; ++i)
    for (int j = 0; j < 9; ++j) EXPECT_EQ(Bits(floor.rows[9 * i + j]), Bits(host.data[i][j])) << "row " << i << ", " << j;
}

INSTANTIATE_TEST_SUITE_P(BenchProblems, Floors, testing::Values(8, 64),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Points"; });

}  // namespace
