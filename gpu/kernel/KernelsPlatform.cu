// The platform reproduction kernel, on its own so that nvcc compiles it with
// its default arithmetic (products and sums may contract into fused
// multiply-adds): it measures what the platform does. Everything that must keep
// its rounding on every device is in Kernels.cu.
#include "gpu/kernel/Wrapper.h"

__global__ void ReprodukceKernel(double** data, double** vysledek, double* horni_mez, double* spodni_mez,
                                 double* double_parametry, int* int_parametry, Bod* Body, curandState* state) {
  body::ReprodukceKernel(ThreadIndex(), data, vysledek, horni_mez, spodni_mez, double_parametry, int_parametry,
                         Body, state);
}
CALIBENCH_CHECK_WRAPPER(ReprodukceKernel, body::ReprodukceKernel<PlatformTrig>);
