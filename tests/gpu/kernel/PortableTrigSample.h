// Digests of the portable sine and cosine over a large sample of floats (and of
// the double-precision pair over a sample of doubles), for
// comparing two compilers' builds of them: the same source compiled by nvcc as
// host code (portable_trig_nvcc.cu) and by the host compiler.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "gpu/kernel/PortableTrig.h"

namespace portable_trig_sample {

// Every 251st bit pattern of all 2^32 (NaNs, infinities, zeros, subnormals and
// huge values of both signs included), in blocks of 2^16: one digest of the
// sine and cosine bits per block (FNV-1a on 32-bit words, with a fold). Of
// the functions given, by default the portable functions as compiled here.
inline std::vector<std::uint64_t> Digests(float (*sin)(float) = PortableSinf, float (*cos)(float) = PortableCosf) {
  constexpr std::uint64_t kStride = 251, kBlock = 1u << 16;
  std::vector<std::uint64_t> digests;
  std::uint64_t h = 0;
  std::uint64_t i = 0;
  for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += kStride, ++i) {
    if (i % kBlock == 0) {
      if (i) digests.push_back(h);
      h = 0xcbf29ce484222325u;
    }
    const std::uint32_t u = static_cast<std::uint32_t>(bits);
    float x;
    std::memcpy(&x, &u, sizeof x);
    for (const float y : {sin(x), cos(x)}) {
      std::uint32_t v;
      std::memcpy(&v, &y, sizeof v);
      h = (h ^ v) * 0x100000001b3u;
      h ^= h >> 32;  // folds the high bits back, which plain FNV-1a on words leaves unmixed
    }
  }
  digests.push_back(h);
  return digests;
}

// The same for the double-precision pair: 2^20 evenly spaced doubles of
// [-8, 8] (beyond the range they are offered on, so that every quadrant is
// reached twice), then the special values, in blocks of 2^16.
inline std::vector<std::uint64_t> DoubleDigests() {
  constexpr std::uint64_t kCount = 1u << 20, kBlock = 1u << 16;
  std::vector<double> xs;
  for (std::uint64_t i = 0; i < kCount; ++i) xs.push_back(-8.0 + 16.0 * static_cast<double>(i) / kCount);
  for (const double x : {0.0, -0.0, 1e-310, 0x1p-26, 1e300, -1e300}) xs.push_back(x);
  std::vector<std::uint64_t> digests;
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i % kBlock == 0) {
      if (i) digests.push_back(h);
      h = 0xcbf29ce484222325u;
    }
    for (const double y : {PortableSin(xs[i]), PortableCos(xs[i])}) {
      std::uint64_t v;
      std::memcpy(&v, &y, sizeof v);
      h = (h ^ v) * 0x100000001b3u;
      h ^= h >> 32;
    }
  }
  digests.push_back(h);
  return digests;
}

}  // namespace portable_trig_sample
