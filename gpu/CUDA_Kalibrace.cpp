/*
 * Runs the optimizer's generations, its seeding and its queries as launches on one DeviceRuntime.
 * The constructor fixes the block geometry, allocates the buffers and seeds the generators;
 * PrepareRun then uploads the host state, and must come before the first Reprodukce. Each
 * Reprodukce reads the rows behind d_data, writes those behind d_vysledek and exchanges the two
 * pointers, so a query launched afterwards sees the newest generation. Queries go through Query,
 * which launches a kernel into a device buffer and copies the wanted part back.
 */
#include "gpu/CUDA_Kalibrace.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "calibration/Teleso.h"
#include "gpu/kernel/Kernels.h"

namespace {

// Releases p (if any) where no error can be raised: in a destructor, or while
// another error unwinds. A failure is counted on the device, for the program
// to report at exit.
void FreeQuietly(DeviceRuntime& device, void* p) noexcept {
  if (!p) return;
  // Only DeviceError is caught: since the function is noexcept, any other exception from Free
  // would end the program.
  try {
    device.Free(p);
  } catch (const DeviceError& e) {
    device.CountLostRelease(e);
  }
}

// A temporary device buffer for one query. The query releases it with Release,
// so that a failure is reported; the destructor releases it only when the query
// failed before, and then keeps that first error.
class Scratch {
 public:
  // If Malloc throws, no Scratch exists and its destructor does not run, so there is nothing to
  // release.
  Scratch(DeviceRuntime& device, std::size_t bytes)
      : device_(device), p_(static_cast<double*>(device.Malloc(bytes))) {}
  // Only after a failed query: the error that interrupted it propagates instead.
  ~Scratch() { FreeQuietly(device_, p_); }
  void Release() {
    double* const p = p_;
    p_ = nullptr;  // released once, even if the release fails
    device_.Free(p);
  }
  // A copy would hold the same pointer, and both destructors would free it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  double* get() const { return p_; }

 private:
  DeviceRuntime& device_;
  double* p_;
};

template <class T>
T* DeviceArray(DeviceRuntime& device, std::size_t count) {
  return static_cast<T*>(device.Malloc(count * sizeof(T)));
}

}  // namespace

// The tuned branch divides the warps among the units, rounding up: np = 1000 on 4 units gives 32
// warps, 8 to a unit, hence blocks of 256 threads and a grid of 4. A limit below one warp is taken
// as it is. In the baseline, np = 2000 with largest = 1024 gives 8 blocks of 256, whose last 48
// threads are spare.
LaunchShape CUDA_Kalibrace::ReproductionShape(GpuForm form, unsigned np, unsigned largest,
                                              unsigned multiprocessors) {
  LaunchShape shape;
  if (form != GpuForm::Baseline) {
    const unsigned warps = (np + kWarp - 1) / kWarp;
    const unsigned units = std::max(1u, multiprocessors);
    const unsigned widest = largest >= kWarp ? largest / kWarp * kWarp : largest;
    shape.block.x = std::min(kWarp * ((warps + units - 1) / units), widest);
  } else if (np > largest) {
    shape.block.x = std::min(kMultiBlockThreads, largest);
  } else {
    shape.block.x = np;
  }
  // Rounded up, so that the last, partly used block still covers the remaining individuals.
  shape.grid.x = (np + shape.block.x - 1) / shape.block.x;
  return shape;
}

// Works in doubles first: 48 KiB hold 6144 values, from which the layout's fixed part is taken
// before dividing by the need of one individual. The thread count follows from that, from
// `largest` and from the share of each multiprocessor.
std::optional<CUDA_Kalibrace::LanesLaunch> CUDA_Kalibrace::LanesShape(unsigned np, int D, int points,
                                                                     unsigned largest, unsigned multiprocessors) {
  const unsigned lanes = body::kLanes;
  const body::LanesLayout layout{D, points};
  const std::size_t values = kLanesSharedBytes / sizeof(double);
  if (values < static_cast<std::size_t>(layout.Values(1))) return std::nullopt;
  // Whole warps where a warp fits, else whole individuals.
  const auto whole = [&](unsigned threads) { return threads >= kWarp ? threads / kWarp * kWarp : threads / lanes * lanes; };
  // The number of individuals that fit, turned into threads, so that it compares directly with
  // `largest`.
  const unsigned fit = static_cast<unsigned>((values - layout.Slots()) / layout.PerSlot()) * lanes;
  const unsigned widest = std::min(whole(largest), whole(fit));
  // Zero means that not even one individual's threads fit; going on would divide by a perBlock of
  // zero.
  if (widest == 0) return std::nullopt;
  const unsigned warps = (np * lanes + kWarp - 1) / kWarp;
  const unsigned units = std::max(1u, multiprocessors);
  LanesLaunch launch;
  launch.shape.block.x = std::min(kWarp * ((warps + units - 1) / units), widest);
  const unsigned perBlock = launch.shape.block.x / lanes;
  launch.shape.grid.x = (np + perBlock - 1) / perBlock;
  // Sized for the block actually chosen, which may hold fewer individuals than would fit.
  launch.sharedBytes = layout.Values(static_cast<int>(perBlock)) * sizeof(double);
  return launch;
}

