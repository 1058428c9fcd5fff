// The calibration optimizer with its generations on a device: one kernel
// launch per generation, in one of three forms with the same results to the
// bit. The baseline form launches a
// population that fits in one block of the device as one block of NP threads,
// a larger one as enough blocks of kMultiBlockThreads, whose threads at or past
// NP do nothing; its queries run as one thread each, into a buffer allocated
// for the query. The tuned form spreads the population over every
// multiprocessor (ReproductionShape), computes the queries from values staged
// in shared memory by a whole block, and allocates their buffer once. The
// lanes form has the tuned form's queries and runs each individual on
// body::kLanes threads (LanesShape), the bounds and the body's points staged
// in each block's shared memory; a body too large for the shared memory of a
// warp's block falls back to the tuned form's reproduction.
//
// The host side (bounds, F, CR, the initial population, body and camera) is the
// inherited Kalibrace state; every run's PrepareRun carries it to the device.
// The device population lives twice, in 2 * NP separately allocated rows behind
// the two pointer arrays d_data (current) and d_vysledek (next), which are
// exchanged after every generation. All device memory is allocated at
// construction (d_Body again in SetBody and in PrepareRun when the body's point
// count changed) and released exactly once at destruction.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "calibration/Kalibrace.h"
#include "gpu/DeviceMath.h"
#include "gpu/DeviceRuntime.h"
#include "gpu/GpuForm.h"
#include "gpu/kernel/DeviceRandom.h"

struct LaunchShape {
  Dim3 grid, block;
};

class CUDA_Kalibrace : public Kalibrace {
 public:
  // populationSize individuals (the 80 rows drawn by Kalibrace are resized when it
  // differs). The device generators are seeded with `seed`, or with the low 32 bits
  // of the calendar time without one; the same seed gives the same device results.
  // `math` selects the reproduction kernel's sine and cosine, `form` how the
  // work is laid out on the device, `objective` what the kernel's objective
  // fits (the exact one: the body's measured positions, uploaded after its
  // records, and the centre as given, in double precision).
  explicit CUDA_Kalibrace(DeviceRuntime& device, int populationSize = 80,
                          std::optional<std::uint32_t> seed = std::nullopt,
                          DeviceMath math = DeviceMath::Platform, GpuForm form = GpuForm::Baseline,
                          ObjectiveMode objective = ObjectiveMode::Rounded);
  ~CUDA_Kalibrace() override;

  static constexpr unsigned kMultiBlockThreads = 256;
  static constexpr unsigned kWarp = 32;

  // The geometry of the reproduction kernel (and the seeding) for np
  // individuals, blocks of at most `largest` threads on `multiprocessors`
  // units. Baseline: one block of np threads, or blocks of kMultiBlockThreads
  // above `largest`. Tuned: whole warps, as few to a block as give every
  // multiprocessor its share: a population of up to 32 x multiprocessors
  // individuals runs as one warp per block. Lanes: the tuned form's shape, for
  // the seeding and the fallback of its reproduction.
  static LaunchShape ReproductionShape(GpuForm form, unsigned np, unsigned largest, unsigned multiprocessors);

  // The most shared memory a block of the lanes form takes: what every CUDA
  // device grants a launch without asking.
  static constexpr std::size_t kLanesSharedBytes = 48 * 1024;
  struct LanesLaunch {
    LaunchShape shape;
    std::size_t sharedBytes;
  };
  // The lanes form's reproduction for np individuals of D dimensions and a
  // body of `points` points: body::kLanes threads per individual, whole warps
  // to a block, as few as give every multiprocessor its share, within
  // `largest` threads and kLanesSharedBytes. Empty when not even the smallest
  // block fits (a warp, or kLanes threads where `largest` is below a warp).
  static std::optional<LanesLaunch> LanesShape(unsigned np, int D, int points, unsigned largest,
                                               unsigned multiprocessors);

  CUDA_Kalibrace(const CUDA_Kalibrace&) = delete;
  CUDA_Kalibrace& operator=(const CUDA_Kalibrace&) = delete;

  // Launches one generation and makes its output the current population; returns
  // without waiting for the device.
  void Reprodukce() override;
  // The queries wait for every generation launched before them.
  void Elita(double* out) override;
  double ElitaFitness() override;
  double StandartDeviation() override;
  // Waits for every generation launched.
  void Synchronize() override;

  // Draws a fresh host population (host objective) and uploads it with the
  // bounds, the body, F, CR and the centre truncated toward zero (and, for the
  // exact objective, the measured positions and the centre as given).
  void PrepareRun();
  // The box body (host population redrawn) and a device body buffer of its size.
  void SetBody(double a, double b, double c);
  void SetBody(Teleso body);

  double** d_data = nullptr;
  std::vector<double*> h_dataRows;
  double** d_vysledek = nullptr;
  std::vector<double*> h_vysledekRows;
  double* d_horni_mez = nullptr;
  double* d_spodni_mez = nullptr;
  double* d_double_parametry = nullptr;
  int* d_int_parametry = nullptr;
  Bod* d_Body = nullptr;
  curandState* d_state = nullptr;

 private:
  void Release() noexcept;
  // The reproduction kernel of the math and the objective: the one-thread
  // form's, or the lanes form's.
  using ReproductionHandle = std::remove_const_t<decltype(kReprodukceKernel)>;
  ReproductionHandle ReproductionKernel(bool lanesForm) const;
  // Reallocates d_Body when teleso.Count() differs from the count it was sized for.
  void FitBodyBuffer();
  // The row set that d_data designates now (it alternates with every generation).
  const std::vector<double*>& CurrentRows() const;
  // The queries' kernels, into a buffer of D + 1 values (the spread: of one).
  void RunElita(double* buffer);
  void RunSpread(double* buffer);
  // Runs `run` into a buffer of `size` values, d_result or one allocated for
  // the query, and copies `count` values from offset `from` of it to out.
  void Query(void (CUDA_Kalibrace::*run)(double*), std::size_t size, std::size_t from, std::size_t count,
             double* out);
  // Whether the tuned queries stage the objective values in shared memory
  // (at most kSharedValues of them).
  bool SharedQueries() const;

  DeviceRuntime& device;
  const DeviceMath math;
  const GpuForm form;
  const ObjectiveMode objective;
  Dim3 grid, block;  // of the NP-thread launches
  Dim3 queryBlock;  // of the tuned queries in shared memory
  std::optional<LanesLaunch> lanes;  // of the lanes form's reproduction, set by PrepareRun
  double* d_result = nullptr;  // the tuned queries' buffer, D + 1 values
  double** firstData = nullptr;
  int bodyPoints = -1;  // the points d_Body holds room for; -1: no buffer
};
