// The CUDA build's __global__ wrappers, generated from the kernel list
// (KernelList.h): each works out its thread index and hands over to its body.
//
// A wrapper is a template on its parameters, instantiated with exactly those of
// its body's parameter list (after the thread index, or for a Block kernel the
// shared memory of its Phase), which are the types the host launches it with
// (KernelTable.h). Its name is the kernel's: `name##Address()` returns the
// instantiation for cudaLaunchKernel.
#pragma once

#include "gpu/kernel/KernelId.h"
#include "gpu/kernel/Kernels.h"

__device__ inline unsigned ThreadIndex() { return threadIdx.x + blockIdx.x * blockDim.x; }

// A block, phase by phase with a barrier after each (Kernels.h).
template <class K, class... P>
__device__ void RunShared(P... args) {
  extern __shared__ double shared[];
  for (int phase = 0; phase < K::kPhases; ++phase) {
    K::Phase(phase, blockIdx.x, threadIdx.x, blockDim.x, shared, args...);
    __syncthreads();
  }
}

template <class... P>
struct Pack {};
template <class Body>
struct ThreadParams;
template <class... P>
struct ThreadParams<void (*)(unsigned, P...)> : Pack<P...> {};
template <class Phase>
struct BlockParams;
template <class... P>
struct BlockParams<void (*)(int, unsigned, unsigned, unsigned, double*, P...)> : Pack<P...> {};

#define CALIBENCH_PARAMS_Thread(body) ThreadParams<decltype(&body)>
#define CALIBENCH_PARAMS_Block(body) BlockParams<decltype(&body::Phase)>
#define CALIBENCH_BODY_Thread(body) body(ThreadIndex(), args...)
#define CALIBENCH_BODY_Block(body) RunShared<body>(args...)

#define CALIBENCH_WRAPPER(name, kind, body)                                              \
  template <class... P>                                                                  \
  __global__ void name(P... args) {                                                      \
    CALIBENCH_BODY_##kind(body);                                                         \
  }                                                                                      \
  template <class... P>                                                                  \
  const void* name##Instance(Pack<P...>) {                                               \
    return reinterpret_cast<const void*>(&name<P...>);                                   \
  }                                                                                      \
  const void* name##Address() { return name##Instance(CALIBENCH_PARAMS_##kind(body){}); }

// The wrappers of the list whose unit is the including file's: it defines
// CALIBENCH_IN_Exact and CALIBENCH_IN_Platform to keep or drop their argument.
#define CALIBENCH_UNIT_WRAPPER(name, kind, unit, body) CALIBENCH_IN_##unit(CALIBENCH_WRAPPER(name, kind, body))
