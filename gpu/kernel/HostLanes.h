// The simulated device's reproduction kernels, several device threads at once:
// each thread's draws, mutation, crossover and selection as ReprodukceKernel
// makes them, the objective of kHostLanes threads in the lanes of host vectors,
// each lane its own sum in point order with the operations of one thread, so
// the bits of one thread after another. The donor rows of the next threads are
// fetched while the objective of the current ones runs.
//
// Compiled for several vector units and chosen at run time, as the host
// objective is (calibration/ReprojectionError.h): the widest that the
// processor supports runs.
#pragma once

#include "calibration/Teleso.h"
#include "gpu/kernel/DeviceRandom.h"

#ifdef __CUDACC__
#error "HostLanes.h is host-only"
#endif

inline constexpr unsigned kHostLanes = 4;

struct HostLaneVariant {
  // "sse2", "avx", "avx512" (F and VL) on x86-64; "baseline" elsewhere.
  const char* name;
  // Whether this processor (and its operating system) runs the variant.
  bool (*supported)();
};

// Every compiled variant, narrowest first; the first is always supported.
struct HostLaneVariants {
  const HostLaneVariant* begin;
  const HostLaneVariant* end;
};
HostLaneVariants CompiledHostLaneVariants();

// The widest supported variant (the narrowest until static initialisation
// has chosen: the same bits either way).
const HostLaneVariant& SelectedHostLaneVariant();

// Threads begin ... end - 1 of body::ReprodukceKernel<Trig> with its
// arguments, with the instructions of variant (one of CompiledHostLaneVariants).
template <class Trig>
void HostLaneReprodukce(const HostLaneVariant& variant, unsigned begin, unsigned end, double** data,
                        double** vysledek, double* horni_mez, double* spodni_mez, double* double_parametry,
                        int* int_parametry, Bod* Body, curandState* state);
