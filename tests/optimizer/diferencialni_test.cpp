/*
 * Checks the optimizer against values worked out by hand, with the random draws dictated by
 * DrawScript. A row holds D parameters and its fitness at index D; Reprodukce builds a trial for
 * one target after another from three other rows and exchanges it with the target if it is
 * strictly better. Draw order is part of what is tested: partner draws, then one crossover draw
 * per parameter, and one more where a value is repaired, so a single extra draw shifts all that
 * follow. Probe records what is evaluated, which makes rejected trials visible too.
 */
#include "optimizer/Diferencialni.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/DrawScript.h"

namespace {

// Records every vector it evaluates; objective = its first parameter.
class Probe : public Diferencialni {
 public:
  using Diferencialni::Diferencialni;
  double Fitness(const double* x) override {
    // Copies the values, because the trial buffer is reused for the next target and may be
    // exchanged into the population.
    seen.push_back(std::vector<double>(x, x + D));
    return objective ? objective(x) : x[0];
  }
  // Needs at least NP rows of D + 1 values. The fitness is taken as given and not computed, which
  // lets a test store one that does not match the objective.
  void Fill(const std::vector<std::vector<double>>& rows) {
    for (int i = 0; i < NP; ++i)
      for (int k = 0; k <= D; ++k) data[i][k] = rows[i][k];
  }
  std::vector<std::vector<double>> seen;
  // A plain function pointer, so only lambdas without captures can be assigned. While it is null,
  // the first parameter is the objective.
  double (*objective)(const double*) = nullptr;
};

// A copy of all D + 1 values, fitness included, so it stays valid when the population is resized
// or rows are exchanged.
std::vector<double> Row(const Diferencialni& o, int i) {
  return std::vector<double>(o.data[i].get(), o.data[i].get() + o.D + 1);
}

// With fewer than four rows the donor draw, which needs three rows besides the
// target, would never end: the state refuses it where it is made, whatever the caller.
TEST(DiferencialniState, RefusesAStateTheGenerationCannotWorkOn) {
  // Turns the outcome into text, so that a state wrongly accepted fails the same comparison as a
  // wrong message.
  const auto message = [](const std::function<void()>& make) {
    try {
      make();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* expected;
  };
  // The largest dimension follows from the row count: 10 * 214748364 = 2147483640 still fits an
  // int, one more gives 2147483650 and does not.
  const Case cases[] = {
      {"population 3", [] { Diferencialni(2).SetPopulationSize(3); }, "population must be at least 4, got 3"},
      {"population 0", [] { Diferencialni(2).SetPopulationSize(0); }, "population must be at least 4, got 0"},
      {"population -5", [] { Diferencialni(2).SetPopulationSize(-5); }, "population must be at least 4, got -5"},
      {"population set directly", [] {
         Diferencialni o(2);
         // Bypasses the setter, so InitPopulation has to check the size again itself.
         o.NP = 3;
         o.InitPopulation();
       }, "population must be at least 4, got 3"},
      {"dimension 0", [] { Diferencialni o(0); }, "dimension must be at least 1, got 0"},
      // 10 D rows overflowed an int before the dimension was checked.
      {"dimension 214748365", [] { Diferencialni o(214748365); },
       "dimension must be at most 214748364 (10 D rows), got 214748365"},
      {"new dimension 2147483647", [] { Diferencialni(2).SetDimension(2147483647); },
       "dimension must be at most 214748364 (10 D rows), got 2147483647"},
      {"new dimension -1", [] { Diferencialni(2).SetDimension(-1); }, "dimension must be at least 1, got -1"},
      {"inverted bounds", [] {
         Diferencialni o(2);
         // The range is inverted from here on, yet SetBound accepts it: the two ends are set one
         // at a time, and the check comes when rows are drawn.
         o.SetBound(1, 0, 5);
         o.SetBound(1, 1, 1);
         o.InitPopulation();
       }, "bounds of parameter 1 must be finite with lower <= upper, got [5, 1]"},
      {"not a number", [nan] {
         Diferencialni o(2);
         o.SetBound(0, 1, nan);
         o.InitPopulation();
       }, "bounds of parameter 0 must be finite with lower <= upper, got [-1, nan]"},
      {"infinite", [inf] {
         Diferencialni o(2);
         o.SetBound(0, 0, -inf);
         o.InitPopulation();
       }, "bounds of parameter 0 must be finite with lower <= upper, got [-inf, 1]"},
      {"width overflows", [] {
         Diferencialni o(1);
         o.SetBound(0, 0, -1.7e308);
         // Both ends are finite, but their distance of 3.4e308 exceeds the largest double and
         // becomes infinite, which would spoil every draw scaled by it.
         o.SetBound(0, 1, 1.7e308);
         // Growing from the default 10 rows to 20 draws new ones, so the bounds are checked on
         // this path as well as in InitPopulation.
         o.SetPopulationSize(20);
       }, "bounds of parameter 0 must be finite with lower <= upper, got [-1.7e+308, 1.7e+308]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(message(c.make), c.expected);
  }
  // The smallest state that works, and a point width, still do.
  Diferencialni o(1);
  o.SetBound(0, 0, 2);
  o.SetBound(0, 1, 2);
  o.SetPopulationSize(4);
  o.InitPopulation();
  o.Reprodukce();
  // With equal bounds every row is 2, and so is every mutant, since the difference of two rows is
  // 0.
  EXPECT_EQ(o.data[3][0], 2.0);
}

TEST(DiferencialniState, ConstructionDefaults) {
  Diferencialni o(8);
  EXPECT_EQ(o.D, 8);
  EXPECT_EQ(o.NP, 80);
  // The defaults are the doubles nearest to 0.8 and 0.85, unlike values that pass through the
  // float setters.
  EXPECT_EQ(o.F, 0.8);
  EXPECT_EQ(o.CR, 0.85);
  ASSERT_EQ(o.data.size(), 80u);
  ASSERT_EQ(o.bounds.size(), 8u);
  for (const auto& b : o.bounds) {
    EXPECT_EQ(b[0], -1.0);
    EXPECT_EQ(b[1], 1.0);
  }
}

TEST(DiferencialniState, SetDimensionKeepsPopulationSizeAndResetsBounds) {
  Diferencialni o(8);
  o.SetBound(2, 0, -7.0);
  o.SetDimension(5);
  EXPECT_EQ(o.D, 5);
  // The size is not recomputed from the new dimension, which would give 10 * 5 = 50.
  EXPECT_EQ(o.NP, 80);
  EXPECT_EQ(o.data.size(), 80u);
  ASSERT_EQ(o.bounds.size(), 5u);
  for (const auto& b : o.bounds) EXPECT_EQ(b, (std::array<double, 2>{-1.0, 1.0}));
}

TEST(DiferencialniState, ControlParametersAreStoredAsWidenedFloats) {
  Diferencialni o(2);
  o.SetCR(0.99f);
  // 0.99 has no exact float; the nearest one, widened to double, is the value that later takes
  // part in comparisons. 0.5 is exact in both types.
  EXPECT_EQ(o.CR, 0.9900000095367432);
  EXPECT_NE(o.CR, 0.99);
  o.SetF(0.5f);
  EXPECT_EQ(o.F, 0.5);
}

TEST(DiferencialniState, InitPopulationScalesDrawsIntoTheBounds) {
  Probe o(3);
  o.SetPopulationSize(4);
  o.SetBound(0, 0, 10.0);
  o.SetBound(0, 1, 20.0);
  o.SetBound(2, 0, 3.25);
  o.SetBound(2, 1, 3.25);
  // Draws are used row by row and, within a row, parameter by parameter: 0, 32767, 0 go to row 0
  // and 16384, 0, 32767 to row 1. After that the second list repeats, so rows 2 and 3 get 100
  // throughout.
  DrawScript draws({0, 32767, 0, 16384, 0, 32767}, {100});
  o.InitPopulation();
  // Four rows of three parameters. The parameter with equal bounds uses up its draw like the
  // others, so the sequence does not depend on the bounds.
  EXPECT_EQ(draws.consumed(), 12u);
  EXPECT_EQ(o.seen.size(), 4u);
  EXPECT_EQ(o.data[0][0], 10.0);
  EXPECT_EQ(o.data[0][1], 1.0);
  EXPECT_EQ(o.data[1][0], 10.0 + 16384 * 10.0 / 32767.0);
  EXPECT_EQ(o.data[1][1], -1.0 + 0.0);
  EXPECT_EQ(o.data[1][2], 3.25);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(o.data[i][2], 3.25) << "equal bounds give the bound";
    EXPECT_EQ(o.data[i][3], o.data[i][0]) << "fitness stored at index D";
  }
}

TEST(DiferencialniState, BoundDrawMultipliesBeforeItDivides) {
  // (r * (upper - lower)) / 32767.0 + lower; for these draws r * ((upper -
  // lower) / 32767.0) rounds to the neighbouring double, so the order shows.
  struct Case {
    double lower, upper;
    int r;
    double expected;
  };
  // Hexadecimal constants state the expected doubles bit for bit, so a result off by one unit in
  // the last place is caught.
  const Case cases[] = {
      {100, 5000, 65, 0x1.b6e16dc2db85cp+6},
      {-1, 1, 289, -0x1.f6f7edefdbdfbp-1},
      {10, 500, 675, 0x1.4181030206041p+4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.lower << ", " << c.upper << "] draw " << c.r);
    Diferencialni o(1);
    o.SetBound(0, 0, c.lower);
    o.SetBound(0, 1, c.upper);
    DrawScript draws({c.r});
    EXPECT_EQ(o.BoundDraw(0), c.expected);
  }
}

TEST(DiferencialniState, SetPopulationSizeKeepsLeadingRows) {
  struct Case {
    int to;
    std::size_t draws;
    std::size_t evaluations;
  };
  // Only growth costs anything: 100 - 80 = 20 new rows take 20 * 8 = 160 draws and 20 evaluations.
  // Keeping the size or shrinking takes none.
  for (const Case c : {Case{80, 0, 0}, Case{100, 20 * 8, 20}, Case{50, 0, 0}}) {
    SCOPED_TRACE(c.to);
    hostrandom::Seed(3);
    Probe o(8);
    o.InitPopulation();
    std::vector<std::vector<double>> before;
    for (int i = 0; i < 80; ++i) before.push_back(Row(o, i));
    o.seen.clear();

    // Installed after the first InitPopulation, so the count covers the resize alone.
    DrawScript draws({}, {4000});
    o.SetPopulationSize(c.to);
    EXPECT_EQ(o.NP, c.to);
    EXPECT_EQ(o.data.size(), static_cast<std::size_t>(c.to));
    EXPECT_EQ(draws.consumed(), c.draws);
    EXPECT_EQ(o.seen.size(), c.evaluations);
    for (int i = 0; i < std::min(80, c.to); ++i)
      EXPECT_EQ(std::memcmp(Row(o, i).data(), before[i].data(), 9 * sizeof(double)), 0) << i;
    for (int i = 80; i < c.to; ++i) EXPECT_EQ(o.data[i][8], o.data[i][0]) << "new row evaluated";
  }
}

TEST(DiferencialniObjective, DefaultObjectiveIsMinusTenDAtTheOrigin) {
  Diferencialni o(8);
  const double zero[8] = {};
  EXPECT_EQ(o.Fitness(zero), -80.0);
  const double ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  // Each parameter contributes 0 - 10 at the origin and 1 - 10 at one, giving -80 and -72. The
  // second value gets a small tolerance for rounding, the first must be exact.
  EXPECT_NEAR(o.Fitness(ones), 8 * (1.0 - 10.0), 1e-12);
}

TEST(DiferencialniStatistics, ElitaPicksTheLowestIndexAmongTies) {
  Diferencialni o(1);
  for (int i = 0; i < o.NP; ++i) {
    o.data[i][0] = i;
    o.data[i][1] = 5.0;
  }
  // Rows 3 and 7 share the best fitness. Their parameters equal their indices, so the copied row
  // tells which one was taken.
  o.data[3][1] = o.data[7][1] = -2.0;
  double out[2];
  o.Elita(out);
  EXPECT_EQ(out[0], 3.0);
  EXPECT_EQ(out[1], -2.0);
  EXPECT_EQ(o.ElitaFitness(), -2.0);
}

TEST(DiferencialniStatistics, StandartDeviationIsTheSampleDeviation) {
  Probe o(1);
  o.SetPopulationSize(4);
  o.Fill({{0, 7}, {0, 7}, {0, 7}, {0, 7}});
  EXPECT_EQ(o.StandartDeviation(), 0.0);
  o.Fill({{0, 1}, {0, 2}, {0, 3}, {0, 4}});
  // The mean is 2.5 and the squared deviations add up to 2.25 + 0.25 + 0.25 + 2.25 = 5. Dividing
  // by NP - 1 = 3, not by 4, makes it the sample deviation.
  EXPECT_DOUBLE_EQ(o.StandartDeviation(), std::sqrt(5.0 / 3.0));
}

// Per target of a four-row population with D = 1: distinct partners, then a
// crossover draw that keeps the target.
const std::vector<int> kKeepTarget = {0, 16384, 32767, 32767};

// Four rows of one parameter, wide bounds and objective = the parameter.
class Generation : public ::testing::Test {
 protected:
  // Bounds of a million keep mutants from being repaired, F = 1 makes a trial plainly a - b + c,
  // and CR = 1 mutates on every draw but 32767. The size must be set before Fill, which writes NP
  // rows, and powers of ten let a result reveal its partners.
  Generation() : o(1) {
    o.SetPopulationSize(4);
    o.SetBound(0, 0, -1e6);
    o.SetBound(0, 1, 1e6);
    o.Fill({{1, 1}, {10, 10}, {100, 100}, {1000, 1000}});
    o.SetF(1.0f);
    o.SetCR(1.0f);
  }
  Probe o;
};

TEST_F(Generation, PartnerDrawsAtBothEndsOfTheRange) {
  // Target 0: draw 0 -> 0, shifted to 1; 32767 -> NP - 2 = 2, shifted to 3;
  // 16384 -> 1, shifted to 2. The trial is row a - row b + row c.
  DrawScript draws({0, 32767, 16384, 0}, kKeepTarget);
  o.Reprodukce();
  ASSERT_EQ(o.seen.size(), 4u);
  // Partners 1, 3 and 2 hold 10, 1000 and 100, hence -890. The fourth draw, 0, is the crossover
  // draw that takes the mutant.
  EXPECT_EQ(o.seen[0][0], 10.0 - 1000.0 + 100.0);
}

TEST_F(Generation, RepeatedPartnersAreRedrawnAsAWholeTriple) {
  // (0, 0, x) and (0, x, 0) collide; the third attempt (0, 32767, 16384) succeeds.
  DrawScript draws({0, 0, 32767, 0, 16384, 0, 0, 32767, 16384, 0}, kKeepTarget);
  o.Reprodukce();
  EXPECT_EQ(o.seen[0][0], -890.0);
}

TEST(DiferencialniCrossover, ThresholdDecidesAsTheQuotientForEveryDraw) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  // Includes values a conversion to an integer could mishandle (NaN, infinities, negatives) and
  // exact quotients, where a draw equal to CR must not mutate.
  const double cases[] = {0.0, 1.0, static_cast<double>(0.99f), 0.99, 0.85, 0.5, -0.25, 1.5, kNaN,
                          kInf, -kInf, 1e-300, 1 / 32767.0, 16384 / 32767.0, std::nextafter(1.0, 0.0)};
  for (double cr : cases) {
    SCOPED_TRACE(testing::Message() << "CR " << std::hexfloat << cr);
    // The draws that mutate are those below the threshold. For CR = 0.5, 0.5 * 32767 = 16383.5, so
    // draws 0 to 16383 mutate and the threshold is 16384.
    const int threshold = Diferencialni::CrossoverThreshold(cr);
    int disagreements = 0;
    for (int r = 0; r <= 32767; ++r) {
      const bool mutated = r / 32767.0 < cr;
      // Every disagreement is counted, but only the first three are reported, so a wrong threshold
      // does not print thousands of lines.
      if ((r < threshold) != mutated && ++disagreements <= 3) ADD_FAILURE() << "draw " << r;
    }
    EXPECT_EQ(disagreements, 0);
  }
}

TEST_F(Generation, CrossoverDrawOfTheMaximumKeepsTheTargetEvenWithCrOne) {
  DrawScript draws({0, 32767, 16384, 32767}, kKeepTarget);
  o.Reprodukce();
  // 32767 / 32767.0 is 1, which is not below CR = 1, so the parameter stays that of the target.
  EXPECT_EQ(o.seen[0][0], 1.0);
}

TEST_F(Generation, CrNotAboveZeroConsumesDrawsButChangesNothing) {
  // Per target: three distinct partner draws, then D = 1 crossover draw.
  for (float cr : {0.0f, -1.0f}) {
    SCOPED_TRACE(cr);
    o.SetCR(cr);
    o.seen.clear();
    DrawScript draws;
    for (int i = 0; i < 4; ++i) draws.Append({0, 16384, 32767, 0});
    o.Reprodukce();
    // Four targets with four draws each. Skipping the draws when nothing can mutate would change
    // the random sequence of all later generations.
    EXPECT_EQ(draws.consumed(), 16u);
    ASSERT_EQ(o.seen.size(), 4u);
    const double expected[] = {1, 10, 100, 1000};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(o.seen[i][0], expected[i]) << "trial equals its target";
      EXPECT_EQ(o.data[i][0], expected[i]);
    }
  }
}

