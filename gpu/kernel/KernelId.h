// Identities of the device kernels, in the order they are registered.
//
// Seen by both compilers: the host code names kernels by these ids, the CUDA
// build maps them to its __global__ wrappers.
#pragma once

// ReprodukcePortableKernel, the reproduction kernel with the portable sine and
// cosine, comes last, after the five kernels of the benchmark.
enum class KernelId {
  ReprodukceKernel,
  StandartDeviationKernel,
  ElitaKernel,
  cuda_fitness,
  curand_setup,
  ReprodukcePortableKernel
};

inline constexpr int kKernelCount = 6;

// The kernel's name as the device code spells it.
const char* KernelName(KernelId id);

// Address of the kernel's __global__ wrapper, for cudaLaunchKernel; defined
// only in builds with the CUDA backend.
const void* CudaKernel(KernelId id);
