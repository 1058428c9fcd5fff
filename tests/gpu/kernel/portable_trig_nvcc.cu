// The portable sine and cosine compiled by nvcc as host code: prints the
// samples' digests, one per line (the floats', then the doubles'), for portable_trig_nvcc_test.
#include <cinttypes>
#include <cstdio>

#include "tests/gpu/kernel/PortableTrigSample.h"

int main() {
  for (const std::uint64_t d : portable_trig_sample::Digests()) std::printf("%016" PRIx64 "\n", d);
  for (const std::uint64_t d : portable_trig_sample::DoubleDigests()) std::printf("%016" PRIx64 "\n", d);
  return 0;
}
