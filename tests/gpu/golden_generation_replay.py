#!/usr/bin/python3
"""Replays the GPU optimizer's generations from their formulas and prints the
rows of golden_generation_test.cpp as C++ hexadecimal literals.

usage: /usr/bin/python3 golden_generation_replay.py [--check golden_generation_test.cpp]
  --check: print nothing and fail unless the test holds exactly the replay's values, in order

Written apart from the C++ code on purpose: XORWOW seeded as the device library
defines it (subsequence t for individual t, a subsequence being 2^67 draws),
donor indices in exact integers, every quotient and the root rounded to single
precision, libm's sinf, cosf and sqrtf on single-precision arguments (through
ctypes), everything else in double in the order written. Run it again only
when the golden case itself changes.
"""
import ctypes
import re
import struct
import sys

SEED = 1
NP = 8
D = 8
MASK = 0xFFFFFFFF
TWO31 = 2147483648
BOX = [(-3, 1.5, -4), (3, 1.5, -4), (-3, -1.5, -4), (3, -1.5, -4),
       (-3, 1.5, 4), (3, 1.5, 4), (-3, -1.5, 4), (3, -1.5, 4)]
OBSERVED = [(334, 358), (455, 398), (351, 297), (474, 335), (375, 344), (480, 378), (390, 292), (496, 324)]
LOWER = [100, 100, -1.6, -1.6, -1.6, -50, -50, 10]
UPPER = [5000, 5000, 1.6, 1.6, 1.6, 50, 50, 500]
CENTER = (400, 300)  # integers on the device

libm = ctypes.CDLL("libm.so.6")
for name in ("sinf", "cosf", "sqrtf"):
    getattr(libm, name).restype = ctypes.c_float
    getattr(libm, name).argtypes = [ctypes.c_float]


def single(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def div_single(a, b):
    # The double quotient of two floats rounds to the correctly rounded float quotient.
    return single(single(a) / single(b))


def step(v):
    t = v[0] ^ (v[0] >> 2)
    return [v[1], v[2], v[3], v[4], ((v[4] ^ (v[4] << 4)) ^ (t ^ (t << 1))) & MASK]


def pack(v):
    return sum(w << (32 * i) for i, w in enumerate(v))


def unpack(x):
    return [(x >> (32 * i)) & MASK for i in range(5)]


def apply(columns, x):
    r, j = 0, 0
    while x:
        if x & 1:
            r ^= columns[j]
        x >>= 1
        j += 1
    return r


def subsequence_jump():
    """The xorshift transition raised to 2^67, by columns over the 160 state bits."""
    m = [pack(step(unpack(1 << j))) for j in range(160)]
    for _ in range(67):
        m = [apply(m, c) for c in m]
    return m


class Xorwow:
    def __init__(self, seed, subsequence, jump):
        s0 = (seed & MASK) ^ 0xaad26b49
        s1 = (seed >> 32) ^ 0xf7dcefdd
        t0 = (1099087573 * s0) & MASK
        t1 = (2591861531 * s1) & MASK
        self.d = (6615241 + t1 + t0) & MASK
        x = pack([(123456789 + t0) & MASK, 362436069 ^ t0, (521288629 + t1) & MASK, 88675123 ^ t1,
                  (5783321 + t0) & MASK])
        for _ in range(subsequence):
            x = apply(jump, x)
        self.v = unpack(x)

    def draw(self):
        self.v = step(self.v)
        self.d = (self.d + 362437) & MASK
        return (self.v[4] + self.d) & MASK


def magnitude(r):
    r &= MASK
    return abs(r - (1 << 32) if r & 0x80000000 else r)


def objective(v):
    sa, ca = float(libm.sinf(single(v[2]))), float(libm.cosf(single(v[2])))
    sb, cb = float(libm.sinf(single(v[3]))), float(libm.cosf(single(v[3])))
    sg, cg = float(libm.sinf(single(v[4]))), float(libm.cosf(single(v[4])))
    error = 0.0
    for (px, py, pz), (zx, zy) in zip(BOX, OBSERVED):
        xc = px * cb * cg + py * (sb * sa * cg - ca * sg) + pz * (sb * ca * cg + sa * sg)
        yc = px * cb * sg + py * (sb * sa * sg + ca * cg) + pz * (sb * ca * sg - sa * cg)
        zc = -px * sb + py * sa * cb + pz * ca * cb
        x = CENTER[0] + div_single(v[0] * (v[5] + xc), v[7] + zc)
        y = CENTER[1] + div_single(v[1] * (v[6] + yc), v[7] + zc)
        error += (zx - x) * (zx - x) + (zy - y) * (zy - y)
    return float(libm.sqrtf(single(error)))


def generation(rows, generators, F, CR):
    """Every individual from the old rows only; returns the new rows."""
    result = []
    for t, g in enumerate(generators):
        while True:
            donors = []
            for _ in range(3):
                n = magnitude(g.draw() - 1) * (NP - 1) - 1
                x = -(-n // TWO31) if n < 0 else n // TWO31  # toward zero
                donors.append(x + 1 if x >= t else x)
            if len(set(donors)) == 3:
                break
        trial = []
        for k in range(D):
            u = div_single(float(magnitude(g.draw() - 1)), float(TWO31))
            if CR > u:
                value = rows[donors[2]][k] + F * (rows[donors[0]][k] - rows[donors[1]][k])
                if value < LOWER[k] or value > UPPER[k]:
                    value = LOWER[k] + div_single(float(magnitude(g.draw())) * (UPPER[k] - LOWER[k]), float(TWO31))
            else:
                value = rows[t][k]
            trial.append(value)
        error = objective(trial)
        result.append(trial + [error] if rows[t][D] > error else list(rows[t]))
    return result


def starting_rows():
    rows = []
    for i in range(NP):
        v = [900.0 + 37.0 * i, 1100.0 - 23.0 * i, 0.1 + 0.2 * (i - 4), 0.2 - 0.05 * i, 1.5 - 0.1 * i * i,
             1.0 + 6.0 * (i - 3), 2.0 - 3.0 * i, 12.0 + 9.0 * i * i]
        rows.append(v + [objective(v)])
    return rows


def literal(name, rows):
    lines = [f"const Row {name}[kNP] = {{"]
    for row in rows:
        values = [v.hex() for v in row]
        lines.append("    {" + ", ".join(values[:5]) + ",")
        lines.append("     " + ", ".join(values[5:]) + "},")
    return "\n".join(lines + ["};"])


def main():
    jump = subsequence_jump()
    generators = [Xorwow(SEED, t, jump) for t in range(NP)]
    F, CR = single(0.5), single(0.9)
    rows = starting_rows()
    tables = [("kInitial", rows)]
    for g in range(1, 11):
        rows = generation(rows, generators, F, CR)
        if g in (1, 10):
            tables.append((f"kAfter{g}", rows))
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2]) as f:
            test = f.read()
        literals = re.findall(r"-?0x[0-9a-f.]+p[+-]\d+", test[test.index("kInitial"):])
        expected = [v for _, table in tables for row in table for v in row]
        values = [float.fromhex(x) for x in literals[:len(expected)]]
        sys.exit(0 if values == expected and len(literals) == len(expected)
                 else f"{sys.argv[2]} does not hold the replay's {len(expected)} values")
    print("\n\n".join(literal(name, table) for name, table in tables))


if __name__ == "__main__":
    main()
