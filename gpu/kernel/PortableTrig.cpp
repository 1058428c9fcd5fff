#include "gpu/kernel/PortableTrig.h"

#include <iterator>

namespace portable_trig {
namespace {

bool Always() { return true; }
float Sinf(float x) { return PortableSinf(x); }
float Cosf(float x) { return PortableCosf(x); }
double Sin(double x) { return PortableSin(x); }
double Cos(double x) { return PortableCos(x); }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same functions inlined where fmaf compiles to the instruction: each
// fused multiply-add rounds once either way, so the bits are the same.
bool HasFma() {
  __builtin_cpu_init();  // also when first called before the constructors ran
  return __builtin_cpu_supports("fma");
}
__attribute__((target("fma"))) float SinfFma(float x) { return PortableSinf(x); }
__attribute__((target("fma"))) float CosfFma(float x) { return PortableCosf(x); }
__attribute__((target("fma"))) double SinFma(double x) { return PortableSin(x); }
__attribute__((target("fma"))) double CosFma(double x) { return PortableCos(x); }

const HostVariant kVariants[] = {
    {"fmaf", Always, Sinf, Cosf, Sin, Cos},
    {"fma", HasFma, SinfFma, CosfFma, SinFma, CosFma},
};
#else
const HostVariant kVariants[] = {{"fmaf", Always, Sinf, Cosf, Sin, Cos}};
#endif

}  // namespace

HostVariants CompiledHostVariants() { return {std::begin(kVariants), std::end(kVariants)}; }

const HostVariant* hostVariant = std::begin(kVariants);

namespace {

[[maybe_unused]] const bool kChosen = [] {
  for (const HostVariant& v : kVariants)
    if (v.supported()) hostVariant = &v;
  return true;
}();

}  // namespace

}  // namespace portable_trig
