#include "gpu/kernel/PortableTrig.h"

#include <iterator>

namespace portable_trig {
namespace {

bool Always() { return true; }
float Sinf(float x) { return PortableSinf(x); }
float Cosf(float x) { return PortableCosf(x); }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same functions inlined where fmaf compiles to the instruction: each
// fused multiply-add rounds once either way, so the bits are the same.
bool HasFma() {
  __builtin_cpu_init();  // also when first called before the constructors ran
  return __builtin_cpu_supports("fma");
}
__attribute__((target("fma"))) float SinfFma(float x) { return PortableSinf(x); }
__attribute__((target("fma"))) float CosfFma(float x) { return PortableCosf(x); }

const HostVariant kVariants[] = {
    {"fmaf", Always, Sinf, Cosf},
    {"fma", HasFma, SinfFma, CosfFma},
};
#else
const HostVariant kVariants[] = {{"fmaf", Always, Sinf, Cosf}};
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
