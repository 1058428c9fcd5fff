// The reproduction kernel's body run thread by thread on small populations in
// host memory, and the helpers it is built from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "calibration/Kalibrace.h"
#include "gpu/kernel/Kernels.h"
#include "tests/support/CalibrationFixture.h"

namespace {

namespace fixture = calibration_fixture;

constexpr int D = 8;
constexpr long long k2To31 = 2147483648LL;
// Device objective against the host's double-precision one, in pixels: a few
// single-precision steps of image coordinates of some hundred pixels.
constexpr double kSinglePrecisionPixels = 1e-4;

using Row = std::vector<double>;

// One generation's worth of kernel arguments in host memory. Every field can
// be edited before Run; the states start at subsequence t of `seed`.
struct Generation {
  Generation(int NP, unsigned long long seed) : NP(NP), data(NP, Row(D + 1, 0.0)), vysledek(NP, Row(D + 1, 0.0)) {
    state.resize(NP);
    for (int t = 0; t < NP; ++t) curand_init(seed, t, 0, &state[t]);
  }

  // All threads, in index order (each reads only data, so the order is immaterial).
  void Run() {
    std::vector<double*> dataRows, vysledekRows;
    for (int i = 0; i < NP; ++i) {
      dataRows.push_back(data[i].data());
      vysledekRows.push_back(vysledek[i].data());
    }
    double double_parametry[2] = {F, CR};
    int int_parametry[5] = {D, NP, static_cast<int>(Body.size()), cx, cy};
    for (int t = 0; t < NP; ++t)
      body::ReprodukceKernel(t, dataRows.data(), vysledekRows.data(), horni_mez.data(), spodni_mez.data(),
                             double_parametry, int_parametry, Body.data(), state.data());
  }

