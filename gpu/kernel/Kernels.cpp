/*
 * Expands the kernel list into the host table, which also supplies kernel names.
 */
#include "gpu/kernel/KernelTable.h"

#define CALIBENCH_HOST_KERNEL(name, kind, unit, body) detail::Entry<KernelId::name>::Host(#name),
// Constant-initialised, so ready before any dynamic initialiser runs.
const std::array<HostKernel, kKernelCount> kHostKernels = {{CALIBENCH_KERNELS(CALIBENCH_HOST_KERNEL)}};
#undef CALIBENCH_HOST_KERNEL

const char* KernelName(KernelId id) { return HostKernelFor(id).name; }
