// The device kernels, in one list: the KernelId enum, the simulated device's
// table of host thunks and the CUDA build's table of __global__ wrappers are
// all generated from it, so that no table can miss an entry or hold it at
// another position. docs/developing.md says how to add a kernel.
//
// Each entry is X(name, kind, unit, body):
//   name  the KernelId, the __global__ wrapper's name and the name in messages;
//   kind  Thread: body(thread index, arguments...) runs once per thread;
//         Block: body is a kernel of phases with barriers between them (Kernels.h);
//   unit  the CUDA file that compiles the wrapper: Exact (Kernels.cu, every
//         product and sum rounded on its own) or Platform (KernelsPlatform.cu,
//         nvcc's default contraction into fused multiply-adds);
//   body  the function (Thread) or phase struct (Block) in Kernels.h.
// The order is the registration order; new kernels go at the end.
#pragma once

#define CALIBENCH_KERNELS(X)                                                                      \
  X(ReprodukceKernel, Thread, Platform, body::ReprodukceKernel<PlatformTrig>)                     \
  X(StandartDeviationKernel, Thread, Exact, body::StandartDeviationKernel)                        \
  X(ElitaKernel, Thread, Exact, body::ElitaKernel)                                                \
  X(cuda_fitness, Thread, Exact, body::cuda_fitness)                                              \
  X(curand_setup, Thread, Exact, body::curand_setup)                                              \
  X(ReprodukcePortableKernel, Thread, Exact, body::ReprodukceKernel<PortableTrig>)                \
  X(StandartDeviationSharedKernel, Block, Exact, body::SharedStandartDeviation)                   \
  X(ElitaSharedKernel, Block, Exact, body::SharedElita)                                           \
  X(ReprodukceDoubleKernel, Thread, Platform, body::ReprodukceKernel<PlatformTrigDouble>)         \
  X(ReprodukceDoublePortableKernel, Thread, Exact, body::ReprodukceKernel<PortableTrigDouble>)    \
  X(ReprodukceLanesKernel, Block, Platform, body::LanesReprodukce<PlatformTrig>)                  \
  X(ReprodukceLanesPortableKernel, Block, Exact, body::LanesReprodukce<PortableTrig>)             \
  X(ReprodukceLanesDoubleKernel, Block, Platform, body::LanesReprodukce<PlatformTrigDouble>)      \
  X(ReprodukceLanesDoublePortableKernel, Block, Exact, body::LanesReprodukce<PortableTrigDouble>)
