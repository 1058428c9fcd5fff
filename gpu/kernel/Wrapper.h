// What every __global__ wrapper of the CUDA build shares: the thread index it
// hands to its body, and the check that its parameters are its body's.
#pragma once

#include <type_traits>

#include "gpu/kernel/Kernels.h"

__device__ inline unsigned ThreadIndex() { return threadIdx.x + blockIdx.x * blockDim.x; }

// The host launches a kernel with the arguments of its body's parameter list
// (KernelTable.h), which cudaLaunchKernel hands to the wrapper's: the two lists
// must be the same types, the body's after its thread index (or, for a kernel
// with shared memory, after the shared memory of its Phase).
template <class Wrapper, class Body>
struct SameParameters : std::false_type {};
template <class... P>
struct SameParameters<void (*)(P...), void (*)(unsigned, P...)> : std::true_type {};
template <class... P>
struct SameParameters<void (*)(P...), void (*)(int, unsigned, unsigned, double*, P...)> : std::true_type {};

#define CALIBENCH_CHECK_WRAPPER(wrapper, body)                                   \
  static_assert(SameParameters<decltype(&wrapper), decltype(&body)>::value,   \
                #wrapper " must take exactly the parameters of " #body)
