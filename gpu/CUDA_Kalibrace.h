// The calibration optimizer with its generations on a device: one kernel
// launch per generation, one device thread per individual. A population that
// fits in one block of the device is launched as one block of NP threads; a
// larger one as enough blocks of kMultiBlockThreads, whose threads at or past NP
// do nothing.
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
#include <vector>

#include "calibration/Kalibrace.h"
#include "gpu/DeviceMath.h"
#include "gpu/DeviceRuntime.h"
#include "gpu/kernel/DeviceRandom.h"

class CUDA_Kalibrace : public Kalibrace {
 public:
  // populationSize individuals (the 80 rows drawn by Kalibrace are resized when it
  // differs). The device generators are seeded with `seed`, or with the low 32 bits
  // of the calendar time without one; the same seed gives the same device results.
  // `math` selects the reproduction kernel's sine and cosine.
  explicit CUDA_Kalibrace(DeviceRuntime& device, int populationSize = 80,
                          std::optional<std::uint32_t> seed = std::nullopt,
                          DeviceMath math = DeviceMath::Platform);
  ~CUDA_Kalibrace() override;

  static constexpr unsigned kMultiBlockThreads = 256;

  CUDA_Kalibrace(const CUDA_Kalibrace&) = delete;
  CUDA_Kalibrace& operator=(const CUDA_Kalibrace&) = delete;

  // Launches one generation and makes its output the current population; returns
  // without waiting for the device.
  void Reprodukce() override;
  // The queries wait for every generation launched before them.
  void Elita(double* out) override;
  double ElitaFitness() override;
  double StandartDeviation() override;

  // Draws a fresh host population (host objective) and uploads it with the
  // bounds, the body, F, CR and the centre truncated toward zero.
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
  // Reallocates d_Body when teleso.Count() differs from the count it was sized for.
  void FitBodyBuffer();
  // The row set that d_data designates now (it alternates with every generation).
  const std::vector<double*>& CurrentRows() const;
  void RunElita(double* buffer);

  DeviceRuntime& device;
  const DeviceMath math;
  Dim3 grid, block;  // of the NP-thread launches
  double** firstData = nullptr;
  int bodyPoints = -1;  // the points d_Body holds room for; -1: no buffer
};
