// The portable sine and cosine compiled by nvcc as host code: prints the
// sample's digests, one per line, for portable_trig_nvcc_test.
#include <cinttypes>
#include <cstdio>

#include "tests/gpu/kernel/PortableTrigSample.h"

int main() {
  for (const std::uint64_t d : portable_trig_sample::Digests()) std::printf("%016" PRIx64 "\n", d);
  return 0;
}
