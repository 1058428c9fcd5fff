// How the GPU runs lay their work out on the device, on its own so that what
// reports and parses it does not depend on the GPU optimizer. Every form
// computes the same bits (CUDA_Kalibrace.h).
#pragma once

enum class GpuForm { Baseline, Tuned, Lanes };

// "baseline", "tuned" or "lanes".
inline const char* GpuFormName(GpuForm form) {
  switch (form) {
    case GpuForm::Tuned:
      return "tuned";
    case GpuForm::Lanes:
      return "lanes";
    default:
      return "baseline";
  }
}