TEST_F(Generation, FZeroGivesTheBaseRow) {
  o.SetF(0.0f);
  DrawScript draws({0, 32767, 16384, 0}, kKeepTarget);
  o.Reprodukce();
  // (10 - 1000) * 0 + 100: the third partner is the base to which the scaled difference is added.
  EXPECT_EQ(o.seen[0][0], 100.0);
}

TEST_F(Generation, BoundRepairOnlyStrictlyOutsideTheBounds) {
  // Target 0 with partners a = 1, b = 3, c = 2: the mutant is -890.
  struct Case {
    double lower, upper;
    bool repaired;
  };
  const double mutant = -890.0;
  // A bound exactly at the mutant leaves it alone; moving that bound to the neighbouring double,
  // so that the mutant lies just outside, triggers the repair. Both ends are tried.
  for (const Case c : {Case{mutant, 0.0, false}, Case{-1000.0, mutant, false},
                       Case{std::nextafter(mutant, 0.0), 0.0, true},
                       Case{-1000.0, std::nextafter(mutant, -2000.0), true}}) {
    SCOPED_TRACE(c.lower);
    o.SetBound(0, 0, c.lower);
    o.SetBound(0, 1, c.upper);
    o.seen.clear();
    o.Fill({{1, 1}, {10, 10}, {100, 100}, {1000, 1000}});
    o.objective = [](const double*) { return 1e9; };  // Nothing is replaced.
    // A repair takes the fifth draw, 32767, which lands on the upper bound. Without one, that draw
    // becomes target 1's first partner draw; the partners stay distinct and each later crossover
    // draw is still 32767, so 16 draws are used.
    DrawScript draws({0, 32767, 16384, 0, 32767}, kKeepTarget);
    o.Reprodukce();
    const double repaired = (32767 * (c.upper - c.lower)) / 32767.0 + c.lower;
    EXPECT_EQ(o.seen[0][0], c.repaired ? repaired : mutant);
    // The later targets hold 10, 100 and 1000, outside these bounds, yet cost no extra draw: a
    // parameter kept from the target is not repaired.
    EXPECT_EQ(draws.consumed(), c.repaired ? 17u : 16u);
  }
}