CUDA_Kalibrace::CUDA_Kalibrace(DeviceRuntime& device, int populationSize,
                               std::optional<std::uint32_t> seed, DeviceMath math, GpuForm form,
                               ObjectiveMode objective)
    : device(device), math(math), form(form), objective(objective) {
  if (populationSize != NP) SetPopulationSize(populationSize);
  const unsigned np = static_cast<unsigned>(NP);
  // Each launch within its own kernel's block limit; the seeding has the
  // one-thread reproduction's geometry, so one block must suit both.
  const auto limit = [&](KernelId kernel) { return static_cast<unsigned>(device.MaxThreadsPerBlock(kernel)); };
  const unsigned largest = std::min(limit(ReproductionKernel(false).id), limit(KernelId::curand_setup));
  const LaunchShape shape =
      ReproductionShape(form, np, largest, static_cast<unsigned>(device.Multiprocessors()));
  grid = shape.grid;
  block = shape.block;
  // Enough whole warps for one thread per individual (NP = 80 gives 96), cut to what both
  // shared-memory query kernels allow.
  queryBlock.x = std::min({(np + kWarp - 1) / kWarp * kWarp, limit(KernelId::StandartDeviationSharedKernel),
                           limit(KernelId::ElitaSharedKernel)});
  // A constructor that throws gets no destructor call, so the catch below must release whatever
  // was allocated so far.
  try {
    device.SetDevice(0);
    // Filled with null before the first allocation, so that Release can walk both vectors even if
    // the loop stops halfway.
    h_dataRows.assign(NP, nullptr);
    h_vysledekRows.assign(NP, nullptr);
    for (int i = 0; i < NP; ++i) {
      // A row holds D parameters and, at index D, the individual's objective value.
      h_dataRows[i] = DeviceArray<double>(device, D + 1);
      h_vysledekRows[i] = DeviceArray<double>(device, D + 1);
    }
    d_data = DeviceArray<double*>(device, NP);
    d_vysledek = DeviceArray<double*>(device, NP);
    d_horni_mez = DeviceArray<double>(device, D);
    d_spodni_mez = DeviceArray<double>(device, D);
    // The kernels follow these pointers on the device, so the tables of row addresses must live
    // there too. They are written once; generations exchange the tables, not their contents.
    device.CopyToDevice(d_data, h_dataRows.data(), NP * sizeof(double*));
    device.CopyToDevice(d_vysledek, h_vysledekRows.data(), NP * sizeof(double*));
    FitBodyBuffer();
    // F and CR; the exact objective's centre after them.
    d_double_parametry = DeviceArray<double>(device, objective == ObjectiveMode::Exact ? 4 : 2);
    d_int_parametry = DeviceArray<int>(device, 5);
    // curand_setup has no population size to stop at: a grid of several blocks
    // seeds a state for each of its threads, the last block's spare ones included.
    d_state = DeviceArray<curandState>(device, std::size_t{grid.x} * block.x);
    if (form != GpuForm::Baseline) d_result = DeviceArray<double>(device, D + 1);
    // Remembers which table belongs to h_dataRows, since d_data itself changes with every
    // generation.
    firstData = d_data;

    const std::uint32_t s = seed ? *seed : static_cast<std::uint32_t>(std::time(nullptr));
    Launch(device, kCurandSetup, grid, block, d_state, static_cast<unsigned long>(s));
  } catch (...) {
    Release();
    throw;
  }
}

CUDA_Kalibrace::~CUDA_Kalibrace() { Release(); }

