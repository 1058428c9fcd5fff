// The host random source: one process-wide generator of integers 0 ... 32767.
//
// Every host-side draw of the optimizers comes from here, in call order. The
// generator is the C standard's example `rand` (15-bit results), so every start
// of the process sees the same sequence unless someone reseeds it.
#pragma once

#include <cstdint>
#include <functional>

namespace hostrandom {

// Largest value a draw can return; every formula that scales a draw uses it.
constexpr int kMax = 32767;

namespace detail {
// The generator's state (1 in a fresh process) and whether a test source
// stands in for it.
extern std::uint32_t state;
extern bool replaced;
int ReplacementDraw();
}  // namespace detail

// Next value of the process-wide sequence, 0 ... kMax. Inline, because the
// generation step takes about a dozen draws per individual.
inline int Draw() {
  if (detail::replaced) return detail::ReplacementDraw();
  detail::state = detail::state * 1103515245u + 12345u;
  return static_cast<int>((detail::state / 65536u) % 32768u);
}

// Restarts the sequence from `seed` (the state a fresh process starts from is 1).
void Seed(unsigned seed);

// Test seam: while `source` is set, Draw() returns its values instead of the
// generator's (which then does not advance). An empty function restores the
// generator. Returns the source that was in place before.
std::function<int()> ReplaceSourceForTesting(std::function<int()> source);

}  // namespace hostrandom
