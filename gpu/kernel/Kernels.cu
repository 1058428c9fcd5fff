// The CUDA build's kernels: each __global__ wrapper works out its thread index
// and hands over to the shared per-thread body. This file is compiled without
// contraction into fused multiply-adds (CMakeLists.txt), so that every product
// and sum rounds on its own as on the host: the portable kernel, the queries
// and the seeding compute the same bits on every device. The platform
// reproduction kernel is in KernelsPlatform.cu.
#include "gpu/kernel/KernelId.h"
#include "gpu/kernel/Wrapper.h"

// Defined in KernelsPlatform.cu.
__global__ void ReprodukceKernel(double** data, double** vysledek, double* horni_mez, double* spodni_mez,
                                 double* double_parametry, int* int_parametry, Bod* Body, curandState* state);

namespace {

// One block, phase by phase with a barrier after each (Kernels.h).
template <class K, class... P>
__device__ void RunShared(P... args) {
  extern __shared__ double shared[];
  for (int phase = 0; phase < K::kPhases; ++phase) {
    K::Phase(phase, threadIdx.x, blockDim.x, shared, args...);
    __syncthreads();
  }
}

}  // namespace

__global__ void ReprodukcePortableKernel(double** data, double** vysledek, double* horni_mez, double* spodni_mez,
                                         double* double_parametry, int* int_parametry, Bod* Body,
                                         curandState* state) {
  body::ReprodukceKernel<PortableTrig>(ThreadIndex(), data, vysledek, horni_mez, spodni_mez, double_parametry,
                                       int_parametry, Body, state);
}
CALIBENCH_CHECK_WRAPPER(ReprodukcePortableKernel, body::ReprodukceKernel<PortableTrig>);

__global__ void StandartDeviationKernel(double** data, int* int_parametry, double* vysledek) {
  body::StandartDeviationKernel(ThreadIndex(), data, int_parametry, vysledek);
}
CALIBENCH_CHECK_WRAPPER(StandartDeviationKernel, body::StandartDeviationKernel);

__global__ void ElitaKernel(double** data, double* vysledek, int* int_parametry) {
  body::ElitaKernel(ThreadIndex(), data, vysledek, int_parametry);
}
CALIBENCH_CHECK_WRAPPER(ElitaKernel, body::ElitaKernel);

__global__ void cuda_fitness(double* data, Bod* Body, double* vysledek) {
  body::cuda_fitness(ThreadIndex(), data, Body, vysledek);
}
CALIBENCH_CHECK_WRAPPER(cuda_fitness, body::cuda_fitness);

__global__ void curand_setup(curandState* state, unsigned long seed) { body::curand_setup(ThreadIndex(), state, seed); }
CALIBENCH_CHECK_WRAPPER(curand_setup, body::curand_setup);

__global__ void StandartDeviationSharedKernel(double** data, int* int_parametry, double* vysledek) {
  RunShared<body::SharedStandartDeviation>(data, int_parametry, vysledek);
}
CALIBENCH_CHECK_WRAPPER(StandartDeviationSharedKernel, body::SharedStandartDeviation::Phase);

__global__ void ElitaSharedKernel(double** data, double* vysledek, int* int_parametry) {
  RunShared<body::SharedElita>(data, vysledek, int_parametry);
}
CALIBENCH_CHECK_WRAPPER(ElitaSharedKernel, body::SharedElita::Phase);

const void* CudaKernel(KernelId id) {
  // Indexed by KernelId: registration order.
  static const void* const kWrappers[kKernelCount] = {
      reinterpret_cast<const void*>(&ReprodukceKernel), reinterpret_cast<const void*>(&StandartDeviationKernel),
      reinterpret_cast<const void*>(&ElitaKernel), reinterpret_cast<const void*>(&cuda_fitness),
      reinterpret_cast<const void*>(&curand_setup), reinterpret_cast<const void*>(&ReprodukcePortableKernel),
      reinterpret_cast<const void*>(&StandartDeviationSharedKernel),
      reinterpret_cast<const void*>(&ElitaSharedKernel)};
  return kWrappers[static_cast<int>(id)];
}