// The pointers in the members are not reset, so this may run only once per object: from the
// constructor's catch or from the destructor. The rows are freed through the host vectors, which
// makes it irrelevant how often d_data and d_vysledek were exchanged.
void CUDA_Kalibrace::Release() noexcept {
  const auto free = [this](void* p) { FreeQuietly(device, p); };
  for (std::size_t i = 0; i < h_dataRows.size(); ++i) {
    free(h_dataRows[i]);
    free(h_vysledekRows[i]);
  }
  for (void* p : {static_cast<void*>(d_data), static_cast<void*>(d_vysledek),
                  static_cast<void*>(d_horni_mez), static_cast<void*>(d_spodni_mez),
                  static_cast<void*>(d_double_parametry), static_cast<void*>(d_int_parametry),
                  static_cast<void*>(d_Body), static_cast<void*>(d_state), static_cast<void*>(d_result)})
    free(p);
  h_dataRows.clear();
  h_vysledekRows.clear();
}

const std::vector<double*>& CUDA_Kalibrace::CurrentRows() const {
  return d_data == firstData ? h_dataRows : h_vysledekRows;
}

// Fills only the current rows, whichever set a previous run ended on. The generators are not
// seeded again here.
void CUDA_Kalibrace::PrepareRun() {
  InitPopulation();
  const std::vector<double*>& rows = CurrentRows();
  for (int i = 0; i < NP; ++i) device.CopyToDevice(rows[i], data[i].get(), (D + 1) * sizeof(double));

  std::vector<double> mez(D);
  for (int j = 0; j < D; ++j) mez[j] = bounds[j][0];
  // The copy is complete on return, so mez can be reused for the upper bounds.
  device.CopyToDevice(d_spodni_mez, mez.data(), D * sizeof(double));
  for (int j = 0; j < D; ++j) mez[j] = bounds[j][1];
  device.CopyToDevice(d_horni_mez, mez.data(), D * sizeof(double));

  FitBodyBuffer();  // the body is public, and Kalibrace::SetBody bypasses ours
  const std::vector<Bod> body = DeviceImage(teleso);
  device.CopyToDevice(d_Body, body.data(), body.size() * sizeof(Bod));
  if (objective == ObjectiveMode::Exact) {
    // Column and row of every point, as measured or else as whole pixels.
    std::vector<double> positions;
    const auto& measured = teleso.MeasuredPositions();
    for (int i = 0; i < teleso.Count(); ++i) {
      const Bod p = teleso.GetPoint(i);
      positions.push_back(measured.empty() ? p.ZobrX : measured[i][0]);
      positions.push_back(measured.empty() ? p.ZobrY : measured[i][1]);
    }
    // The offset counts Bod records, so the positions start right behind the last one; for 10
    // points they are 20 doubles, the room FitBodyBuffer adds.
    device.CopyToDevice(d_Body + teleso.Count(), positions.data(), positions.size() * sizeof(double));
  }

  device.CopyToDevice(d_double_parametry, &F, sizeof(double));
  device.CopyToDevice(d_double_parametry + 1, &CR, sizeof(double));
  if (objective == ObjectiveMode::Exact) {
    const double centre[2] = {kamera.GetCx(), kamera.GetCy()};
    device.CopyToDevice(d_double_parametry + 2, centre, sizeof centre);
  }

  if (form == GpuForm::Lanes) {
    // Decided anew for each run, because the point count may have changed; an empty result makes
    // Reprodukce take the one-thread kernel.
    lanes = LanesShape(static_cast<unsigned>(NP), D, teleso.Count(),
                       static_cast<unsigned>(device.MaxThreadsPerBlock(ReproductionKernel(true).id)),
                       static_cast<unsigned>(device.Multiprocessors()));
  }

  const int ints[5] = {D, NP, teleso.Count(), static_cast<int>(kamera.GetCx()),
                       static_cast<int>(kamera.GetCy())};
  for (int k = 0; k < 5; ++k) device.CopyToDevice(d_int_parametry + k, &ints[k], sizeof(int));
}

void CUDA_Kalibrace::SetBody(double a, double b, double c) { SetBody(Teleso(a, b, c)); }

// Only the buffer is fitted here; the new points reach the device with the next PrepareRun, which
// must come before another generation.
void CUDA_Kalibrace::SetBody(Teleso body) {
  Kalibrace::SetBody(std::move(body));
  FitBodyBuffer();
}

