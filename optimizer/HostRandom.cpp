/*
 * Holds the state behind Draw(): Seed sets only the generator's word, so an installed replacement
 * keeps supplying draws, and removing it resumes the generator where it stood.
 */
#include "optimizer/HostRandom.h"

#include <utility>

namespace hostrandom {
namespace detail {

std::uint32_t state = 1;
bool replaced = false;

namespace {
std::function<int()> replacement;
}  // namespace

int ReplacementDraw() { return replacement(); }

}  // namespace detail

void Seed(unsigned seed) { detail::state = seed; }

std::function<int()> ReplaceSourceForTesting(std::function<int()> source) {
  std::function<int()> previous = std::exchange(detail::replacement, std::move(source));
  detail::replaced = static_cast<bool>(detail::replacement);
  return previous;
}

}  // namespace hostrandom
