// The GPU optimizer's generations pinned bit for bit: eight individuals on the
// box problem, device seed 1, F = 0.5f, CR = 0.9f, from fixed starting rows.
//
// The expected rows come from golden_generation_replay.py, written apart from
// this code, straight from the formulas: XORWOW seeded as the device library
// does it (subsequence t for individual t), donor indices in exact integers,
// every quotient and the root rounded to single precision, libm's sinf and
// cosf on single-precision arguments, the rest in double in the order written.
// The starting objective values are that replay's objective of each starting
// row. A CTest case checks that this file still holds the replay's values.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "gpu/CUDA_Kalibrace.h"
#include "gpu/SimulatedDevice.h"
#include "tests/support/CalibrationFixture.h"

namespace {

namespace fixture = calibration_fixture;

// Sizes both the population and the three tables. The expected rows hold for this count, seed, F
// and CR together; changing one of them calls for new tables from the replay.
constexpr int kNP = 8;
constexpr std::uint32_t kSeed = 1;
using Row = std::array<double, 9>;

// Eight parameters and, last, the objective value. Hexadecimal literals give the exact bits with
// no decimal rounding. The rows are evenly staggered: the first element is 900 + 37i, the second
// 1100 - 23i and the eighth 12 + 9i², so row 0 starts with 900 and 1100 and row 7 with 1159 and
// 939.
const Row kInitial[kNP] = {
    {0x1.c200000000000p+9, 0x1.1300000000000p+10, -0x1.6666666666667p-1, 0x1.999999999999ap-3, 0x1.8000000000000p+0,
     -0x1.1000000000000p+4, 0x1.0000000000000p+1, 0x1.8000000000000p+3, 0x1.f571140000000p+11},
    {0x1.d480000000000p+9, 0x1.0d40000000000p+10, -0x1.0000000000001p-1, 0x1.3333333333334p-3, 0x1.6666666666666p+0,
     -0x1.6000000000000p+3, -0x1.0000000000000p+0, 0x1.5000000000000p+4, 0x1.84ce180000000p+10},
    {0x1.e700000000000p+9, 0x1.0780000000000p+10, -0x1.3333333333334p-2, 0x1.999999999999ap-4, 0x1.199999999999ap+0,
     -0x1.4000000000000p+2, -0x1.0000000000000p+2, 0x1.8000000000000p+5, 0x1.0d41f80000000p+9},
    {0x1.f980000000000p+9, 0x1.01c0000000000p+10, -0x1.999999999999ap-4, 0x1.9999999999998p-5, 0x1.3333333333332p-1,
     0x1.0000000000000p+0, -0x1.c000000000000p+2, 0x1.7400000000000p+6, 0x1.6369d60000000p+8},
    {0x1.0600000000000p+10, 0x1.f800000000000p+9, 0x1.999999999999ap-4, 0x0.0p+0, -0x1.99999999999a0p-4,
     0x1.c000000000000p+2, -0x1.4000000000000p+3, 0x1.3800000000000p+7, 0x1.53a18c0000000p+8},
    {0x1.0f40000000000p+10, 0x1.ec80000000000p+9, 0x1.3333333333334p-2, -0x1.9999999999998p-5, -0x1.0000000000000p+0,
     0x1.a000000000000p+3, -0x1.a000000000000p+3, 0x1.da00000000000p+7, 0x1.5ce82e0000000p+8},
    {0x1.1880000000000p+10, 0x1.e100000000000p+9, 0x1.0000000000000p-1, -0x1.999999999999cp-4, -0x1.0cccccccccccep+1,
     0x1.3000000000000p+4, -0x1.0000000000000p+4, 0x1.5000000000000p+8, 0x1.612d8c0000000p+8},
    {0x1.21c0000000000p+10, 0x1.d580000000000p+9, 0x1.6666666666667p-1, -0x1.3333333333334p-3, -0x1.b333333333334p+1,
     0x1.9000000000000p+4, -0x1.3000000000000p+4, 0x1.c500000000000p+8, 0x1.50c6ae0000000p+8},
};
// Rows 2, 3 and 6 equal their starting rows bit for bit; the other five have a lower objective
// value, row 0 falling from about 4011.5 to 315.1. With F = 0.5 a new element can land between the
// staggered starting values or beyond them: the first element of row 0 becomes 1177.5 = 900 + 37 *
// 7.5. Row 1 shows a mixed row, its first element moving from 937 to 1029.5 while the second keeps
// 1077.
const Row kAfter1[kNP] = {
    {0x1.2660000000000p+10, 0x1.cfc0000000000p+9, 0x1.999999999999ap-1, -0x1.6666666666667p-3, 0x1.9ac60ccccccccp-1,
     0x1.c000000000000p+4, -0x1.4800000000000p+4, 0x1.ed80000000000p+8, 0x1.3b0d960000000p+8},
    {0x1.0160000000000p+10, 0x1.0d40000000000p+10, 0x0.0p+0, 0x1.9999999999990p-6, 0x1.3333333333320p-3,
     0x1.0000000000000p+2, -0x1.1000000000000p+3, 0x1.0b00000000000p+7, 0x1.5039d20000000p+8},
    {0x1.e700000000000p+9, 0x1.0780000000000p+10, -0x1.3333333333334p-2, 0x1.999999999999ap-4, 0x1.199999999999ap+0,
     -0x1.4000000000000p+2, -0x1.0000000000000p+2, 0x1.8000000000000p+5, 0x1.0d41f80000000p+9},
    {0x1.f980000000000p+9, 0x1.01c0000000000p+10, -0x1.999999999999ap-4, 0x1.9999999999998p-5, 0x1.3333333333332p-1,
     0x1.0000000000000p+0, -0x1.c000000000000p+2, 0x1.7400000000000p+6, 0x1.6369d60000000p+8},
    {0x1.0f40000000000p+10, 0x1.ec80000000000p+9, 0x1.3333333333334p-2, -0x1.999999999999ep-5, -0x1.99999999999a0p-4,
     0x1.a000000000000p+3, -0x1.4000000000000p+3, 0x1.da00000000000p+7, 0x1.304e060000000p+8},
    {0x1.0f40000000000p+10, 0x1.d580000000000p+9, 0x1.6666666666666p-1, -0x1.3333333333334p-3, -0x1.0000000000000p+0,
     0x1.a000000000000p+3, -0x1.a000000000000p+3, 0x1.8600000000000p+8, 0x1.1daefc0000000p+8},
    {0x1.1880000000000p+10, 0x1.e100000000000p+9, 0x1.0000000000000p-1, -0x1.999999999999cp-4, -0x1.0cccccccccccep+1,
     0x1.3000000000000p+4, -0x1.0000000000000p+4, 0x1.5000000000000p+8, 0x1.612d8c0000000p+8},
    {0x1.0600000000000p+10, 0x1.f800000000000p+9, 0x1.999999999999cp-4, 0x1.0000000000000p-56, -0x1.999999999999ap-1,
     0x1.c000000000000p+2, -0x1.4000000000000p+3, 0x1.b600000000000p+7, 0x1.33b7da0000000p+8},
};
// Counted from the starting rows, so the generation behind the previous table is the first of
// these ten. By now every row has changed and the objective values lie between about 213.8 and
// 224.7. An error too small to alter a choice in the first generation has nine more in which to
// show.
const Row kAfter10[kNP] = {
    {0x1.08e4000000000p+10, 0x1.c2d0000000000p+9, 0x1.eccccccccccccp-1, -0x1.b99999999999bp-3, 0x1.68bf4ccccccccp-2,
     0x1.1000000000000p+1, -0x1.8800000000000p+1, 0x1.aa42bd0000000p+8, 0x1.bd70620000000p+7},
    {0x1.00f1000000000p+10, 0x1.fcac000000000p+9, 0x1.8000000000010p-5, -0x1.e666666666668p-6, 0x1.97ed38ccccccap-2,
     0x1.7000000000000p-1, -0x1.cc00000000000p+0, 0x1.834cda3000000p+8, 0x1.b7a5e40000000p+7},
    {0x1.1190000000000p+10, 0x1.f731000000000p+9, 0x1.6e66666666668p-3, -0x1.d000000000002p-5, 0x1.8a73e66666660p-3,
     0x1.3d00000000000p+1, -0x1.5100000000000p+0, 0x1.80c3c89400000p+8, 0x1.aba0f00000000p+7},
    {0x1.1186c00000000p+10, 0x1.f71a000000000p+9, 0x1.7cccccccccccep-3, -0x1.8cccccccccccfp-5, 0x1.5311c1333332dp-3,
     0x1.2e00000000000p+1, -0x1.f600000000000p+0, 0x1.828ad54000000p+8, 0x1.b1c4640000000p+7},
    {0x1.110e800000000p+10, 0x1.b6e8800000000p+9, 0x1.2819999999999p+0, -0x1.0966666666667p-2, 0x1.4ffd5a3333332p-3,
     0x1.f000000000000p-2, -0x1.6340000000000p+1, 0x1.adcc960600000p+8, 0x1.c170d00000000p+7},
    {0x1.0965800000000p+10, 0x1.c01e000000000p+9, 0x1.4b33333333333p+0, -0x1.f99999999999cp-3, -0x1.4d2022666666dp-3,
     0x1.0000000000000p+2, -0x1.4900000000000p+1, 0x1.a2f0d59800000p+8, 0x1.be892e0000000p+7},
    {0x1.0f49400000000p+10, 0x1.e6d7000000000p+9, 0x1.4b33333333336p-3, 0x1.8ccccccccccc0p-7, -0x1.4b4b8d6666668p-2,
     0x1.0780000000000p+2, -0x1.db00000000000p+0, 0x1.a0980df400000p+8, 0x1.b6e7760000000p+7},
    {0x1.0a43800000000p+10, 0x1.fc7e000000000p+9, -0x1.3333333333330p-4, -0x1.b333333333338p-6, -0x1.e539f33333340p-5,
     0x1.4800000000000p+0, -0x1.c400000000000p-1, 0x1.6eaffab800000p+8, 0x1.ae81d00000000p+7},
};

// Reads the population in two steps, because d_data is a device array of pointers to rows that are
// themselves in device memory: first the pointers, then each row through its pointer. The pointers
// are fetched anew on every call, so the result follows the order d_data has at that moment. A Row
// is nine contiguous doubles, 72 bytes, and can be the target of a raw copy.
std::vector<Row> Population(DeviceRuntime& device, const CUDA_Kalibrace& gpu) {
  std::vector<double*> rows(kNP);
  device.CopyToHost(rows.data(), gpu.d_data, kNP * sizeof(double*));
  std::vector<Row> values(kNP);
  for (int i = 0; i < kNP; ++i) device.CopyToHost(values[i].data(), rows[i], sizeof(Row));
  return values;
}

// EXPECT_EQ on doubles is exact equality with no tolerance, so a difference in the last bit fails;
// only 0.0 and -0.0 pass as equal. A mismatch does not stop the loops, so one run reports every
// differing element.
void ExpectRows(const std::vector<Row>& actual, const Row (&expected)[kNP]) {
  for (int i = 0; i < kNP; ++i)
    for (int k = 0; k < 9; ++k)
      EXPECT_EQ(actual[i][k], expected[i][k]) << std::hexfloat << "row " << i << ", element " << k;
}

TEST(GoldenGeneration, RowsAfterOneAndTenGenerationsForEveryWorkerCount) {
  // Every worker count is held to the same tables, so the way individuals are shared out must not
  // reach the results. Three does not divide the eight individuals evenly, and eight gives as many
  // workers as individuals. Device and optimizer are built anew each time, so no random state
  // carries over.
  for (unsigned workers : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    SimulatedDevice device(workers);
    CUDA_Kalibrace gpu(device, kNP, kSeed);
    fixture::Apply(gpu);
    gpu.SetF(0.5f);
    gpu.SetCR(0.9f);
    gpu.PrepareRun();
    // Must follow PrepareRun and come before the first generation: the rows written here replace
    // the population, so the run does not depend on the host's random numbers. The ninth element
    // is written too, since nothing evaluates the starting rows between this copy and the first
    // generation.
    for (int i = 0; i < kNP; ++i) device.CopyToDevice(gpu.h_dataRows[i], kInitial[i].data(), sizeof(Row));

    gpu.Reprodukce();
    {
      SCOPED_TRACE("after 1 generation");
      ExpectRows(Population(device, gpu), kAfter1);
    }
    // Starts at 1 because one generation has already run: nine more make ten. Reading the
    // population in between only copies from the device, so the run continues from the state
    // checked above.
    for (int g = 1; g < 10; ++g) gpu.Reprodukce();
    {
      SCOPED_TRACE("after 10 generations");
      ExpectRows(Population(device, gpu), kAfter10);
    }
  }
}

}  // namespace
