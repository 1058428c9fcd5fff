// Problems whose objective divides by a zero depth or overflows, on both
// optimizers: a run still ends within 11 ... cap + 1 with the reason it
// stopped (a NaN spread is not convergence), and selection never trades a NaN
// parent for a NaN trial.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/Problem.h"
#include "app/problem/Scenario.h"
#include "app/run/RunLoop.h"
#include "calibration/Kalibrace.h"
#include "gpu/CUDA_Kalibrace.h"
#include "gpu/SimulatedDevice.h"

namespace {

using Row = std::vector<double>;
using Bounds = std::array<std::array<double, 2>, 8>;
constexpr int kPopulation = 16, kCap = 200, kGenerations = 40;

// One observed point at (x, y, z), seen at pixel (100, 100) with the centre (50, 50).
Problem OnePoint(double x, double y, double z, const Bounds& bounds) {
  Problem p;
  p.centerColumn = p.centerRow = 50;
  p.points = {{x, y, z, 100, 100}};
  p.bounds = bounds;
  return p;
}

// fx, fy free; the angles fixed at 0 (no rotation); the translations as given.
Bounds Translations(std::array<double, 2> tx, std::array<double, 2> ty, std::array<double, 2> tz) {
  return {{{100, 5000}, {100, 5000}, {0, 0}, {0, 0}, {0, 0}, tx, ty, tz}};
}

struct Case {
  const char* name;
  Problem problem;
  bool allNotANumber;  // every objective value NaN or infinite, so the first spread is NaN
};

std::vector<Case> Cases() {
  Problem crossing = BoxProblem();
  crossing.bounds[7] = {-10, 10};  // the depth of every corner passes through 0
  return {
      // Depth exactly 0, the point off the axis: every objective value infinite.
      {"zero depth", OnePoint(1, 1, 0, Translations({-0.5, 0.5}, {-0.5, 0.5}, {0, 0})), true},
      // Depth 0 on the axis: 0 / 0 in both image coordinates, every value NaN.
      {"NaN objective", OnePoint(0, 0, 0, Translations({0, 0}, {0, 0}, {0, 0})), true},
      // fx * tx overflows for the larger |tx|: infinite values among finite ones.
      {"infinite objective", OnePoint(0, 0, 0, Translations({-1e307, 1e307}, {0, 0}, {1, 1})), false},
      {"depth through zero", crossing, false},
  };
}

// An optimizer of either kind with the population as it stands.
struct Subject {
  std::string kind;
  Diferencialni* optimizer;
  RunVariant variant;
  std::function<std::vector<Row>()> rows;
};

template <class Check>
void ForBothOptimizers(const Problem& problem, Check check) {
  SimulatedDevice device(2);
  CUDA_Kalibrace gpu(device, kPopulation, 1);
  SetUpProblem(gpu, problem);
  Kalibrace host;
  host.SetPopulationSize(kPopulation);
  SetUpProblem(host, problem);

  const auto gpuRows = [&] {
    std::vector<double*> pointers(kPopulation);
    device.CopyToHost(pointers.data(), gpu.d_data, kPopulation * sizeof(double*));
    std::vector<Row> rows;
    for (double* p : pointers) {
      rows.emplace_back(gpu.D + 1);
      device.CopyToHost(rows.back().data(), p, rows.back().size() * sizeof(double));
    }
    return rows;
  };
  const auto hostRows = [&] {
    std::vector<Row> rows;
    for (const auto& row : host.data) rows.emplace_back(row.get(), row.get() + host.D + 1);
    return rows;
  };
  check(Subject{"gpu", &gpu, {[&](Diferencialni&) { gpu.PrepareRun(); }, {}}, gpuRows});
  check(Subject{"host", &host, HostVariant(), hostRows});
}

TEST(DegenerateProblems, RunsEndWithinTheirBoundsAndANaNSpreadIsNamed) {
  RunSettings settings;
  settings.generationCap = kCap;
  for (const Case& c : Cases()) {
    ForBothOptimizers(c.problem, [&](const Subject& s) {
      SCOPED_TRACE(std::string(c.name) + ", " + s.kind);
      const RunResult result = TimedRun(*s.optimizer, s.variant, settings);
      EXPECT_GE(result.counter, 11);
      EXPECT_LE(result.counter, kCap + 1);
      EXPECT_EQ((result.counter - 1) % settings.spreadPeriod, 0) << result.counter;
      if (c.allNotANumber) {
        EXPECT_EQ(result.counter, 11);
        EXPECT_EQ(result.stop, StopReason::NotANumber);
      }
    });
  }
}

// The same row: equal values, a NaN matching a NaN.
bool Same(const Row& a, const Row& b) {
  for (std::size_t k = 0; k < a.size(); ++k)
    if (!(a[k] == b[k] || (std::isnan(a[k]) && std::isnan(b[k])))) return false;
  return true;
}

TEST(DegenerateProblems, NoNaNParentIsReplacedByANaNTrial) {
  for (const Case& c : Cases()) {
    ForBothOptimizers(c.problem, [&](const Subject& s) {
      SCOPED_TRACE(std::string(c.name) + ", " + s.kind);
      s.optimizer->SetCR(0.99f);
      s.optimizer->SetF(0.5f);
      s.variant.prepare(*s.optimizer);
      int nanParents = 0;
      for (int g = 0; g < kGenerations; ++g) {
        const std::vector<Row> before = s.rows();
        s.optimizer->Reprodukce();
        const std::vector<Row> after = s.rows();
        for (int i = 0; i < kPopulation; ++i) {
          if (!std::isnan(before[i].back())) continue;
          ++nanParents;
          if (!Same(after[i], before[i])) {
            ASSERT_FALSE(std::isnan(after[i].back())) << "generation " << g + 1 << ", individual " << i;
          }
        }
      }
      if (c.name == std::string("NaN objective")) {
        EXPECT_EQ(nanParents, kGenerations * kPopulation) << "every parent is NaN there";
      }
    });
  }
}

}  // namespace
