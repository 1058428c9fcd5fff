// Golden generations of the host calibration optimizer: a seeded population of
// six on the box fixture, its rows after one and after ten generations. The
// literals come from kalibrace_golden_replay.py, a replay of the formulas that
// shares no code with the optimizer; every bit must match, so any change to
// the arithmetic or to the order of the draws fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "calibration/Kalibrace.h"
#include "calibration/ReprojectionError.h"
#include "optimizer/HostRandom.h"
#include "tests/support/CalibrationFixture.h"

namespace {

constexpr unsigned kSeed = 2026;
constexpr int kNP = 6;

// fx, fy, alfa, beta, gama, tx, ty, tz, objective. Over the ten generations the
// replay counts 35 bound repairs, 6 components kept from the target and 29
// replacements, so every branch of a generation is exercised.
constexpr double kAfterOne[kNP][9] = {
    {0x1.0c5454a8a9515p+9, 0x1.d80d4a1a94353p+10, -0x1.58ec4b72307e0p+0, -0x1.0e0bb5b104fbap+0, 0x1.3408ce7803568p-1, 0x1.2b9b37366e6cep+5, -0x1.1b3316662ccc6p+5, 0x1.75c1fb83f707fp+8, 0x1.492df518045d0p+9},
    {0x1.4e6fe4dfc9bf9p+10, 0x1.23daa235446a9p+12, -0x1.892fdf2c8b25fp-1, 0x1.7a76281f83724p-2, 0x1.4905c53ebdb0ap+0, 0x1.c7560eac1d580p+3, -0x1.4954d2a9a5535p+4, 0x1.4fe8b3d167a2dp+8, 0x1.de0a9c8ceab54p+9},
    {0x1.2a525924b2496p+12, 0x1.7b22eb45d68bbp+11, -0x1.458c24b1e2fd6p+0, -0x1.5bc91df8a257bp-1, 0x1.20e241c483890p-1, 0x1.03d287a50f4a0p+3, 0x1.1211842308462p+5, 0x1.7e8cfd19fa33fp+5, 0x1.9747525bd78b6p+12},
    {0x1.86aa15542aa85p+10, 0x1.34a17142e285cp+12, 0x1.8af315e62bcc6p+0, -0x1.c2238447088e2p-1, -0x1.94d329a6534cbp+0, -0x1.e35d46ba8d750p+3, -0x1.e751cea39d470p+1, 0x1.75198a3314663p+8, 0x1.9f6bc57018ad6p+8},
    {0x1.27e0ab815702bp+12, 0x1.fa809a0134027p+10, -0x1.4788f57851571p+0, -0x1.83a96db941d8ep-1, 0x1.66e600ff3531ap+0, 0x1.c05a80b5016a0p+2, -0x1.c7d94fb29f654p+4, 0x1.dfee7fdcffba0p+8, 0x1.08b3cd0783a79p+9},
    {0x1.6fdfc63f8c7f2p+11, 0x1.d0a548ca91954p+11, 0x1.2ccf266b19a00p-9, 0x1.e0d08e6de9a8bp-2, 0x1.6bb60a9f48718p-3, 0x1.9d76faedf5dbcp+4, -0x1.8ce319c6338c0p+0, 0x1.5a897d12fa25fp+7, 0x1.2d8a631e5790cp+10},
};
constexpr double kAfterTen[kNP][9] = {
    {0x1.ae5e32ea65d4cp+8, 0x1.ab880f031e06ap+9, 0x1.fac5fa58c17e4p-1, -0x1.158b04afa2f90p-2, 0x1.2527171afafe8p-6, 0x1.395fcf7f9eff2p+3, 0x1.17076d8edb1dep+2, 0x1.2e8e37d66facfp+7, 0x1.6da1f57440fb5p+7},
    {0x1.84c030206040cp+10, 0x1.ea7d8aa315462p+10, 0x1.82016a693b38ep-1, -0x1.9c7e9f63a52dep-1, -0x1.81f56a513b08ep-2, 0x1.60ca7994f32a0p+2, 0x1.d85f20be417ccp+1, 0x1.bed525ca4b94ap+7, 0x1.87d6f0bb9e601p+7},
    {0x1.0009f3fb67f6dp+10, 0x1.784891a6a34d6p+10, 0x1.bb9ec8d72b47fp-1, -0x1.154bfdcb2ec9bp-1, -0x1.2bc28ab848a41p-3, 0x1.f38edc9db93b6p+2, 0x1.04cbb5176a2f0p+2, 0x1.75f9b8bd717afp+7, 0x1.7632b6abf1409p+7},
    {0x1.f057bcdaf9b5fp+9, 0x1.6020c9125224cp+10, 0x1.cffacf28d184cp-1, -0x1.13a210ddbb552p-1, -0x1.6fa2f8df8b58fp-3, 0x1.e9c50c4a18942p+2, 0x1.019b7ef6fdee2p+2, 0x1.76b1aed05da0cp+7, 0x1.760210b7138a8p+7},
    {0x1.3a86fc7ff8fffp+10, 0x1.993b45908b212p+10, 0x1.a195032a06540p-1, -0x1.573b61a9f6874p-1, -0x1.2ddb8eea5107ep-2, 0x1.a062dac5b58b7p+2, 0x1.ea9ad935b26bap+1, 0x1.9b1f6556caadap+7, 0x1.7dca8758fc9bep+7},
    {0x1.a1feb462a8c55p+10, 0x1.faf6e49809300p+10, 0x1.74fc8792a8beep-1, -0x1.bd765153090cap-1, -0x1.1514908f87856p-1, 0x1.373478a8f1520p+2, 0x1.c8e0d841b0839p+1, 0x1.d167fc16f82e0p+7, 0x1.947c9a2cfe56fp+7},
};

std::string Hex(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

void ExpectRows(const Kalibrace& k, const double (&expected)[kNP][9]) {
  for (int i = 0; i < kNP; ++i)
    for (int j = 0; j <= 8; ++j)
      EXPECT_EQ(Hex(k.data[i][j]), Hex(expected[i][j])) << "row " << i << ", element " << j;
}

TEST(KalibraceGolden, SeededGenerationsMatchTheReplayBitForBit) {
  Kalibrace k;
  calibration_fixture::Apply(k);
  k.SetPopulationSize(kNP);
  k.SetF(0.5f);
  k.SetCR(0.99f);
  hostrandom::Seed(kSeed);
  k.InitPopulation();

  k.Reprodukce();
  {
    SCOPED_TRACE("after 1 generation");
    ExpectRows(k, kAfterOne);
  }
  for (int g = 1; g < 10; ++g) k.Reprodukce();
  SCOPED_TRACE("after 10 generations");
  ExpectRows(k, kAfterTen);
}

// The objective of every row above is the replay's; every compiled vector
// variant of the objective that this processor runs must give it to the bit.
TEST(KalibraceGolden, EveryVectorVariantGivesTheReplayObjectives) {
  Kalibrace k;
  calibration_fixture::Apply(k);
  const ReprojectionVariants variants = CompiledReprojectionVariants();
  for (const ReprojectionVariant* v = variants.begin; v != variants.end; ++v) {
    if (!v->supported()) continue;
    SCOPED_TRACE(v->name);
    for (const auto* rows : {&kAfterOne, &kAfterTen})
      for (int i = 0; i < kNP; ++i)
        EXPECT_EQ(Hex(v->error((*rows)[i], k.kamera, k.teleso)), Hex((*rows)[i][8])) << "row " << i;
  }
}

}  // namespace
