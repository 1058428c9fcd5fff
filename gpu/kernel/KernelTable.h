// Host-side view of the kernels of the list (KernelList.h): typed launch
// handles and the simulated device's table of host thunks.
//
// Both are derived from the bodies' own parameter lists, so a launch site, the
// thunk that unpacks its arguments and the body cannot disagree on a type.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "gpu/kernel/HostLanes.h"
#include "gpu/kernel/KernelId.h"
#include "gpu/kernel/KernelList.h"
#include "gpu/kernel/Kernels.h"

#ifdef __CUDACC__
#error "KernelTable.h is host-only: under nvcc curandState is CURAND's own type"
#endif

// A kernel whose launch takes exactly the arguments P...
template <class... P>
struct Kernel {
  KernelId id;
};

// Runs threads begin ... end - 1 of a kernel on the host, given pointers to
// the launch arguments.
using HostThunk = void (*)(unsigned begin, unsigned end, void** args);
// Runs a whole block of a kernel with shared memory on the host.
using SharedHostThunk = void (*)(unsigned block, unsigned threads, void* shared, void** args);

// Exactly one of run and runShared is set; oneBlock: a kernel with shared
// memory that runs as a single block.
struct HostKernel {
  const char* name;
  HostThunk run;
  SharedHostThunk runShared = nullptr;
  bool oneBlock = false;
};

namespace detail {

// A range of threads of a Thread kernel: one after another, or for the
// reproduction kernels several at once (HostLanes.h), with the same bits.
template <auto Body>
struct HostThreads {
  template <class... P>
  static void Run(unsigned begin, unsigned end, P... args) {
    for (unsigned t = begin; t < end; ++t) Body(t, args...);
  }
};
template <class Trig>
struct LaneThreads {
  template <class... P>
  static void Run(unsigned begin, unsigned end, P... args) {
    HostLaneReprodukce<Trig>(SelectedHostLaneVariant(), begin, end, args...);
  }
};
template <>
struct HostThreads<&body::ReprodukceKernel<PlatformTrig>> : LaneThreads<PlatformTrig> {};
template <>
struct HostThreads<&body::ReprodukceKernel<PortableTrig>> : LaneThreads<PortableTrig> {};
template <>
struct HostThreads<&body::ReprodukceKernel<PlatformTrigDouble>> : LaneThreads<PlatformTrigDouble> {};
template <>
struct HostThreads<&body::ReprodukceKernel<PortableTrigDouble>> : LaneThreads<PortableTrigDouble> {};

// A Thread kernel of the list (KernelList.h).
template <auto Body>
struct BodyTraits;

template <class... P, void (*Body)(unsigned, P...)>
struct BodyTraits<Body> {
  using Handle = Kernel<P...>;

  static constexpr HostKernel Host(const char* name) { return {name, &Run}; }

  // args[i] points to the i-th argument, as for cudaLaunchKernel.
  static void Run(unsigned begin, unsigned end, void** args) {
    Call(begin, end, args, std::index_sequence_for<P...>{});
  }

  template <std::size_t... I>
  static void Call(unsigned begin, unsigned end, void** args, std::index_sequence<I...>) {
    HostThreads<Body>::Run(begin, end, *static_cast<P*>(args[I])...);
  }
};

// A Block kernel of the list, whose threads share memory within a block
// (Kernels.h): its arguments are those of K::Phase after the shared memory.
template <class K, class Phase = decltype(&K::Phase)>
struct SharedTraits;

template <class K, class... P>
struct SharedTraits<K, void (*)(int, unsigned, unsigned, unsigned, double*, P...)> {
  using Handle = Kernel<P...>;

  static constexpr HostKernel Host(const char* name) { return {name, nullptr, &Run, K::kOneBlock}; }

  // The block's threads one after another, phase by phase: the barrier after
  // each phase is the end of its loop.
  static void Run(unsigned block, unsigned threads, void* shared, void** args) {
    Call(block, threads, static_cast<double*>(shared), args, std::index_sequence_for<P...>{});
  }

  template <std::size_t... I>
  static void Call(unsigned block, unsigned threads, double* shared, void** args, std::index_sequence<I...>) {
    for (int phase = 0; phase < K::kPhases; ++phase)
      for (unsigned t = 0; t < threads; ++t)
        K::Phase(phase, block, t, threads, shared, *static_cast<P*>(args[I])...);
  }
};

#define CALIBENCH_TRAITS_Thread(body) BodyTraits<&body>
#define CALIBENCH_TRAITS_Block(body) SharedTraits<body>

// Each kernel's traits, from its entry in the list.
template <KernelId id>
struct Entry;
#define CALIBENCH_KERNEL_ENTRY(name, kind, unit, body) \
  template <>                                          \
  struct Entry<KernelId::name> : CALIBENCH_TRAITS_##kind(body) {};
CALIBENCH_KERNELS(CALIBENCH_KERNEL_ENTRY)
#undef CALIBENCH_KERNEL_ENTRY

}  // namespace detail

// The typed launch handle of a kernel of the list.
template <KernelId id>
constexpr typename detail::Entry<id>::Handle KernelHandle() {
  return {id};
}

inline constexpr auto kReprodukceKernel = KernelHandle<KernelId::ReprodukceKernel>();
inline constexpr auto kReprodukcePortableKernel = KernelHandle<KernelId::ReprodukcePortableKernel>();
inline constexpr auto kReprodukceDoubleKernel = KernelHandle<KernelId::ReprodukceDoubleKernel>();
inline constexpr auto kReprodukceDoublePortableKernel = KernelHandle<KernelId::ReprodukceDoublePortableKernel>();
inline constexpr auto kStandartDeviationKernel = KernelHandle<KernelId::StandartDeviationKernel>();
inline constexpr auto kElitaKernel = KernelHandle<KernelId::ElitaKernel>();
inline constexpr auto kCudaFitness = KernelHandle<KernelId::cuda_fitness>();
inline constexpr auto kCurandSetup = KernelHandle<KernelId::curand_setup>();
inline constexpr auto kStandartDeviationSharedKernel = KernelHandle<KernelId::StandartDeviationSharedKernel>();
inline constexpr auto kElitaSharedKernel = KernelHandle<KernelId::ElitaSharedKernel>();
inline constexpr auto kReprodukceLanesKernel = KernelHandle<KernelId::ReprodukceLanesKernel>();
inline constexpr auto kReprodukceLanesPortableKernel = KernelHandle<KernelId::ReprodukceLanesPortableKernel>();
inline constexpr auto kReprodukceLanesDoubleKernel = KernelHandle<KernelId::ReprodukceLanesDoubleKernel>();
inline constexpr auto kReprodukceLanesDoublePortableKernel =
    KernelHandle<KernelId::ReprodukceLanesDoublePortableKernel>();

// The kernels by name, indexed by KernelId: the list's order.
extern const std::array<HostKernel, kKernelCount> kHostKernels;

inline const HostKernel& HostKernelFor(KernelId id) { return kHostKernels[static_cast<std::size_t>(id)]; }
