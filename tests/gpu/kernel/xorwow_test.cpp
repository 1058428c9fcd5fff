#include "gpu/kernel/Xorwow.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using xorwow::State;

// The words that define the generator; the spare words carry nothing.
std::array<unsigned int, 6> Words(const State& s) {
  return {s.d, s.v[0], s.v[1], s.v[2], s.v[3], s.v[4]};
}

State Seeded(unsigned long long seed, unsigned long long subsequence = 0,
             unsigned long long offset = 0) {
  State s;
  xorwow::Init(seed, subsequence, offset, &s);
  return s;
}

constexpr unsigned long long kSeed = 1234;
constexpr unsigned long long kTwoTo63 = 1ULL << 63;

TEST(Xorwow, SkippingNDrawsEqualsDrawingNTimes) {
  for (unsigned long long n : {0ULL, 1ULL, 2ULL, 31ULL, 1000ULL, 65537ULL}) {
    SCOPED_TRACE(n);
    State drawn = Seeded(kSeed);
    for (unsigned long long i = 0; i < n; ++i) xorwow::Next(&drawn);
    State skipped = Seeded(kSeed);
    xorwow::Skipahead(n, &skipped);
    EXPECT_EQ(Words(skipped), Words(drawn));
    EXPECT_EQ(Words(Seeded(kSeed, 0, n)), Words(drawn)) << "offset of Init";
    EXPECT_EQ(xorwow::Next(&skipped), xorwow::Next(&drawn));
  }
}

// Two skips in a row equal one skip by the sum, for either kind of skip: this checks
// every table entry that the summands and the sum use, the top ones included.
TEST(Xorwow, SuccessiveSkipsAddUp) {
  using Skip = void (*)(unsigned long long, State*);
  struct Row {
    const char* name;
    Skip skip;
    unsigned long long a, b;
  };
  const Row rows[] = {
      {"draws", xorwow::Skipahead, (1ULL << 40) + 3, (1ULL << 33) + 7},
      {"draws", xorwow::Skipahead, kTwoTo63, kTwoTo63 - 1},
      {"draws", xorwow::Skipahead, 1, ~0ULL - 1},
      {"subsequences", xorwow::SkipaheadSequence, (1ULL << 40) + 3, (1ULL << 33) + 7},
      {"subsequences", xorwow::SkipaheadSequence, kTwoTo63, kTwoTo63 - 1},
      {"subsequences", xorwow::SkipaheadSequence, 1, ~0ULL - 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.name << " " << row.a << " + " << row.b);
    State twice = Seeded(kSeed);
    row.skip(row.a, &twice);
    row.skip(row.b, &twice);
    State once = Seeded(kSeed);
    row.skip(row.a + row.b, &once);
    EXPECT_EQ(Words(twice), Words(once));
  }
}

TEST(Xorwow, SubsequenceIsTwoTo67Draws) {
  State draws = Seeded(kSeed);
  for (int i = 0; i < 16; ++i) xorwow::Skipahead(kTwoTo63, &draws);
  State sequence = Seeded(kSeed);
  xorwow::SkipaheadSequence(1, &sequence);
  EXPECT_EQ(Words(sequence), Words(draws));
  EXPECT_EQ(sequence.d, Seeded(kSeed).d) << "a whole subsequence leaves the counter";
}

TEST(Xorwow, InitMovesToSubsequenceThenOffset) {
  struct Row {
    unsigned long long subsequence, offset;
  };
  const Row rows[] = {{1, 0},     {79, 0},    {65535, 0},
                      {~0ULL, 0}, {79, 1000}, {1023, (1ULL << 33) + 7}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "subsequence " << row.subsequence << ", offset " << row.offset);
    State stepwise = Seeded(kSeed);
    xorwow::SkipaheadSequence(row.subsequence, &stepwise);
    xorwow::Skipahead(row.offset, &stepwise);
    EXPECT_EQ(Words(Seeded(kSeed, row.subsequence, row.offset)), Words(stepwise));
  }
}

TEST(Xorwow, SeedWhoseMasksCancelStartsMarsagliasGenerator) {
  // Both halves of this seed equal the masks that scramble them, so Init leaves the
  // start values of Marsaglia's xorwow untouched; the draws were worked out from his
  // recurrence outside this code.
  State s = Seeded(0xf7dcefddaad26b49ULL);
  EXPECT_EQ(Words(s), (std::array<unsigned int, 6>{6615241, 123456789, 362436069, 521288629,
                                                   88675123, 5783321}));
  EXPECT_EQ(xorwow::Next(&s), 246875399u);
  EXPECT_EQ(xorwow::Next(&s), 3690007200u);
  EXPECT_EQ(xorwow::Next(&s), 1264581005u);
}

// The tables that the build computed and compiled in are what BuildTables
// computes, entry for entry (the other cases check what the entries do).
TEST(Xorwow, CompiledTablesAreTheComputedOnes) {
  auto computed = std::make_unique<xorwow::detail::Tables>();
  xorwow::detail::BuildTables(computed.get());
  for (int k = 0; k < xorwow::detail::kPowers; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(std::memcmp(&xorwow::detail::kTables.offset[k], &computed->offset[k], sizeof(xorwow::detail::Matrix)), 0)
        << "skip 2^k draws";
    EXPECT_EQ(
        std::memcmp(&xorwow::detail::kTables.sequence[k], &computed->sequence[k], sizeof(xorwow::detail::Matrix)), 0)
        << "skip 2^k subsequences";
  }
}

TEST(Xorwow, ConcurrentSeedingMatchesSerialSeeding) {
  constexpr int kThreads = 8;
  std::vector<State> parallel(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &parallel] { xorwow::Init(kSeed, 79 + i, 1000, &parallel[i]); });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Words(parallel[i]), Words(Seeded(kSeed, 79 + i, 1000)));
  }
}

}  // namespace
