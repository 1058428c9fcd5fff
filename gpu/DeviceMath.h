// The choice of sine and cosine in the GPU runs, on its own so that what
// reports and parses it does not depend on the GPU optimizer.
#pragma once

// The sine and cosine of the reproduction kernel: the device's own (its last
// bits differ between a GPU and the host), or the portable ones, which give
// the same bits on both for angles within [-2 pi, 2 pi].
enum class DeviceMath { Platform, Portable };

// "platform" or "portable".
inline const char* DeviceMathName(DeviceMath math) { return math == DeviceMath::Portable ? "portable" : "platform"; }

// What the reproduction kernel computes in each mode, for the help and the reports.
inline const char* DeviceMathArithmetic(DeviceMath math) {
  return math == DeviceMath::Portable
             ? "the portable sine and cosine, every product and sum rounded on its own: the same bits on every "
               "device"
             : "the device's sinf and cosf, compiled as nvcc compiles by default: on a GPU products and sums may "
               "fuse into multiply-adds (one rounding), the simulated device rounds each on its own";
}

// What both optimizers' objectives fit. Rounded, the benchmark's: the observed
// positions rounded to whole pixels, and on the device the centre truncated to
// whole pixels and the division, square root, sine and cosine narrowed to float.
// Exact: the positions as measured and the centre as given, every operation in
// double precision on the device as on the host.
enum class ObjectiveMode { Rounded, Exact };

// "rounded" or "exact".
inline const char* ObjectiveModeName(ObjectiveMode mode) { return mode == ObjectiveMode::Exact ? "exact" : "rounded"; }

// Whether angle bounds lie within [-2 pi, 2 pi], the range the portable sine
// and cosine are checked on (every float up to fl(2 pi), to which any double
// up to 2 pi narrows).
inline bool WithinPortableRange(double lower, double upper) {
  constexpr double kTwoPi = 6.283185307179586;  // rounded down
  return lower >= -kTwoPi && upper <= kTwoPi;
}
