// The simulated device's reproduction kernels in vector lanes against the
// kernel's body run one thread after another: the same rows and generator
// states to the bit, for every objective and sine, every vector unit that this
// processor runs, on random populations and bodies.
#include "gpu/kernel/HostLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "gpu/kernel/Kernels.h"

namespace {

constexpr int D = 8;

using Row = std::vector<double>;

// One launch's arguments in host memory, drawn at random: camera vectors and
// bounds around the benchmark's scale, a body of `points` records (about one in
// four not observed) followed by their measured positions, as the exact
// objective reads them.
struct Launch {
  Launch(int NP, int points, std::mt19937_64& random)
      : NP(NP), points(points), data(NP, Row(D + 1)), vysledek(NP, Row(D + 1, -1.0)), state(NP) {
    const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
    // fx, fy, alfa, beta, gama, tx, ty, tz: angles within the portable sine's range.
    const double lower[D] = {500, 500, -3, -3, -3, -100, -100, 500};
    const double upper[D] = {1500, 1500, 3, 3, 3, 100, 100, 2000};
    spodni_mez.assign(lower, lower + D);
    horni_mez.assign(upper, upper + D);
    for (Row& row : data) {
      for (int k = 0; k < D; ++k) row[k] = uniform(lower[k], upper[k]);
      row[D] = std::exp(uniform(0, 10));  // some trials win, some lose
    }
    const std::size_t bodies = points + (2 * points * sizeof(double) + sizeof(Bod) - 1) / sizeof(Bod);
    Body.assign(std::max<std::size_t>(bodies, 1), Bod{});
    std::vector<double> measured;
    for (int k = 0; k < points; ++k) {
      const bool observed = random() % 4 != 0;
      const int column = observed ? 1 + static_cast<int>(random() % 800) : 0;
      const int row = observed ? 1 + static_cast<int>(random() % 600) : -static_cast<int>(random() % 3);
      Body[k] = {uniform(-50, 50), uniform(-50, 50), uniform(-50, 50), column, row, nullptr};
      measured.push_back(Body[k].ZobrX + uniform(-0.5, 0.5));
      measured.push_back(Body[k].ZobrY + uniform(-0.5, 0.5));
    }
    if (points > 0) std::memcpy(Body.data() + points, measured.data(), measured.size() * sizeof(double));
    const unsigned long long seed = random();
    for (int t = 0; t < NP; ++t) curand_init(seed, t, 0, &state[t]);
    double_parametry[0] = uniform(0.3, 1.2);
    double_parametry[1] = uniform(0.2, 1.0);
  }

  // Runs threads begin ... end - 1 with run(begin, end, the arguments).
  template <class Run>
  void Threads(unsigned begin, unsigned end, Run run) {
    std::vector<double*> dataRows, vysledekRows;
    for (int i = 0; i < NP; ++i) {
      dataRows.push_back(data[i].data());
      vysledekRows.push_back(vysledek[i].data());
    }
    int int_parametry[5] = {D, NP, points, 400, 300};
    run(begin, end, dataRows.data(), vysledekRows.data(), horni_mez.data(), spodni_mez.data(), double_parametry,
        int_parametry, Body.data(), state.data());
  }

  int NP, points;
  std::vector<Row> data, vysledek;
  Row horni_mez, spodni_mez;
  double double_parametry[4] = {0.5, 0.9, 400.375, 299.625};
  std::vector<Bod> Body;
  std::vector<curandState> state;
};

bool SameBits(const Launch& a, const Launch& b) {
  for (int i = 0; i < a.NP; ++i)
    if (std::memcmp(a.vysledek[i].data(), b.vysledek[i].data(), (D + 1) * sizeof(double)) != 0 ||
        std::memcmp(&a.state[i], &b.state[i], sizeof(curandState)) != 0)
      return false;
  return true;
}

template <class Trig>
void ExpectLanesGiveTheThreadsBits(const char* trig) {
  SCOPED_TRACE(trig);
  std::mt19937_64 random(20261221);
  const HostLaneVariants variants = CompiledHostLaneVariants();
  // NP below, at and around multiples of the lanes; none to many points.
  for (const int NP : {4, 5, 7, 9, 16, 37, 130})
    for (const int points : {0, 1, 6, 8, 13, 64}) {
      SCOPED_TRACE(testing::Message() << "NP " << NP << ", " << points << " points");
      const Launch drawn(NP, points, random);
      Launch threads = drawn;
      // Past NP: the spare threads of a launch of several blocks.
      threads.Threads(0, NP + 3, [](unsigned begin, unsigned end, auto... args) {
        for (unsigned t = begin; t < end; ++t) body::ReprodukceKernel<Trig>(t, args...);
      });
      int accepted = 0;
      for (int i = 0; i < NP; ++i) accepted += threads.vysledek[i][D] != drawn.data[i][D];
      for (const HostLaneVariant* v = variants.begin; v != variants.end; ++v) {
        if (!v->supported()) continue;
        SCOPED_TRACE(v->name);
        Launch lanes = drawn;
        // Ranges as a pool's chunks cut them: starting anywhere, some shorter
        // than the lanes, the last past NP.
        const unsigned end = static_cast<unsigned>(NP + 3);
        std::vector<unsigned> cuts = {0, 1, 3, end / 2, end / 2 + 5, end};
        for (unsigned& cut : cuts) cut = std::min(cut, end);
        std::sort(cuts.begin(), cuts.end());
        for (std::size_t c = 0; c + 1 < cuts.size(); ++c)
          lanes.Threads(cuts[c], cuts[c + 1], [&](unsigned begin, unsigned end, auto... args) {
            if (begin < end) HostLaneReprodukce<Trig>(*v, begin, end, args...);
          });
        EXPECT_TRUE(SameBits(threads, lanes));
      }
      // Selection went both ways somewhere: the test covers both branches.
      if (NP >= 37 && points >= 6) {
        EXPECT_GT(accepted, 0);
        EXPECT_LT(accepted, NP);
      }
    }
}

TEST(HostLanes, GiveEveryReproductionKernelTheBitsOfOneThreadAfterAnother) {
  ExpectLanesGiveTheThreadsBits<PlatformTrig>("platform sine, rounded objective");
  ExpectLanesGiveTheThreadsBits<PortableTrig>("portable sine, rounded objective");
  ExpectLanesGiveTheThreadsBits<PlatformTrigDouble>("platform sine, exact objective");
  ExpectLanesGiveTheThreadsBits<PortableTrigDouble>("portable sine, exact objective");
}

}  // namespace
