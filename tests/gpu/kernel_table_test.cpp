// The kernel list's tables: each id reaches the body its list entry names, on
// the simulated device (by what the body computes) and in the CUDA build's table
// of wrappers (one distinct wrapper per id; the PTX check tells the two
// reproduction wrappers apart by their arithmetic).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "gpu/SimulatedDevice.h"
#include "gpu/kernel/Kernels.h"

namespace {

constexpr int D = 8;
constexpr int NP = 4;  // the fewest individuals that have three other donors
using ReproductionKernel = std::remove_const_t<decltype(kReprodukceKernel)>;

template <class T>
T* Upload(DeviceRuntime& device, const std::vector<T>& values) {
  T* p = static_cast<T*>(device.Malloc(values.size() * sizeof(T)));
  device.CopyToDevice(p, values.data(), values.size() * sizeof(T));
  return p;
}

// The objective of each individual after one launch of `kernel` with CR = 0:
// no parameter crosses over, every trial is its parent, and a parent of
// infinite objective takes the trial's reprojection error.
std::vector<double> TrialObjectives(ReproductionKernel kernel, const std::vector<double>& camera, const std::vector<Bod>& points) {
  SimulatedDevice device(1);
  std::vector<double*> parents, trials;
  std::vector<double> row = camera;
  row.push_back(INFINITY);
  for (int i = 0; i < NP; ++i) {
    parents.push_back(Upload(device, row));
    trials.push_back(Upload(device, std::vector<double>(D + 1, 0.0)));
  }
  double** data = Upload(device, parents);
  double** vysledek = Upload(device, trials);
  double* upper = Upload(device, std::vector<double>(D, 1e12));
  double* lower = Upload(device, std::vector<double>(D, -1e12));
  double* doubles = Upload(device, std::vector<double>{0.5, 0.0});
  int* ints = Upload(device, std::vector<int>{D, NP, static_cast<int>(points.size()), 320, 240});
  Bod* body = Upload(device, points);
  std::vector<curandState> seeded(NP);
  for (int t = 0; t < NP; ++t) curand_init(7, t, 0, &seeded[t]);
  curandState* state = Upload(device, seeded);
  Launch(device, kernel, {1}, {NP}, data, vysledek, upper, lower, doubles, ints, body, state);
  std::vector<double> objectives(NP);
  for (int i = 0; i < NP; ++i) device.CopyToHost(&objectives[i], trials[i] + D, sizeof(double));
  for (double* p : parents) device.Free(p);
  for (double* p : trials) device.Free(p);
  for (void* p : {static_cast<void*>(data), static_cast<void*>(vysledek), static_cast<void*>(upper),
                  static_cast<void*>(lower), static_cast<void*>(doubles), static_cast<void*>(ints),
                  static_cast<void*>(body), static_cast<void*>(state)})
    device.Free(p);
  return objectives;
}

std::string Bits(double x) {
  unsigned long long u;
  std::memcpy(&u, &x, sizeof u);
  return std::to_string(u);
}

TEST(KernelTable, EachReproductionIdRunsItsOwnSineAndCosine) {
  // An angle whose platform and portable sines differ in the last bit, so that
  // the two objectives can tell which sine ran.
  double angle = 0.1;
  while (PlatformTrig::Sin(angle) == PortableTrig::Sin(angle)) angle += 0.001;
  const std::vector<double> camera = {800, 820, angle, 0.05, -0.03, 0.1, -0.2, 5.0};
  std::vector<Bod> points;
  for (int k = 0; k < 6; ++k) points.push_back({0.1 * k, -0.2 * k, 0.3 * k, 300 + 5 * k, 200 + 7 * k, nullptr});
  const double platform = body::ReprojectionError<PlatformTrig>(camera.data(), points.data(), 6, 320, 240);
  const double portable = body::ReprojectionError<PortableTrig>(camera.data(), points.data(), 6, 320, 240);
  ASSERT_NE(Bits(platform), Bits(portable)) << "the camera cannot tell the two sines apart";
  const struct {
    const char* name;
    ReproductionKernel kernel;
    double expected;
  } cases[] = {{"ReprodukceKernel", kReprodukceKernel, platform},
               {"ReprodukcePortableKernel", kReprodukcePortableKernel, portable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(KernelName(c.kernel.id), c.name);
    for (double objective : TrialObjectives(c.kernel, camera, points)) EXPECT_EQ(Bits(objective), Bits(c.expected));
  }
}

TEST(KernelTable, EveryIdHasOneNameAndOneWayToRun) {
  std::set<std::string> names;
  for (int k = 0; k < kKernelCount; ++k) {
    const HostKernel& kernel = HostKernelFor(static_cast<KernelId>(k));
    SCOPED_TRACE(kernel.name);
    EXPECT_TRUE(names.insert(kernel.name).second) << "a second entry of this name";
    EXPECT_NE(kernel.run == nullptr, kernel.runShared == nullptr);
  }
  // A block kernel runs its phases with shared memory, a thread kernel without.
  EXPECT_NE(HostKernelFor(KernelId::ElitaSharedKernel).runShared, nullptr);
  EXPECT_NE(HostKernelFor(KernelId::ElitaKernel).run, nullptr);
}

#if CALIBENCH_HAVE_CUDA
TEST(KernelTable, TheCudaTableHasADistinctWrapperForEveryId) {
  std::set<const void*> wrappers;
  for (int k = 0; k < kKernelCount; ++k) {
    const void* wrapper = CudaKernel(static_cast<KernelId>(k));
    EXPECT_NE(wrapper, nullptr) << KernelName(static_cast<KernelId>(k));
    wrappers.insert(wrapper);
  }
  EXPECT_EQ(wrappers.size(), static_cast<std::size_t>(kKernelCount));
}
#endif

}  // namespace
