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

  std::vector<std::uint64_t> host = portable_trig_sample::Digests();
  ASSERT_GT(host.size(), 200u);
  const std::vector<std::uint64_t> doubles = portable_trig_sample::DoubleDigests();
  ASSERT_EQ(doubles.size(), 17u);
  host.insert(host.end(), doubles.begin(), doubles.end());
  ASSERT_EQ(nvcc.size(), host.size());
  for (std::size_t b = 0; b < host.size(); ++b)
    EXPECT_EQ(nvcc[b], host[b]) << "block " << b;
}

}  // namespace
