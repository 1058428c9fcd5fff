// How the GPU runs lay their work out on the device, on its own so that what
// reports and parses it does not depend on the GPU optimizer. Both forms
// compute the same bits (CUDA_Kalibrace.h).
#pragma once

enum class GpuForm { Baseline, Tuned };

// "baseline" or "tuned".
inline const char* GpuFormName(GpuForm form) { return form == GpuForm::Tuned ? "tuned" : "baseline"; }
