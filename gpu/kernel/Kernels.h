// Per-thread bodies of the device kernels.
//
// Each body is a plain function of (thread index, the kernel's parameters in
// its launch order). The CUDA build's __global__ wrappers work out the index
// and call the body; the simulated device calls the same body for every index.
// Population rows hold D parameters followed by the objective value at index
// D; `data` and `vysledek` of a population are arrays of NP row pointers.
#pragma once

#include "gpu/kernel/Device.h"
#include "gpu/kernel/DeviceRandom.h"

struct Bod;

// The host writes the row-pointer arrays the device reads: both sides must
// agree on the width of a pointer.
static_assert(sizeof(double*) == 8, "device pointer arrays hold 64-bit addresses");

namespace body {

// One generation of the population (one thread per individual).
// Placeholder: does nothing yet; the reproduction step replaces this body.
CALIBENCH_DEVICE inline void ReprodukceKernel(unsigned, double** /*data*/, double** /*vysledek*/,
                                              double* /*horni_mez*/, double* /*spodni_mez*/,
                                              double* /*double_parametry*/, int* /*int_parametry*/,
                                              Bod* /*Body*/, curandState* /*state*/) {}

// Sample standard deviation (divisor NP - 1) of the objective values into
// vysledek[0]. Run as a single thread.
CALIBENCH_DEVICE inline void StandartDeviationKernel(unsigned, double** data, int* int_parametry,
                                                     double* vysledek) {
  const int D = int_parametry[0];
  const int NP = int_parametry[1];
  double prum = 0;
  for (int i = 0; i < NP; ++i) prum += data[i][D];
  prum = DivF(prum, NP);
  double suma = 0;
  for (int i = 0; i < NP; ++i) suma += (data[i][D] - prum) * (data[i][D] - prum);
  vysledek[0] = SqrtF(DivF(suma, NP - 1));
}

// Copies the D + 1 values of the best row into vysledek. Strict comparison:
// the lowest index wins among ties and a NaN value is never chosen (a NaN in
// row 0 keeps row 0). Run as a single thread.
CALIBENCH_DEVICE inline void ElitaKernel(unsigned, double** data, double* vysledek, int* int_parametry) {
  const int D = int_parametry[0];
  const int NP = int_parametry[1];
  int Maxi = 0;
  for (int i = 1; i < NP; ++i) {
    if (data[Maxi][D] > data[i][D]) Maxi = i;
  }
  for (int i = 0; i <= D; ++i) vysledek[i] = data[Maxi][i];
}

// Registered like the others but never launched; it has no behaviour.
CALIBENCH_DEVICE inline void cuda_fitness(unsigned, double* /*data*/, Bod* /*Body*/, double* /*vysledek*/) {}

// Thread t seeds state[t]: all threads share the seed and start at their own
// subsequence t, offset 0.
CALIBENCH_DEVICE inline void curand_setup(unsigned t, curandState* state, unsigned long seed) {
  const int id = static_cast<int>(t);
  curand_init(static_cast<unsigned long long>(seed), id, 0, &state[id]);
}

}  // namespace body