  int NP;
  std::vector<Row> data, vysledek;
  std::vector<double> horni_mez = std::vector<double>(D, 1e12);
  std::vector<double> spodni_mez = std::vector<double>(D, -1e12);
  double F = 0.5;
  double CR = 2.0;  // above every crossover variate: all parameters mutate
  std::vector<Bod> Body;
  int cx = 0, cy = 0;
  std::vector<curandState> state;
};

// Parameter k of row i is 16^i: a trial's value 16^c + F (16^a - 16^b) names its
// donors and never equals its parent's.
void PowersOf16(Generation& g, double stored) {
  for (int i = 0; i < g.NP; ++i) {
    std::fill(g.data[i].begin(), g.data[i].end() - 1, std::pow(16.0, i));
    g.data[i][D] = stored;
  }
}

// The fixture's box with its observed positions, as the device receives it.
std::vector<Bod> ObservedBox() {
  Kalibrace k;
  fixture::Apply(k);
  return DeviceImage(k.teleso);
}

// How many draws took `before` to `after` (-1 if not within `limit`).
int DrawsBetween(curandState before, const curandState& after, int limit = 200) {
  for (int n = 0; n <= limit; ++n) {
    if (std::memcmp(&before, &after, sizeof before) == 0) return n;
    curand(&before);
  }
  return -1;
}

// Whether `draws` are whole three-draw donor attempts (at least one) followed by `rest` draws.
bool AttemptsThen(int draws, int rest) { return draws >= 3 + rest && (draws - rest) % 3 == 0; }

// The first n draws from a copy of `state`.
std::vector<unsigned> Draws(curandState state, int n) {
  std::vector<unsigned> r(n);
  for (unsigned& value : r) value = curand(&state);
  return r;
}

// |s - 1| of a draw r, s its value read as signed 32 bits: the magnitude the
// donor and crossover draws use, written out here apart from the kernel's helpers.
long long MagnitudeLessOne(unsigned r) {
  const long long s = static_cast<std::int32_t>(r - 1u);
  return s < 0 ? -s : s;
}

// The donors of thread t as the donor rule picks them from its draws: index
// (q (NP - 1) - 1) / 2^31 truncated, shifted past t, three at a time until
// pairwise distinct. `draws` receives how many draws that took.
std::array<int, 3> ReplayDonors(curandState state, int t, int NP, int* draws) {
  for (*draws = 3;; *draws += 3) {
    std::array<int, 3> X;
    for (int& x : X) {
      x = static_cast<int>((MagnitudeLessOne(curand(&state)) * (NP - 1) - 1) / k2To31);
      if (x >= t) ++x;
    }
    if (X[0] != X[1] && X[0] != X[2] && X[1] != X[2]) return X;
  }
}

TEST(ReprodukceKernel, TheTrialIsTheBaseRowPlusFTimesTheDifference) {
  // Distinct rows and F != 1 tell the base row from either difference term.
  for (double F : {0.75, 0.5, 1.5}) {
    Generation g(8, 2718);
    g.F = F;
    PowersOf16(g, 1.0);
    const std::vector<curandState> before = g.state;
    g.Run();
    for (int t = 0; t < g.NP; ++t) {
      SCOPED_TRACE(testing::Message() << "F " << F << ", thread " << t);
      int draws;
      const std::array<int, 3> X = ReplayDonors(before[t], t, g.NP, &draws);
      for (int k = 0; k < D; ++k)
        EXPECT_EQ(g.vysledek[t][k], g.data[X[2]][k] + F * (g.data[X[0]][k] - g.data[X[1]][k])) << "parameter " << k;
    }
  }
}

TEST(ReprodukceKernel, TheCrossoverVariateIsSinglePrecisionAndTheTestStrict) {
  // CR is set from thread t's own crossover draw for parameter 0: equal to its
  // single-precision variate (a tie keeps the parent), or halfway between that
  // and the exact quotient (the single-precision side decides).
  struct Case {
    const char* name;
    double (*CR)(double single, double exact);
  };
  const Case cases[] = {
      {"CR equal to the variate", [](double single, double) { return single; }},
      {"CR between the exact and the single-precision quotient",
       [](double single, double exact) { return (single + exact) / 2; }},
  };
  for (const Case& c : cases) {
    int decided = 0;
    for (int t = 0; t < 8; ++t) {
      SCOPED_TRACE(testing::Message() << c.name << ", thread " << t);
      Generation g(8, 31415);
      PowersOf16(g, 1.0);
      int draws;
      ReplayDonors(g.state[t], t, g.NP, &draws);
      const long long q = MagnitudeLessOne(Draws(g.state[t], draws + 1)[draws]);
      const double single = static_cast<float>(q) / 2147483648.0f;
      const double exact = q / 2147483648.0;
      if (single == exact) continue;  // q is a float: no rounding to tell apart
      g.CR = c.CR(single, exact);
      g.Run();
      const bool mutant = g.CR > single;
      EXPECT_EQ(g.vysledek[t][0] != g.data[t][0], mutant) << std::hexfloat << "u " << single << ", CR " << g.CR;
      ++decided;
    }
    EXPECT_GT(decided, 0) << c.name << ": no thread's variate was rounded";
  }
}

TEST(ReprodukceKernel, WithFourIndividualsTheDonorsAreTheOtherThree) {
  // No point is observed, so every trial (error 0) replaces its parent
  // (stored 1) and shows up in vysledek.
  constexpr int NP = 4;
  std::set<int> bases[NP];
  for (unsigned long long seed : {1ull, 2ull, 3ull, 1234ull, 1700000000ull, 0xFFFFFFFFull, 77ull, 5ull}) {
    Generation g(NP, seed);
    PowersOf16(g, 1.0);
    g.Run();
    for (int t = 0; t < NP; ++t) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", thread " << t);
      ASSERT_EQ(g.vysledek[t][D], 0.0) << "the trial did not replace its parent";
      std::vector<std::set<int>> matches;
      int base = -1;
      for (int a = 0; a < NP; ++a)
        for (int b = 0; b < NP; ++b)
          for (int c = 0; c < NP; ++c)
            if (g.data[c][0] + 0.5 * (g.data[a][0] - g.data[b][0]) == g.vysledek[t][0]) {
              matches.push_back({a, b, c});
              base = c;
            }
      ASSERT_EQ(matches.size(), 1u) << "trial " << g.vysledek[t][0] << " is no single donor triple";
      std::set<int> others;
      for (int i = 0; i < NP; ++i)
        if (i != t) others.insert(i);
      EXPECT_EQ(matches[0], others);
      bases[t].insert(base);
    }
  }
  for (int t = 0; t < NP; ++t) EXPECT_EQ(bases[t].size(), 3u) << "thread " << t << " never used some base row";
}

