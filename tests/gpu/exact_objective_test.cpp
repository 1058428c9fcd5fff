// The exact objective of the GPU runs: the positions as measured, the centre as
// given, double precision. Its kernels minimise the host's objective on the same
// data, and give the same bits whatever the workers and the form.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "calibration/Kalibrace.h"
#include "gpu/CUDA_Kalibrace.h"
#include "gpu/SimulatedDevice.h"
#include "gpu/kernel/KernelTable.h"
#include "optimizer/HostRandom.h"
#include "tests/support/CalibrationFixture.h"

namespace {

namespace fixture = calibration_fixture;

using Row = std::vector<double>;

// The fixture's box observed at fractional positions (the whole pixels moved by
// a different fraction each) around a centre that is not a whole pixel.
constexpr double kCenter[2] = {400.375, 299.625};
std::vector<std::array<double, 2>> Measured() {
  std::vector<std::array<double, 2>> measured;
  for (int i = 0; i < 8; ++i)
    measured.push_back({fixture::kObserved[i][0] + 0.1 * i - 0.3, fixture::kObserved[i][1] - 0.07 * i + 0.45});
  return measured;
}

template <class Optimizer>
void SetUpMeasured(Optimizer& optimizer) {
  fixture::Apply(optimizer);
  optimizer.SetCenter(kCenter[0], kCenter[1]);
  optimizer.SetMeasuredPositions(Measured());
}

// Two double-precision computations of one value that differ in their sine and
// cosine and their order of operations: a few units in the last place of
// squared residuals of some pixels.
constexpr double kRelative = 1e-12;

TEST(ExactObjective, TheKernelsObjectiveIsTheHostsOnTheMeasuredPositions) {
  Kalibrace host;
  SetUpMeasured(host);
  const std::vector<Bod> records = DeviceImage(host.teleso);
  std::vector<Bod> body(records);
  std::vector<double> positions;
  for (const auto& p : Measured()) positions.insert(positions.end(), {p[0], p[1]});
  const body::ExactObjective exact{body.data(), positions.data(), kCenter[0], kCenter[1]};
  const double vectors[][8] = {
      {1000, 1000, 0.1, 0.2, 0.3, 1, 2, 50},
      {1200, 900, 0.05, 0.25, 0.2, 1.5, 1, 60},
      {800, 1100, -2.9, 1.3, 3.1, -2, 3, 45},  // angles beyond +-pi/2
  };
  for (const double* v : vectors) {
    SCOPED_TRACE(testing::Message() << "fx " << v[0]);
    const double expected = host.Fitness(v);
    EXPECT_NEAR(body::ReprojectionError<PortableTrigDouble>(v, exact, 8), expected, kRelative * expected);
    EXPECT_NEAR(body::ReprojectionError<PlatformTrigDouble>(v, exact, 8), expected, kRelative * expected);
    // The benchmark's objective is another: whole pixels, a truncated centre, single precision.
    const double rounded = body::ReprojectionError(v, body.data(), 8, 400, 299);
    EXPECT_GT(std::fabs(rounded - expected), 0.1) << rounded;
  }
}

struct Outcome {
  std::vector<Row> rows;
  std::uint64_t launches;
};

Outcome After(int generations, unsigned workers, GpuForm form, DeviceMath math, ObjectiveMode objective) {
  hostrandom::Seed(5);  // the same host population for every object
  SimulatedDevice device(workers);
  CUDA_Kalibrace gpu(device, 80, 42, math, form, objective);
  SetUpMeasured(gpu);
  gpu.SetF(0.5f);
  gpu.SetCR(0.9f);
  gpu.PrepareRun();
  for (int g = 0; g < generations; ++g) gpu.Reprodukce();
  std::vector<double*> pointers(80);
  device.CopyToHost(pointers.data(), gpu.d_data, pointers.size() * sizeof(double*));
  Outcome run;
  for (double* p : pointers) {
    run.rows.emplace_back(9);
    device.CopyToHost(run.rows.back().data(), p, 9 * sizeof(double));
  }
  const KernelId kernel =
      math == DeviceMath::Portable ? KernelId::ReprodukceDoublePortableKernel : KernelId::ReprodukceDoubleKernel;
  run.launches = objective == ObjectiveMode::Exact ? device.Launches(kernel).count : 0;
  return run;
}

TEST(ExactObjective, RunsGiveTheSameBitsOnEveryLayoutAndScoreTheHostsObjective) {
  for (DeviceMath math : {DeviceMath::Portable, DeviceMath::Platform}) {
    SCOPED_TRACE(DeviceMathName(math));
    const Outcome serial = After(40, 1, GpuForm::Baseline, math, ObjectiveMode::Exact);
    EXPECT_EQ(serial.launches, 40u) << "the exact objective's kernel of the math";
    for (const auto& [workers, form] :
         {std::pair{3u, GpuForm::Baseline}, std::pair{8u, GpuForm::Tuned}, std::pair{8u, GpuForm::Lanes}}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, " << GpuFormName(form));
      EXPECT_EQ(After(40, workers, form, math, ObjectiveMode::Exact).rows, serial.rows);
    }
    EXPECT_NE(After(40, 1, GpuForm::Baseline, math, ObjectiveMode::Rounded).rows, serial.rows)
        << "the objective mode has no effect";
    // Every row's objective value is the host's on the measured positions.
    Kalibrace host;
    SetUpMeasured(host);
    for (const Row& row : serial.rows) EXPECT_NEAR(row[8], host.Fitness(row.data()), kRelative * row[8]);
  }
}

TEST(ExactObjective, AnEditOfTheBodyDropsTheMeasuredPositions) {
  Kalibrace host;
  SetUpMeasured(host);
  const double v[8] = {1000, 1000, 0.1, 0.2, 0.3, 1, 2, 50};
  const double exact = host.Fitness(v);
  host.SetImagePoint(fixture::kObserved[0][0], fixture::kObserved[0][1], 0);
  Kalibrace whole;
  fixture::Apply(whole);
  whole.SetCenter(kCenter[0], kCenter[1]);
  EXPECT_EQ(host.Fitness(v), whole.Fitness(v)) << "whole pixels again after an edit";
  EXPECT_NE(host.Fitness(v), exact);
  EXPECT_THROW(host.SetMeasuredPositions({{1, 2}}), std::invalid_argument) << "one position for eight points";
}

}  // namespace