TEST_F(Generation, StrictlyBetterTrialReplacesAtOnceAndTiesKeepTheTarget) {
  // Raw addresses of the row buffers, to tell an exchange of buffers from a copy of values.
  std::vector<const double*> handles;
  for (auto& row : o.data) handles.push_back(row.get());
  const double* trialHandle = o.trial.get();
  // Objective -x: larger values are better.
  o.objective = [](const double* x) { return -x[0]; };
  o.Fill({{1, -1}, {10, -10}, {100, -100}, {1000, -1000}});
  DrawScript draws;
  // The draws map to rows 3, 2 and 1: 1000 - 100 + 10 = 910, whose fitness -910 beats -1.
  draws.Append({32767, 16384, 0, 0});  // Target 0: a = 3, b = 2, c = 1 -> 910, replaces.
  draws.Append({0, 16384, 32767, 32767});  // Target 1: keeps its own value (tie), kept.
  // Target 2: a = 0 (now 910), b = 1, c = 3 -> 910 - 10 + 1000 = 1900, replaces.
  draws.Append({0, 0, 32767});
  draws.Append({0, 16384, 32767, 0});  // Retry for target 2: a = 0, b = 1, c = 3.
  draws.Append({0, 16384, 32767, 32767});  // Target 3: kept (tie).
  o.Reprodukce();
  EXPECT_EQ(o.data[0][0], 910.0);
  EXPECT_EQ(o.data[0][1], -910.0);
  EXPECT_EQ(o.data[1].get(), handles[1]) << "a tie keeps the target's row";
  // With the old value of row 0 the trial would have been 1 - 10 + 1000 = 991, so 1900 proves that
  // replacements take effect within the generation.
  EXPECT_EQ(o.data[2][0], 1900.0) << "a later target used the replaced row";
  EXPECT_EQ(o.data[3].get(), handles[3]);
  // Replacement exchanged handles: the same five buffers are still in use.
  std::set<const double*> before(handles.begin(), handles.end()), after;
  // Four rows and the trial make five buffers. The trial must be counted, since after an exchange
  // it holds the buffer of the replaced row.
  before.insert(trialHandle);
  for (auto& row : o.data) after.insert(row.get());
  after.insert(o.trial.get());
  EXPECT_EQ(before, after);
}

