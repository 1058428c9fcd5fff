// The CUDA build's kernels: each __global__ wrapper works out its thread index
// and hands over to the shared per-thread body.
#include "gpu/kernel/KernelId.h"
#include "gpu/kernel/Kernels.h"

namespace {

__device__ unsigned ThreadIndex() { return threadIdx.x + blockIdx.x * blockDim.x; }

}  // namespace

__global__ void ReprodukceKernel(double** data, double** vysledek, double* horni_mez, double* spodni_mez,
                                 double* double_parametry, int* int_parametry, Bod* Body, curandState* state) {
  body::ReprodukceKernel(ThreadIndex(), data, vysledek, horni_mez, spodni_mez, double_parametry, int_parametry,
                         Body, state);
}

__global__ void ReprodukcePortableKernel(double** data, double** vysledek, double* horni_mez, double* spodni_mez,
                                         double* double_parametry, int* int_parametry, Bod* Body,
                                         curandState* state) {
  body::ReprodukceKernel<PortableTrig>(ThreadIndex(), data, vysledek, horni_mez, spodni_mez, double_parametry,
                                       int_parametry, Body, state);
}

__global__ void StandartDeviationKernel(double** data, int* int_parametry, double* vysledek) {
  body::StandartDeviationKernel(ThreadIndex(), data, int_parametry, vysledek);
}

__global__ void ElitaKernel(double** data, double* vysledek, int* int_parametry) {
  body::ElitaKernel(ThreadIndex(), data, vysledek, int_parametry);
}

__global__ void cuda_fitness(double* data, Bod* Body, double* vysledek) {
  body::cuda_fitness(ThreadIndex(), data, Body, vysledek);
}

__global__ void curand_setup(curandState* state, unsigned long seed) { body::curand_setup(ThreadIndex(), state, seed); }

const void* CudaKernel(KernelId id) {
  // Indexed by KernelId: registration order.
  static const void* const kWrappers[kKernelCount] = {
      reinterpret_cast<const void*>(&ReprodukceKernel), reinterpret_cast<const void*>(&StandartDeviationKernel),
      reinterpret_cast<const void*>(&ElitaKernel), reinterpret_cast<const void*>(&cuda_fitness),
      reinterpret_cast<const void*>(&curand_setup), reinterpret_cast<const void*>(&ReprodukcePortableKernel)};
  return kWrappers[static_cast<int>(id)];
}
