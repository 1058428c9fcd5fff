#include "optimizer/HostRandom.h"

#include <cstdint>
#include <utility>

namespace hostrandom {
namespace {

std::uint32_t next = 1;
std::function<int()> replacement;

}  // namespace

int Draw() {
  if (replacement) return replacement();
  next = next * 1103515245u + 12345u;
  return static_cast<int>((next / 65536u) % 32768u);
}

void Seed(unsigned seed) { next = seed; }

std::function<int()> ReplaceSourceForTesting(std::function<int()> source) {
  return std::exchange(replacement, std::move(source));
}

}  // namespace hostrandom