TEST(GenerationProperties, PartnersAreDistinctAndNeverTheTarget) {
  // Rows hold powers of 16, so a trial (a - b) / 2 + c (F = 0.5, CR = 1) names its partners.
  for (int np : {4, 6}) {
    SCOPED_TRACE(np);
    Probe o(1);
    o.SetPopulationSize(np);
    o.SetBound(0, 0, -1e9);
    o.SetBound(0, 1, 1e9);
    o.SetF(0.5f);
    o.SetCR(1.0f);
    // The trials' fitness 0 is worse than the stored -1, so the rows keep their powers of 16
    // through all generations.
    o.objective = [](const double*) { return 0.0; };
    for (int i = 0; i < np; ++i) {
      o.data[i][0] = std::pow(16.0, i);
      o.data[i][1] = -1.0;  // Never replaced.
    }
    // A crossover draw of 32767 would copy the target; keep every draw below it.
    std::mt19937 engine(11);
    std::uniform_int_distribution<int> below(0, 32766);
    DrawScript draws([&] { return below(engine); });
    std::set<std::set<int>> triples;
    for (int g = 0; g < 200; ++g) {
      o.seen.clear();
      o.Reprodukce();
      for (int i = 0; i < np; ++i) {
        std::vector<std::array<int, 3>> matches;
        for (int a = 0; a < np; ++a)
          for (int b = 0; b < np; ++b)
            for (int c = 0; c < np; ++c)
              if (a != b && a != c && b != c &&
                  (std::pow(16.0, a) - std::pow(16.0, b)) * 0.5 + std::pow(16.0, c) == o.seen[i][0])
                matches.push_back({a, b, c});
        // Exactly one triple must explain the trial. No match would mean that a trial was built
        // some other way or was repaired.
        ASSERT_EQ(matches.size(), 1u) << "trial " << o.seen[i][0] << " of target " << i;
        const auto [a, b, c] = matches[0];
        EXPECT_NE(a, i);
        EXPECT_NE(b, i);
        EXPECT_NE(c, i);
        if (np == 4) {
          // With four rows the three partners are forced to be all the others, the tightest case
          // for the redraw.
          EXPECT_EQ(std::set<int>({a, b, c, i}).size(), 4u);
        }
        triples.insert({a, b, c});
      }
    }
    // Guards against draws that always pick the same partners, which the checks on distinct rows
    // alone would let pass.
    EXPECT_GT(triples.size(), 1u);
  }
}

