// The portable sine and cosine give the same bits compiled by nvcc (as host
// code) and by the host compiler, over the sample of PortableTrigSample.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/gpu/kernel/PortableTrigSample.h"

namespace {

TEST(PortableTrig, NvccAndTheHostCompilerGiveTheSameBits) {
  FILE* pipe = popen(PORTABLE_TRIG_NVCC, "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::uint64_t> nvcc;
  for (char line[64]; std::fgets(line, sizeof line, pipe);) nvcc.push_back(std::stoull(line, nullptr, 16));
  ASSERT_EQ(pclose(pipe), 0);

  const std::vector<std::uint64_t> host = portable_trig_sample::Digests();
  ASSERT_EQ(nvcc.size(), host.size());
  ASSERT_GT(host.size(), 200u);
  for (std::size_t b = 0; b < host.size(); ++b)
    EXPECT_EQ(nvcc[b], host[b]) << "block " << b << " (bit patterns from " << b * 65536 * 251 << ")";
}

}  // namespace
