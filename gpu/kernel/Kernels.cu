// The CUDA build's kernels of the list (KernelList.h) whose unit is Exact, and
// the table of every wrapper's address. This file is compiled without
// contraction into fused multiply-adds (CMakeLists.txt), so that every product
// and sum rounds on its own as on the host: the portable kernel, the queries
// and the seeding compute the same bits on every device. The Platform kernels
// are in KernelsPlatform.cu.
#include "gpu/kernel/Wrapper.h"

#define CALIBENCH_IN_Exact(...) __VA_ARGS__
#define CALIBENCH_IN_Platform(...)
CALIBENCH_KERNELS(CALIBENCH_UNIT_WRAPPER)

// Every kernel's address, the other unit's included.
#define CALIBENCH_DECLARE_ADDRESS(name, kind, unit, body) const void* name##Address();
CALIBENCH_KERNELS(CALIBENCH_DECLARE_ADDRESS)

const void* CudaKernel(KernelId id) {
#define CALIBENCH_ADDRESS(name, kind, unit, body) name##Address(),
  // Indexed by KernelId: the list's order.
  static const void* const kWrappers[kKernelCount] = {CALIBENCH_KERNELS(CALIBENCH_ADDRESS)};
  return kWrappers[static_cast<int>(id)];
}
