#!/usr/bin/python3
"""Derives the polynomial coefficients of the portable sine and cosine.

usage: trig_coefficients.py [--grid N] [--precision float|double]

On |r| <= pi/4 (a little wider, for the reduction's rounding at the quadrant
edges) with z = r^2, in single precision (the default):
  sin r ~ r + r^3 (S1 + S2 z + S3 z^2 + S4 z^3)
  cos r ~ 1 - z/2 + z^2 (C1 + C2 z + C3 z^2)
and in double precision with six coefficients each (S1 ... S6, C1 ... C6).
The leading terms are exact in the precision; the remaining coefficients minimise the
largest relative error of the whole approximation. They come from a Remez
exchange in 50-digit arithmetic over the variable z: solve for the coefficients
that make the error alternate with equal size on a reference set, move the
reference to the extrema of the error on a dense grid, repeat until the
extrema are level. The coefficients are rounded to the precision one at a time from
the lowest order up, each time refitting the higher ones to the rounded lower
ones, and the relative error of the polynomial with the rounded coefficients
(evaluated exactly) is printed beside them. The constants of the argument reduction come
first. The output lines are C declarations in the form the header uses them.
"""

import argparse
import sys

import mpmath as mp

mp.mp.dps = 50

# The reduction picks the quadrant from x * fl(2/pi) rounded in the precision, so
# the reduced argument can pass pi/4 by a few parts in 2^24 (float) at the
# quadrant edges.
R_MAX = mp.pi / 4 * (1 + mp.mpf(2) ** -20)
Z_MAX = R_MAX**2


def sin_terms(z, n):
    """Basis functions, target and true value of the relative sine error at z."""
    t = mp.sqrt(z)
    s = mp.sin(t)
    return [t**3 * z**j / s for j in range(n)], (s - t) / s


def cos_terms(z, n):
    t = mp.sqrt(z)
    c = mp.cos(t)
    return [z ** (2 + j) / c for j in range(n)], (c - 1 + z / 2) / c


def error(terms, coefficients, z):
    basis, target = terms(z, len(coefficients))
    return mp.fsum(c * b for c, b in zip(coefficients, basis)) - target


def remez(terms, n, grid, fixed=()):
    """The n coefficients of least maximal error, the first ones given by fixed."""
    free = n - len(fixed)

    def free_terms(z, _):
        basis, target = terms(z, n)
        return basis[len(fixed):], target - mp.fsum(c * b for c, b in zip(fixed, basis))

    # Chebyshev extrema on (0, Z_MAX]; the error vanishes at z = 0, so the first
    # point moves in from there.
    reference = [Z_MAX * (1 - mp.cos(mp.pi * (i + 0.5) / (free + 0.5))) / 2 for i in range(free + 1)]
    dense = [Z_MAX * (1 - mp.cos(mp.pi * i / grid)) / 2 for i in range(1, grid + 1)]
    for _ in range(30):
        rows, rhs = [], []
        for i, z in enumerate(reference):
            basis, target = free_terms(z, free)
            rows.append(basis + [(-1) ** i])
            rhs.append(target)
        solution = mp.lu_solve(mp.matrix(rows), mp.matrix(rhs))
        coefficients = list(fixed) + [solution[j] for j in range(free)]
        errors = [error(terms, coefficients, z) for z in dense]
        # The largest |error| of each run of one sign, in order.
        extrema = []
        for z, e in zip(dense, errors):
            if extrema and mp.sign(extrema[-1][1]) == mp.sign(e):
                if abs(e) > abs(extrema[-1][1]):
                    extrema[-1] = (z, e)
            else:
                extrema.append((z, e))
        while len(extrema) > free + 1:  # drop the smallest end
            extrema.pop(0 if abs(extrema[0][1]) < abs(extrema[-1][1]) else -1)
        if len(extrema) < free + 1:
            break
        reference = [z for z, _ in extrema]
        sizes = [abs(e) for _, e in extrema]
        if max(sizes) / min(sizes) - 1 < mp.mpf(10) ** -6:
            break
    return coefficients


# Per precision: the significand's bits, the C type and literal suffix, and the
# number of sine and cosine coefficients.
PRECISIONS = {"float": (24, "float", "f", 4, 3), "double": (53, "double", "", 6, 6)}


def to_float(x, bits=24):
    """x rounded to the nearest value of a bits-bit significand (24: a float, 53: a double)."""
    m, e = mp.frexp(x)  # x = m 2^e, 0.5 <= |m| < 1
    return mp.ldexp(mp.nint(mp.ldexp(m, bits)), e - bits)


def c_literal(x, bits=24, suffix="f"):
    """Hexadecimal C literal of a value with a bits-bit significand."""
    m, e = mp.frexp(abs(x))
    significand = int(mp.ldexp(m, bits))  # leading bit set
    digits = (bits - 1 + 3) // 4  # hexadecimal digits after the point
    fraction = (significand - (1 << (bits - 1))) << (4 * digits - (bits - 1))
    return "%s0x1.%0*xp%d%s" % ("-" if x < 0 else "", digits, fraction, e - 1, suffix)


def report(name, terms, n, grid, precision):
    bits, ctype, suffix = precision[:3]
    # Rounding one coefficient to the precision is compensated by refitting the
    # ones after it, from the lowest order up.
    rounded = []
    while len(rounded) < n:
        rounded.append(to_float(remez(terms, n, grid, rounded)[len(rounded)], bits))
    dense = [Z_MAX * i / (4 * grid) for i in range(1, 4 * grid + 1)]
    worst = max(abs(error(terms, rounded, z)) for z in dense)
    print("// %s: max relative error 2^%.2f with these %s coefficients" % (name, float(mp.log(worst, 2)), ctype))
    for j, c in enumerate(rounded):
        print("constexpr %s k%s%d = %s;" % (ctype, name, j + 1, c_literal(c, bits, suffix)))


def reduction(precision):
    """pi/2 in three values of the precision for the Cody-Waite reduction x - k pi/2, |k| <= 7."""
    bits, ctype, suffix = precision[:3]
    hi = to_float(mp.pi / 2, bits)
    # Three bits fewer, so that k times it is exact for |k| <= 7 (|x| <= 2 pi needs |k| <= 4).
    mid = to_float(mp.pi / 2 - hi, bits - 3)
    lo = to_float(mp.pi / 2 - hi - mid, bits)
    print("// pi/2 = kPiOver2Hi + kPiOver2Mid + kPiOver2Lo + 2^%.1f" % float(mp.log(abs(mp.pi / 2 - hi - mid - lo), 2)))
    for name, value in (("TwoOverPi", to_float(2 / mp.pi, bits)), ("PiOver2Hi", hi), ("PiOver2Mid", mid),
                        ("PiOver2Lo", lo)):
        print("constexpr %s k%s = %s;" % (ctype, name, c_literal(value, bits, suffix)))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--grid", type=int, default=400, help="points of the dense grid (default 400)")
    parser.add_argument("--precision", choices=sorted(PRECISIONS), default="float",
                        help="the precision of the constants (default float)")
    args = parser.parse_args(argv)
    if args.grid < 20:
        parser.error("--grid must be at least 20")
    precision = PRECISIONS[args.precision]
    reduction(precision)
    report("Sin", sin_terms, precision[3], args.grid, precision)
    report("Cos", cos_terms, precision[4], args.grid, precision)


if __name__ == "__main__":
    main(sys.argv[1:])