TEST(ReprodukceKernel, SelectionIsStrictAndWritesTheWholeRow) {
  // No observed point: every trial scores 0 against the parents' stored value.
  struct Case {
    const char* name;
    double stored;
    bool replaced;
  };
  const Case cases[] = {
      {"better trial replaces", 1e-300, true},
      {"tie keeps the parent", 0.0, false},
      {"worse trial keeps the parent", -1.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Generation g(4, 99);
    PowersOf16(g, c.stored);
    g.Run();
    for (int t = 0; t < 4; ++t) {
      SCOPED_TRACE(t);
      if (c.replaced) {
        EXPECT_EQ(g.vysledek[t][D], 0.0);
        EXPECT_NE(Row(g.vysledek[t].begin(), g.vysledek[t].end() - 1), Row(g.data[t].begin(), g.data[t].end() - 1))
            << "the parent's parameters";
      } else {
        EXPECT_EQ(g.vysledek[t], g.data[t]);
      }
    }
  }
}

TEST(ReprodukceKernel, WithoutCrossoverTheParentIsCopiedAndStillEvaluated) {
  // CR = 0: every trial equals its parent (the fixture's vector, slightly varied
  // per row); its error replaces the stored value only when strictly below it.
  struct Case {
    const char* name;
    double excess;  // stored value minus the vector's computed error
    bool replaced;
  };
  const Case cases[] = {
      {"stored value above the error", 0.5, true},
      {"stored value equal to the error", 0.0, false},
      {"stored value below the error", -1e-9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Generation g(5, 2024);
    g.CR = 0.0;
    g.Body = ObservedBox();
    g.cx = 400;
    g.cy = 300;
    std::vector<double> error(g.NP);
    for (int i = 0; i < g.NP; ++i) {
      std::copy(fixture::kVector, fixture::kVector + D, g.data[i].begin());
      g.data[i][5] += 0.1 * i;
      error[i] = body::ReprojectionError(g.data[i].data(), g.Body.data(), 8, g.cx, g.cy);
      g.data[i][D] = error[i] + c.excess;
    }
    const std::vector<curandState> before = g.state;
    g.Run();
    for (int t = 0; t < g.NP; ++t) {
      SCOPED_TRACE(t);
      Row expected = g.data[t];
      if (c.replaced) expected[D] = error[t];
      EXPECT_EQ(g.vysledek[t], expected);
      const int draws = DrawsBetween(before[t], g.state[t]);
      EXPECT_TRUE(AttemptsThen(draws, D)) << draws << " draws: not three per donor attempt and one per parameter";
    }
  }
}

TEST(ReprodukceKernel, EachParameterMutatesByItsOwnDrawInOrder) {
  // No repair happens, so after the donor draws parameter k takes the k-th of
  // the last D draws: it mutates when CR > |s - 1| / 2^31, that magnitude
  // rounded to single precision (the quotient by 2^31 is then exact).
  int mutants = 0, kept = 0;
  for (double CR : {0.25, 0.5, 0.9}) {
    Generation g(8, 4711);
    g.CR = CR;
    PowersOf16(g, 1.0);
    const std::vector<curandState> before = g.state;
    g.Run();
    for (int t = 0; t < g.NP; ++t) {
      SCOPED_TRACE(testing::Message() << "CR " << CR << ", thread " << t);
      const int draws = DrawsBetween(before[t], g.state[t]);
      ASSERT_TRUE(AttemptsThen(draws, D)) << draws << " draws";
      const std::vector<unsigned> r = Draws(before[t], draws);
      for (int k = 0; k < D; ++k) {
        const float magnitude = static_cast<float>(MagnitudeLessOne(r[draws - D + k]));
        const bool mutant = CR > static_cast<double>(magnitude / 2147483648.0f);
        EXPECT_EQ(g.vysledek[t][k] != g.data[t][k], mutant) << "parameter " << k;
        ++(mutant ? mutants : kept);
      }
    }
  }
  EXPECT_GT(mutants, 0);
  EXPECT_GT(kept, 0) << "every parameter mutated: the draws decided nothing";
}

TEST(ReprodukceKernel, OnlyMutantsOutsideTheBoundsAreRedrawnWithinThem) {
  // F = 0 makes every mutant its base row; all rows are equal, so each trial
  // parameter starts as the rows' value. No point is observed: trials replace.
  const double spodni[D] = {100, 100, -1.6, -1.6, -1.6, -50, -50, 10};
  const double horni[D] = {5000, 5000, 1.6, 1.6, 1.6, 50, 50, 500};
  struct Case {
    const char* name;
    bool onBound;
    double value[D];
  };
  const Case cases[] = {
      {"on a bound: kept", true, {100, 5000, -1.6, 1.6, -1.6, 50, -50, 500}},
      {"outside: redrawn", false, {99.999, 5000.001, -1.7, 1.6000001, -1e300, 50.5, -51, 1e9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Generation g(6, 31);
    g.F = 0.0;
    g.spodni_mez.assign(spodni, spodni + D);
    g.horni_mez.assign(horni, horni + D);
    for (Row& row : g.data) {
      std::copy(c.value, c.value + D, row.begin());
      row[D] = 1.0;
    }
    const std::vector<curandState> before = g.state;
    g.Run();
    for (int t = 0; t < g.NP; ++t) {
      SCOPED_TRACE(t);
      ASSERT_EQ(g.vysledek[t][D], 0.0);
      for (int k = 0; k < D; ++k) {
        SCOPED_TRACE(k);
        if (c.onBound) {
          EXPECT_EQ(g.vysledek[t][k], c.value[k]);
        } else {
          EXPECT_GT(g.vysledek[t][k], spodni[k]) << "clamped or out of bounds";
          EXPECT_LT(g.vysledek[t][k], horni[k]) << "clamped or out of bounds";
        }
      }
      const int repairs = c.onBound ? 0 : D;
      const int draws = DrawsBetween(before[t], g.state[t]);
      ASSERT_TRUE(AttemptsThen(draws, D + repairs)) << draws << " draws for " << repairs << " repairs";
      // Each repair takes the draw after its parameter's crossover draw, as |s|.
      const std::vector<unsigned> r = Draws(before[t], draws);
      for (int k = 0; k < repairs; ++k)
        EXPECT_EQ(g.vysledek[t][k], body::Redraw(body::Magnitude(r[draws - 2 * D + 2 * k + 1]), spodni[k], horni[k]));
    }
  }
}

TEST(ReprojectionError, IsTheExactSinglePrecisionValue) {
  // From a replay of the formulas: quotients and the root rounded to single
  // precision, libm's sinf and cosf of single-precision angles.
  struct Case {
    double v[D];
    double error;
  };
  const Case cases[] = {
      {{1000, 1000, 0.1, 0.2, 0.3, 1, 2, 50}, 0x1.0bd026p+0},
      {{1200, 900, 0.05, 0.25, 0.2, 1.5, 1, 60}, 0x1.58cd72p+6},
      {{800, 1100, -0.1, 0.3, 0.4, -2, 3, 45}, 0x1.887b5p+7},
  };
  const std::vector<Bod> box = ObservedBox();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fx " << c.v[0]);
    EXPECT_EQ(body::ReprojectionError(c.v, box.data(), 8, 400, 300), c.error);
  }
}

TEST(ReprojectionError, UnobservedPointsContributeNothing) {
  const std::vector<Bod> box = ObservedBox();
  const std::vector<Bod> observed(box.begin(), box.begin() + 5);  // points 0 ... 4
  const double* v = fixture::kVector;
  struct Case {
    const char* name;
    int zobrX, zobrY;
  };
  const Case cases[] = {{"column 0", 0, 300}, {"row 0", 400, 0}, {"negative column", -5, 300},
                        {"negative row", 400, -1}, {"both negative", -400, -300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bod> body = box;
    for (int k = 5; k < 8; ++k) {
      body[k].ZobrX = c.zobrX;
      body[k].ZobrY = c.zobrY;
    }
    EXPECT_EQ(body::ReprojectionError(v, body.data(), 8, 400, 300),
              body::ReprojectionError(v, observed.data(), 5, 400, 300));
    for (Bod& p : body) {
      p.ZobrX = c.zobrX;
      p.ZobrY = c.zobrY;
    }
    EXPECT_EQ(body::ReprojectionError(v, body.data(), 8, 400, 300), 0.0) << "nothing observed";
  }
}

TEST(ReprojectionError, MatchesTheHostObjectiveOnlyForAWholeNumberCentre) {
  // The fixture's observations moved by (-200, -150): the fixture's camera with
  // its centre at (200, 150). The device always takes the centre truncated.
  const double vectors[][D] = {
      {1000, 1000, 0.1, 0.2, 0.3, 1, 2, 50},
      {1200, 900, 0.05, 0.25, 0.2, 1.5, 1, 60},
      {800, 1100, -0.1, 0.3, 0.4, -2, 3, 45},
  };
  struct Case {
    const char* name;
    double cx, cy;
    bool equal;
  };
  const Case cases[] = {{"centre (200, 150)", 200, 150, true}, {"centre (200.5, 150.5)", 200.5, 150.5, false}};
  for (const Case& c : cases) {
    Kalibrace host;
    host.SetBody(fixture::kBox[0], fixture::kBox[1], fixture::kBox[2]);
    host.SetCenter(c.cx, c.cy);
    for (int i = 0; i < 8; ++i) host.SetImagePoint(fixture::kObserved[i][0] - 200, fixture::kObserved[i][1] - 150, i);
    const std::vector<Bod> Body = DeviceImage(host.teleso);
    for (const double* v : vectors) {
      SCOPED_TRACE(testing::Message() << c.name << ", fx " << v[0]);
      const double expected = host.Fitness(v);
      const double device = body::ReprojectionError(v, Body.data(), 8, static_cast<int>(c.cx), static_cast<int>(c.cy));
      if (c.equal) {
        EXPECT_NEAR(device, expected, kSinglePrecisionPixels);
      } else {
        EXPECT_GT(std::abs(device - expected), kSinglePrecisionPixels) << device << " vs " << expected;
      }
    }
  }
}

TEST(ReprodukceHelpers, TheLargestDrawMagnitude) {
  // r = 0x80000000 reads as INT_MIN; r = 0x80000001 after subtracting one too.
  for (unsigned bits : {0x80000000u, 0x80000001u - 1u}) EXPECT_EQ(body::Magnitude(bits), k2To31);
  EXPECT_EQ(body::Magnitude(0u), 0);
  EXPECT_EQ(body::Magnitude(0xFFFFFFFFu), 1);
  EXPECT_EQ(body::Magnitude(0x7FFFFFFFu), k2To31 - 1);

  for (int NP : {4, 5, 80, 1000, 1024}) {
    SCOPED_TRACE(NP);
    EXPECT_EQ(body::DonorIndex(k2To31, NP), NP - 2);
    EXPECT_EQ(body::DonorIndex(0, NP), 0) << "-1 / 2^31 truncates to 0";
  }
  EXPECT_EQ(body::CrossoverVariate(k2To31), 1.0) << "CR <= 1 never mutates";

  const double bounds[][2] = {{100, 5000}, {-50, 50}, {10, 500}, {-1.5, 1.5}, {0.25, 0.75}};
  for (const auto& b : bounds) {
    SCOPED_TRACE(testing::Message() << b[0] << " ... " << b[1]);
    EXPECT_EQ(body::Redraw(k2To31, b[0], b[1]), b[1]);
    EXPECT_EQ(body::Redraw(0, b[0], b[1]), b[0]);
  }
}

TEST(ReprodukceHelpers, DonorIndexTruncatesTheExactQuotient) {
  // q (NP - 1) = m 2^31 exactly gives m - 1 (the "- 1" of the formula); one more gives m.
  struct Case {
    long long q;
    int NP;
    int index;
  };
  const Case cases[] = {
      {1LL << 29, 5, 0}, {(1LL << 29) + 1, 5, 1}, {1LL << 30, 5, 1}, {(1LL << 30) + 1, 5, 2},
      {1LL << 28, 9, 0}, {(1LL << 28) + 1, 9, 1}, {1, 4, 0},        {k2To31 - 1, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "q " << c.q << ", NP " << c.NP);
    EXPECT_EQ(body::DonorIndex(c.q, c.NP), c.index);
  }
}

TEST(ReprodukceHelpers, DonorIndexStaysBelowNPMinusOneNearTheTop) {
  // Where a single-precision quotient would round up to NP - 1.
  for (int NP = 4; NP <= 1024; ++NP) {
    int lowest = NP, highest = -1;
    for (long long q = k2To31 - 4096; q <= k2To31; ++q) {
      const int index = body::DonorIndex(q, NP);
      lowest = std::min(lowest, index);
      highest = std::max(highest, index);
    }
    ASSERT_GE(lowest, 0) << "NP " << NP;
    ASSERT_LE(highest, NP - 2) << "NP " << NP;
  }
}

}  // namespace