TEST(GenerationProperties, NeverWorsensAndAllocatesNothing) {
  hostrandom::Seed(5);
  Diferencialni o(8);
  o.InitPopulation();
  std::set<const double*> buffers;
  for (auto& row : o.data) buffers.insert(row.get());
  // 80 rows and the trial. Generations may pass these buffers around but must not replace any of
  // them.
  buffers.insert(o.trial.get());
  double best = o.ElitaFitness();
  for (int g = 0; g < 300; ++g) {
    std::vector<double> before;
    for (int i = 0; i < o.NP; ++i) before.push_back(o.data[i][o.D]);
    o.Reprodukce();
    for (int i = 0; i < o.NP; ++i) {
      // Holds row by row, not just for the best one, because a target gives way only to a strictly
      // better trial.
      ASSERT_LE(o.data[i][o.D], before[i]);
      // Exact equality is right here: the stored fitness must come from the same values by the
      // same computation.
      ASSERT_EQ(o.data[i][o.D], o.Fitness(o.data[i].get())) << "row stays evaluated";
      for (int j = 0; j < o.D; ++j) {
        ASSERT_GE(o.data[i][j], -1.0);
        ASSERT_LE(o.data[i][j], 1.0);
      }
    }
    std::set<const double*> now;
    for (auto& row : o.data) now.insert(row.get());
    now.insert(o.trial.get());
    ASSERT_EQ(now, buffers);
  }
  // The fixed seed makes the 300 generations repeatable, so demanding a real improvement does not
  // leave the result to chance.
  EXPECT_LT(o.ElitaFitness(), best);
}

}  // namespace
