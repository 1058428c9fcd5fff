#include "gpu/CudaDevice.h"

#include <cuda_runtime_api.h>

#include <algorithm>

namespace {

[[noreturn]] void Fail(cudaError_t result, const std::string& operation) {
  cudaGetLastError();  // the error is reported here; do not let it resurface in the next call
  throw DeviceError(operation, cudaGetErrorString(result));
}

void Check(cudaError_t result, const char* operation) {
  if (result != cudaSuccess) Fail(result, operation);
}

}  // namespace

CudaDevice::CudaDevice() { SetDevice(0); }

std::string CudaDevice::Probe() {
  int count = 0;
  if (const cudaError_t result = cudaGetDeviceCount(&count); result != cudaSuccess) {
    cudaGetLastError();
    return cudaGetErrorString(result);
  }
  if (count == 0) return "the runtime reports no CUDA device";
  return "";
}

void CudaDevice::SetDevice(int device) {
  Check(cudaSetDevice(device), "cudaSetDevice");
  cudaDeviceProp properties{};
  Check(cudaGetDeviceProperties(&properties, device), "cudaGetDeviceProperties");
  // The runtime loads kernels lazily, at their first launch: asking for the
  // attributes of each loads them all now, before the first timed generation.
  // A kernel's own limit (from its registers per thread) can be below the
  // device's.
  for (int k = 0; k < kKernelCount; ++k) {
    cudaFuncAttributes attributes{};
    Check(cudaFuncGetAttributes(&attributes, CudaKernel(static_cast<KernelId>(k))), "cudaFuncGetAttributes");
    maxThreadsPerBlock_[k] = std::min(properties.maxThreadsPerBlock, attributes.maxThreadsPerBlock);
  }
  multiprocessors_ = properties.multiProcessorCount;
  name_ = properties.name;
}

void* CudaDevice::Malloc(std::size_t bytes) {
  void* p = nullptr;
  Check(cudaMalloc(&p, bytes), "cudaMalloc");
  return p;
}

void CudaDevice::Free(void* p) { Check(cudaFree(p), "cudaFree"); }

void CudaDevice::CopyToDevice(void* dst, const void* src, std::size_t bytes) {
  Check(cudaMemcpy(dst, src, bytes, cudaMemcpyHostToDevice), "cudaMemcpy (host to device)");
}

void CudaDevice::CopyToHost(void* dst, const void* src, std::size_t bytes) {
  Check(cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost), "cudaMemcpy (device to host)");
}

void CudaDevice::Synchronize() { Check(cudaDeviceSynchronize(), "cudaDeviceSynchronize"); }

void CudaDevice::Launch(KernelId kernel, Dim3 grid, Dim3 block, void** args, std::size_t sharedBytes) {
  cudaError_t result = cudaLaunchKernel(CudaKernel(kernel), dim3(grid.x, grid.y, grid.z),
                                        dim3(block.x, block.y, block.z), args, sharedBytes, nullptr);
  if (result == cudaSuccess) result = cudaGetLastError();
  // The name is put together only on failure: launches run inside the timed loop.
  if (result != cudaSuccess) Fail(result, std::string("cudaLaunchKernel ") + KernelName(kernel));
}
