// Identities of the device kernels, in the order they are registered.
//
// Seen by both compilers: the host code names kernels by these ids, the CUDA
// build maps them to its __global__ wrappers.
#pragma once

// After the five kernels of the benchmark: ReprodukcePortableKernel, the
// reproduction kernel with the portable sine and cosine, then the two queries
// of the tuned form, which stage the objective values in shared memory.
enum class KernelId {
  ReprodukceKernel,
  StandartDeviationKernel,
  ElitaKernel,
  cuda_fitness,
  curand_setup,
  ReprodukcePortableKernel,
  StandartDeviationSharedKernel,
  ElitaSharedKernel
};

inline constexpr int kKernelCount = 8;

// The kernel's name as the device code spells it.
const char* KernelName(KernelId id);

// Address of the kernel's __global__ wrapper, for cudaLaunchKernel; defined
// only in builds with the CUDA backend.
const void* CudaKernel(KernelId id);
