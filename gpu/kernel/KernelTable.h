// Host-side view of the kernels: typed launch handles and the simulated
// device's table of host thunks.
//
// Both are derived from the bodies' own parameter lists, so a launch site, the
// thunk that unpacks its arguments and the body cannot disagree on a type.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "gpu/kernel/KernelId.h"
#include "gpu/kernel/Kernels.h"

#ifdef __CUDACC__
#error "KernelTable.h is host-only: under nvcc curandState is CURAND's own type"
#endif

// A kernel whose launch takes exactly the arguments P...
template <class... P>
struct Kernel {
  KernelId id;
};

namespace detail {

template <auto Body>
struct BodyTraits;

template <class... P, void (*Body)(unsigned, P...)>
struct BodyTraits<Body> {
  using Handle = Kernel<P...>;

  // args[i] points to the i-th argument, as for cudaLaunchKernel.
  static void Run(unsigned thread, void** args) { Call(thread, args, std::index_sequence_for<P...>{}); }

  template <std::size_t... I>
  static void Call(unsigned thread, void** args, std::index_sequence<I...>) {
    Body(thread, *static_cast<P*>(args[I])...);
  }
};

// A one-block kernel whose threads share memory (Kernels.h): its arguments
// are those of K::Phase after the shared memory.
template <class K, class Phase = decltype(&K::Phase)>
struct SharedTraits;

template <class K, class... P>
struct SharedTraits<K, void (*)(int, unsigned, unsigned, double*, P...)> {
  using Handle = Kernel<P...>;

  // The block's threads one after another, phase by phase.
  static void Run(unsigned threads, void* shared, void** args) {
    Call(threads, static_cast<double*>(shared), args, std::index_sequence_for<P...>{});
  }

  template <std::size_t... I>
  static void Call(unsigned threads, double* shared, void** args, std::index_sequence<I...>) {
    for (int phase = 0; phase < K::kPhases; ++phase)
      for (unsigned t = 0; t < threads; ++t) K::Phase(phase, t, threads, shared, *static_cast<P*>(args[I])...);
  }
};

}  // namespace detail

template <auto Body>
using KernelOf = typename detail::BodyTraits<Body>::Handle;
template <class K>
using SharedKernelOf = typename detail::SharedTraits<K>::Handle;

inline constexpr KernelOf<&body::ReprodukceKernel<PlatformTrig>> kReprodukceKernel{KernelId::ReprodukceKernel};
inline constexpr KernelOf<&body::ReprodukceKernel<PortableTrig>> kReprodukcePortableKernel{
    KernelId::ReprodukcePortableKernel};
inline constexpr KernelOf<&body::StandartDeviationKernel> kStandartDeviationKernel{
    KernelId::StandartDeviationKernel};
inline constexpr KernelOf<&body::ElitaKernel> kElitaKernel{KernelId::ElitaKernel};
inline constexpr KernelOf<&body::cuda_fitness> kCudaFitness{KernelId::cuda_fitness};
inline constexpr KernelOf<&body::curand_setup> kCurandSetup{KernelId::curand_setup};
inline constexpr SharedKernelOf<body::SharedStandartDeviation> kStandartDeviationSharedKernel{
    KernelId::StandartDeviationSharedKernel};
inline constexpr SharedKernelOf<body::SharedElita> kElitaSharedKernel{KernelId::ElitaSharedKernel};

// Runs one thread of a kernel on the host: the thread index and pointers to
// the launch arguments.
using HostThunk = void (*)(unsigned thread, void** args);
// Runs a whole block of a kernel with shared memory on the host.
using SharedHostThunk = void (*)(unsigned threads, void* shared, void** args);

// Exactly one of run and runShared is set.
struct HostKernel {
  const char* name;
  HostThunk run;
  SharedHostThunk runShared = nullptr;
};

// The kernels by name, indexed by KernelId (registration order).
extern const std::array<HostKernel, kKernelCount> kHostKernels;

inline const HostKernel& HostKernelFor(KernelId id) { return kHostKernels[static_cast<std::size_t>(id)]; }
