// The kernels of the list (KernelList.h) whose unit is Platform, on their own so
// that nvcc compiles them with its default arithmetic (products and sums may
// contract into fused multiply-adds): they measure what the platform does.
// Everything that must keep its rounding on every device is in Kernels.cu.
#include "gpu/kernel/Wrapper.h"

#define CALIBENCH_IN_Exact(...)
#define CALIBENCH_IN_Platform(...) __VA_ARGS__
CALIBENCH_KERNELS(CALIBENCH_UNIT_WRAPPER)
