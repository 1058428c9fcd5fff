#!/usr/bin/python3
"""Inspects the PTX of the kernels for the portable reproduction kernel's arithmetic.

usage: ptx_check.py KERNELS.ptx... PORTABLE_TRIG_HEADER

In each portable reproduction kernel (ReprodukcePortableKernel and the lanes
form's ReprodukceLanesPortableKernel): no call at all and no use of the toolkit's sine
and cosine (their argument-reduction table __cudart_i2opi_f, or the .approx
instructions); every rounding floating-point operation in round-to-nearest
form (.rn, which ptxas does not contract), none flushing subnormal numbers to
zero (.ftz); no fused multiply-add in double (the kernel's source writes
none) and no more in float than the fmaf calls of the portable functions (13
per sine or cosine, at most six of them per trial).
Each platform kernel must use the toolkit's routine, so that the test can tell.
The same for the exact objective's kernels in double precision: in
ReprodukceDoublePortableKernel and ReprodukceLanesDoublePortableKernel no call, no trace of the toolkit's double sine
and cosine (their tables __cudart_sin_cos_coeffs and __cudart_i2opi_d), every rounding operation .rn, no .ftz, and no
more fused multiply-adds in double than the fma calls of the portable
functions; ReprodukceDoubleKernel and ReprodukceLanesDoubleKernel show the
toolkit's routine.

The arithmetic of each file: the platform kernels are compiled as nvcc compiles
by default, so they have fused multiply-adds in double (its products and sums
contract); the queries and the seeding, compiled with the portable kernel,
have none.
"""

import re
import sys

ROUNDING = ("add", "sub", "mul", "fma", "div", "sqrt", "rcp")


def entry(ptx, name):
    """The body of the kernel entry whose mangled name holds `name`."""
    match = re.search(r"\.entry _Z\d+%s\w*\((.*?)\n}\n" % name, ptx, re.S)
    if not match:
        sys.exit("ptx_check: no entry %s in the PTX" % name)
    return match.group(1)


def instructions(body):
    for line in body.splitlines():
        words = line.strip().split()
        if words and words[0].startswith("@"):  # a predicate guards the instruction
            words = words[1:]
        if words and not words[0].startswith(("//", ".", "$", "{", "}", "(", ")")):
            yield words[0]


def unrounded(ops, what):
    """The failures of a kernel that must round every operation on its own, as the host does."""
    failures = []
    for op in ops:
        parts = op.split(".")
        if parts[0] == "call":
            failures.append("the %s calls a function: %s" % (what, op))
        if "approx" in parts:
            failures.append("approximate instruction: " + op)
        if "ftz" in parts:  # the host keeps subnormal numbers
            failures.append("subnormals flushed to zero: " + op)
        if parts[0] in ROUNDING and parts[-1] in ("f32", "f64") and "rn" not in parts:
            failures.append("not rounded to nearest: " + op)
    return failures


# The reproduction kernels in pairs, platform and portable variant: the one-thread
# form's and the lanes form's, of each objective.
SINGLE_PAIRS = (("ReprodukceKernel", "ReprodukcePortableKernel"),
                ("ReprodukceLanesKernel", "ReprodukceLanesPortableKernel"))
DOUBLE_PAIRS = (("ReprodukceDoubleKernel", "ReprodukceDoublePortableKernel"),
                ("ReprodukceLanesDoubleKernel", "ReprodukceLanesDoublePortableKernel"))


def check_double(ptx, code, platform_name, portable_name):
    """The exact objective's kernels: the portable one's sine and cosine the project's own."""
    failures = []
    portable = entry(ptx, portable_name)
    platform = entry(ptx, platform_name)
    if "__cudart_sin_cos_coeffs" not in platform:
        failures.append("%s does not show the toolkit's sine and cosine: the check cannot tell" % platform_name)
    if "__cudart_i2opi" in portable or "__cudart_sin_cos_coeffs" in portable:
        failures.append("%s uses the toolkit's sine or cosine" % portable_name)
    ops = list(instructions(portable))
    failures += unrounded(ops, portable_name)
    per_function = len(re.findall(r"\bfma\(", code))  # both polynomials, inlined into either function
    fma64 = sum(op == "fma.rn.f64" for op in ops)
    if not 0 < fma64 <= 6 * per_function:
        failures.append("%d fma.rn.f64 in %s, the source writes at most 6 x %d" %
                        (fma64, portable_name, per_function))
    print("%s: %d instructions, %d fma.rn.f64" % (portable_name, len(ops), fma64))
    return failures


def check_single(ptx, code, platform_name, portable_name):
    """The benchmark objective's kernels: the portable one's sine and cosine the project's own."""
    failures = []
    portable = entry(ptx, portable_name)
    platform = entry(ptx, platform_name)
    if "__cudart_i2opi_f" not in platform:
        failures.append("%s does not show the toolkit's sine and cosine: the check cannot tell" % platform_name)
    if "__cudart_i2opi_f" in portable:
        failures.append("%s uses the toolkit's sine or cosine" % portable_name)
    ops = list(instructions(portable))
    failures += unrounded(ops, portable_name)
    per_function = code.count("fmaf(")
    fma32 = sum(op == "fma.rn.f32" for op in ops)
    fma64 = sum(op.startswith("fma") and op.endswith("f64") for op in ops)
    if fma64:
        failures.append("%d fused multiply-adds in double in %s, which the source does not write" %
                        (fma64, portable_name))
    if not 0 < fma32 <= 6 * per_function:
        failures.append("%d fma.rn.f32 in %s, the source writes at most %d (6 x %d)" %
                        (fma32, portable_name, 6 * per_function, per_function))
    platform_fma64 = sum(op.startswith("fma") and op.endswith("f64") for op in instructions(platform))
    if not platform_fma64:
        failures.append("%s has no fused multiply-add in double: it is not compiled as nvcc compiles by default" %
                        platform_name)
    print("%s (platform): %d fused multiply-adds in double" % (platform_name, platform_fma64))
    print("%s: %d instructions, %d fma.rn.f32 (source: 6 x %d fmaf), %d in double; "
          "rounding operations: %s" % (portable_name, len(ops), fma32, per_function, fma64,
                                       ", ".join("%s %d" % (o, ops.count(o)) for o in sorted(set(ops))
                                                 if o.split(".")[0] in ROUNDING and o[-3:] in ("f32", "f64"))))
    return failures


def check(ptx, header):
    code = "\n".join(line.split("//")[0] for line in header.splitlines())
    failures = []
    for platform_name, portable_name in SINGLE_PAIRS:
        failures += check_single(ptx, code, platform_name, portable_name)
    for platform_name, portable_name in DOUBLE_PAIRS:
        failures += check_double(ptx, code, platform_name, portable_name)
    for name in ("StandartDeviationKernel", "ElitaKernel", "curand_setup", "StandartDeviationSharedKernel",
                 "ElitaSharedKernel"):
        fused = [op for op in instructions(entry(ptx, name)) if op.startswith("fma") or op.startswith("mad.f")]
        if fused:
            failures.append("%s contracts products and sums: %s" % (name, ", ".join(fused)))
    return failures


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__.split("\n\n")[1])
    ptx = ""
    for path in argv[:-1]:
        with open(path) as p:
            ptx += p.read()
    with open(argv[-1]) as h:
        failures = check(ptx, h.read())
    for f in dict.fromkeys(failures):  # each once, in order
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
