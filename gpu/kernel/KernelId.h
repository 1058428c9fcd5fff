// Identities of the device kernels, generated from their list (KernelList.h).
//
// Seen by both compilers: the host code names kernels by these ids, the CUDA
// build maps them to its __global__ wrappers.
#pragma once

#include "gpu/kernel/KernelList.h"

#define CALIBENCH_KERNEL_ID(name, kind, unit, body) name,
enum class KernelId { CALIBENCH_KERNELS(CALIBENCH_KERNEL_ID) };
#undef CALIBENCH_KERNEL_ID

#define CALIBENCH_KERNEL_ONE(name, kind, unit, body) +1
inline constexpr int kKernelCount = 0 CALIBENCH_KERNELS(CALIBENCH_KERNEL_ONE);
#undef CALIBENCH_KERNEL_ONE

// The kernel's name as the device code spells it.
const char* KernelName(KernelId id);

// Address of the kernel's __global__ wrapper, for cudaLaunchKernel; defined
// only in builds with the CUDA backend.
const void* CudaKernel(KernelId id);
