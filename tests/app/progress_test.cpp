#include "app/report/Progress.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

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

TEST(Progress, TheQuietStartIsASetting) {
  struct Case {
    std::chrono::milliseconds quiet, at;
    bool draws;
  };
  const Case cases[] = {{0ms, 0ms, true}, {250ms, 249ms, false}, {250ms, 250ms, true}, {5000ms, 4999ms, false}};
  const Progress::Clock::time_point t0{};
  Fixed o;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "quiet " << c.quiet.count() << " ms, at " << c.at.count() << " ms");
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
      Progress p(true, f, t0, c.quiet);
      EXPECT_EQ(p.Check("gpu")(o, 10, 1.0, t0 + c.at), c.draws);
    }
    EXPECT_EQ(Written(f).find("generation 10") != std::string::npos, c.draws);
    std::fclose(f);
  }
}

// What the status line shows on a terminal: its last drawing, without the
// carriage return that starts it and the erasure that ends it.
std::string LastDrawing(int terminal) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() >= 3 && text.compare(text.size() - 3, 3, "\033[K") == 0) break;
  }
  const std::size_t start = text.rfind('\r');
  return start == std::string::npos ? text : text.substr(start + 1, text.size() - start - 4);
}

TEST(Progress, FitsTheTerminalsWidthAndFollowsAResize) {
  int terminal, side;
  ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
  std::FILE* f = fdopen(side, "w");
  ASSERT_NE(f, nullptr);
  const std::string full = "repetition 12 of 20  gpu  generation 3990  best 2.5  spread 0.125  elapsed 0.0 s";
  struct Case {
    std::size_t columns, shown;  // one column short of the width at most: the last one would wrap
  };
  // Narrower and wider in turn, on one terminal.
  const Case cases[] = {{60, 59},          {200, full.size()}, {20, 19}, {full.size(), full.size() - 1},
                        {full.size() + 1, full.size()}, {1, 0},
                        // A width of 0 (script, stty cols 0) is unknown: 80 columns, not the whole text.
                        {0, 79}};
  const Progress::Clock::time_point t0{};
  Fixed o;
  {
    Progress p(true, f, t0, 0ms);
    p.Label("repetition 12 of 20");
    const SpreadCheck check = p.Check("gpu");
    int k = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.columns << " columns");
      winsize size{};
      size.ws_row = 24;
      size.ws_col = static_cast<unsigned short>(c.columns);
      ASSERT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);
      ASSERT_TRUE(check(o, 3990, 0.125, t0 + 100ms * ++k));
      std::string expected = full;
      expected[expected.size() - 3] = static_cast<char>('0' + k);  // the elapsed tenths of a second
      EXPECT_EQ(LastDrawing(terminal), expected.substr(0, c.shown));
    }
  }
  std::fclose(f);
  close(terminal);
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
