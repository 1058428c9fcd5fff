// The device random-number interface the kernels draw from.
//
// nvcc builds use the toolkit's CURAND device library. The host compiler gets
// the same three names forwarding to our XORWOW generator, which draws exactly
// CURAND's numbers, so a simulated run sees the sequences a real device would.
#pragma once

#ifdef __CUDACC__
#include <curand_kernel.h>
#else
#include "gpu/kernel/Xorwow.h"

using curandState = xorwow::State;

inline void curand_init(unsigned long long seed, unsigned long long subsequence, unsigned long long offset,
                        curandState* state) {
  xorwow::Init(seed, subsequence, offset, state);
}

inline unsigned int curand(curandState* state) { return xorwow::Next(state); }
#endif

// The device buffer of generator states is sized on the host from this layout.
static_assert(sizeof(curandState) == 48, "curandState must keep CURAND's 48-byte layout");
