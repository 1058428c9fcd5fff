// Which vector units the processor (and its operating system) runs, for the
// code that is compiled for several and chooses one at run time.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// __builtin_cpu_init: also when called before the constructors ran.
inline bool HasAvx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
inline bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}
// The target of AVX-512 (F and VL) code with 256-bit vectors: what it adds is
// the registers. (Clang prefers 256-bit vectors by default and takes no such
// option here.)
#ifdef __clang__
#define CALIBENCH_AVX512 "avx512f,avx512vl"
#else
#define CALIBENCH_AVX512 "avx512f,avx512vl,prefer-vector-width=256"
#endif
#endif
