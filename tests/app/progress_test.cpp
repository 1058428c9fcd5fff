#include "app/Progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace std::chrono_literals;

// An optimizer whose best value is known.
class Fixed : public Diferencialni {
 public:
  Fixed() : Diferencialni(1) {}
  double ElitaFitness() override { return 2.5; }
};

// Everything written to the stream so far; leaves the position at the end.
std::string Written(std::FILE* f) {
  std::fflush(f);
  std::fseek(f, 0, SEEK_END);
  std::string text(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  text.resize(std::fread(text.data(), 1, text.size(), f));
  return text;
}

TEST(Progress, DrawsAfterASecondAtMostTenTimesASecondAndClearsOnce) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const Progress::Clock::time_point t0{};
  Fixed o;
  {
    Progress p(true, f, t0);
    p.Label("repetition 2 of 3");
    const SpreadCheck check = p.Check("host");
    ASSERT_TRUE(check);
    struct Step {
      std::chrono::milliseconds at;
      bool draws;
    };
    const Step steps[] = {{0ms, false}, {999ms, false}, {1000ms, true}, {1099ms, false}, {1100ms, true}, {1150ms, false}};
    for (const Step& s : steps) {
      SCOPED_TRACE(s.at.count());
      EXPECT_EQ(check(o, 40, 0.125, t0 + s.at), s.draws);
    }
    EXPECT_EQ(Written(f),
              "\rrepetition 2 of 3  host  generation 40  best 2.5  spread 0.125  elapsed 1.0 s\033[K"
              "\rrepetition 2 of 3  host  generation 40  best 2.5  spread 0.125  elapsed 1.1 s\033[K");
    p.Clear();
    p.Clear();  // Nothing shown any more: nothing to clear.
  }
  const std::string all = Written(f);
  EXPECT_EQ(all.substr(all.size() - 4), "\r\033[K");
  EXPECT_EQ(all.find("\r\033[K\r\033[K"), std::string::npos) << "cleared twice";
  std::fclose(f);
}

TEST(Progress, DisabledWritesNothingAndGivesNoCheck) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    Progress p(false, f, {});
    EXPECT_FALSE(p.Check("gpu"));
    p.Clear();
  }
  EXPECT_EQ(Written(f), "");
  std::fclose(f);
}

}  // namespace
