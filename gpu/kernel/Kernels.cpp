#include "gpu/kernel/KernelTable.h"

const std::array<HostKernel, kKernelCount> kHostKernels = {{
    {"ReprodukceKernel", &detail::BodyTraits<&body::ReprodukceKernel<PlatformTrig>>::Run},
    {"StandartDeviationKernel", &detail::BodyTraits<&body::StandartDeviationKernel>::Run},
    {"ElitaKernel", &detail::BodyTraits<&body::ElitaKernel>::Run},
    {"cuda_fitness", &detail::BodyTraits<&body::cuda_fitness>::Run},
    {"curand_setup", &detail::BodyTraits<&body::curand_setup>::Run},
    {"ReprodukcePortableKernel", &detail::BodyTraits<&body::ReprodukceKernel<PortableTrig>>::Run},
    {"StandartDeviationSharedKernel", nullptr, &detail::SharedTraits<body::SharedStandartDeviation>::Run},
    {"ElitaSharedKernel", nullptr, &detail::SharedTraits<body::SharedElita>::Run},
}};

const char* KernelName(KernelId id) { return HostKernelFor(id).name; }
