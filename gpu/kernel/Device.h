// Device qualifier and the single-precision helpers every kernel shares.
//
// The kernels are written once: nvcc compiles them as device code, the host
// compiler as plain functions for the simulated device. The target device has
// no double-precision division, square root or trigonometry, so every such
// operation narrows to float, uses the accurate single-precision routine and
// widens the result back to double.
#pragma once

#include <cmath>
#include <type_traits>

#ifdef __CUDACC__
#define CALIBENCH_DEVICE __device__
// Also host code under nvcc: for functions that tests compare across compilers.
#define CALIBENCH_HOST_DEVICE __host__ __device__
// Before a loop whose unrolled iterations would hold more registers than the
// latency they hide is worth (the lanes form's loops).
#define CALIBENCH_NO_UNROLL _Pragma("unroll 1")
#else
#define CALIBENCH_DEVICE
#define CALIBENCH_HOST_DEVICE
#define CALIBENCH_NO_UNROLL
#endif

// a / b with both operands narrowed to float.
CALIBENCH_DEVICE inline double DivF(double a, double b) {
  return static_cast<double>(static_cast<float>(a) / static_cast<float>(b));
}

// On a function that takes or returns a value of V, which may be lanes (below):
// inlined wherever it is called, so that no call passes lanes between code
// compiled for different vector units, whose conventions for them differ.
#ifdef __CUDACC__
#define CALIBENCH_LANES_INLINE
#else
#define CALIBENCH_LANES_INLINE __attribute__((always_inline))
#endif

#ifndef __CUDACC__
// Four doubles in the lanes of one host vector (GCC's vector extensions): four
// device threads' values at once on the simulated device (HostLanes.cpp).
typedef double DoubleLanes __attribute__((vector_size(32)));
typedef float FloatLanes __attribute__((vector_size(16)));

// DivF in every lane, with the same conversions and division. A template, so
// that only the file that runs lanes compiles a function that passes them.
template <class V, std::enable_if_t<std::is_same_v<V, DoubleLanes>, int> = 0>
CALIBENCH_LANES_INLINE inline V DivF(V a, V b) {
  return __builtin_convertvector(__builtin_convertvector(a, FloatLanes) / __builtin_convertvector(b, FloatLanes),
                                 DoubleLanes);
}
#endif

CALIBENCH_DEVICE inline double SqrtF(double x) { return static_cast<double>(sqrtf(static_cast<float>(x))); }

// sinf and cosf, not the __sinf / __cosf intrinsics: full argument reduction.
CALIBENCH_DEVICE inline double SinF(double x) { return static_cast<double>(sinf(static_cast<float>(x))); }

CALIBENCH_DEVICE inline double CosF(double x) { return static_cast<double>(cosf(static_cast<float>(x))); }

// The platform's own sine and cosine, as the reproduction kernel's Trig.
struct PlatformTrig {
  CALIBENCH_DEVICE static double Sin(double x) { return SinF(x); }
  CALIBENCH_DEVICE static double Cos(double x) { return CosF(x); }
};

// The platform's double-precision sine and cosine, as the exact objective's
// Trig: their last bits may differ between a GPU and the host library.
struct PlatformTrigDouble {
  CALIBENCH_DEVICE static double Sin(double x) { return sin(x); }
  CALIBENCH_DEVICE static double Cos(double x) { return cos(x); }
};