void CUDA_Kalibrace::FitBodyBuffer() {
  if (bodyPoints == teleso.Count()) return;
  device.Free(d_Body);
  // If the allocation below throws, Release must not find the address already freed.
  d_Body = nullptr;
  bodyPoints = -1;  // no buffer until the allocation succeeds
  // The exact objective's positions follow the records: two doubles a point.
  const std::size_t positions = objective == ObjectiveMode::Exact ? 2 * sizeof(double) : 0;
  d_Body = static_cast<Bod*>(device.Malloc(teleso.Count() * (sizeof(Bod) + positions)));
  bodyPoints = teleso.Count();
}

// All eight kernels share one handle type and so one parameter list, which lets Reprodukce pass
// the same arguments to each.
CUDA_Kalibrace::ReproductionHandle CUDA_Kalibrace::ReproductionKernel(bool lanesForm) const {
  const bool portable = math == DeviceMath::Portable;
  if (objective == ObjectiveMode::Exact) {
    if (lanesForm) return portable ? kReprodukceLanesDoublePortableKernel : kReprodukceLanesDoubleKernel;
    return portable ? kReprodukceDoublePortableKernel : kReprodukceDoubleKernel;
  }
  if (lanesForm) return portable ? kReprodukceLanesPortableKernel : kReprodukceLanesKernel;
  return portable ? kReprodukcePortableKernel : kReprodukceKernel;
}

void CUDA_Kalibrace::Reprodukce() {
  if (lanes)
    LaunchShared(device, ReproductionKernel(true), lanes->shape.grid, lanes->shape.block, lanes->sharedBytes,
                 d_data, d_vysledek, d_horni_mez, d_spodni_mez, d_double_parametry, d_int_parametry, d_Body,
                 d_state);
  else
    Launch(device, ReproductionKernel(false), grid, block, d_data, d_vysledek, d_horni_mez, d_spodni_mez,
           d_double_parametry, d_int_parametry, d_Body, d_state);
  // Reached only if the launch did not throw; after a failure the current population stays
  // current.
  std::swap(d_data, d_vysledek);
}

void CUDA_Kalibrace::Synchronize() { device.Synchronize(); }

bool CUDA_Kalibrace::SharedQueries() const { return form != GpuForm::Baseline && NP <= body::kSharedValues; }

// The shared-memory kernel runs as a single block, with room for NP + 1 doubles (648 bytes for NP
// = 80). Mind the argument order: the buffer precedes d_int_parametry here and follows it in
// RunSpread.
void CUDA_Kalibrace::RunElita(double* buffer) {
  if (SharedQueries())
    LaunchShared(device, kElitaSharedKernel, {1}, queryBlock, (NP + 1) * sizeof(double), d_data, buffer,
                 d_int_parametry);
  else
    Launch(device, kElitaKernel, {1}, {1}, d_data, buffer, d_int_parametry);
}

void CUDA_Kalibrace::RunSpread(double* buffer) {
  if (SharedQueries())
    LaunchShared(device, kStandartDeviationSharedKernel, {1}, queryBlock, (NP + 1) * sizeof(double), d_data,
                 d_int_parametry, buffer);
  else
    Launch(device, kStandartDeviationKernel, {1}, {1}, d_data, d_int_parametry, buffer);
}

// CopyToHost waits for the launches before it, so no Synchronize is needed. With d_result the size
// is ignored, hence no query may need more than D + 1 values.
void CUDA_Kalibrace::Query(void (CUDA_Kalibrace::*run)(double*), std::size_t size, std::size_t from,
                           std::size_t count, double* out) {
  if (d_result) {
    (this->*run)(d_result);
    device.CopyToHost(out, d_result + from, count * sizeof(double));
    return;
  }
  Scratch buffer(device, size * sizeof(double));
  (this->*run)(buffer.get());
  device.CopyToHost(out, buffer.get() + from, count * sizeof(double));
  // Explicit, so that a failed release raises an error; if the launch or copy throws, the
  // destructor frees the buffer instead.
  buffer.Release();
}

void CUDA_Kalibrace::Elita(double* out) { Query(&CUDA_Kalibrace::RunElita, D + 1, 0, D + 1, out); }

double CUDA_Kalibrace::ElitaFitness() {
  double best;
  // Copies one value from offset D, the objective value; with D = 8 that is the ninth double.
  Query(&CUDA_Kalibrace::RunElita, D + 1, D, 1, &best);
  return best;
}

double CUDA_Kalibrace::StandartDeviation() {
  double spread;
  Query(&CUDA_Kalibrace::RunSpread, 1, 0, 1, &spread);
  return spread;
}
