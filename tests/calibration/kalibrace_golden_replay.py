#!/usr/bin/python3
"""Replays the host calibration optimizer from its formulas and prints the
expected rows of kalibrace_golden_test.cpp as C++ hexadecimal literals.

usage: /usr/bin/python3 kalibrace_golden_replay.py [--check kalibrace_golden_test.cpp]
  --check: print nothing and fail unless the test holds every row of the replay

Written apart from the C++ code on purpose: plain double arithmetic in the
written order and the C library's sin, cos and sqrt (Python's math module
calls them), so a fault in the optimizer's own helpers cannot reach these
values. Run it again only when the golden case itself changes.
"""
import math
import struct
import sys

SEED = 2026
NP = 6
F = struct.unpack("f", struct.pack("f", 0.5))[0]
CR = struct.unpack("f", struct.pack("f", 0.99))[0]  # 0.99f widened
BOUNDS = [(100, 5000), (100, 5000), (-1.6, 1.6), (-1.6, 1.6), (-1.6, 1.6),
          (-50, 50), (-50, 50), (10, 500)]
CENTER = (400.0, 300.0)
OBSERVED = [(334, 358), (455, 398), (351, 297), (474, 335),
            (375, 344), (480, 378), (390, 292), (496, 324)]


class Lcg:
    """The C standard's example rand: 15-bit results from a 32-bit state."""

    def __init__(self, seed):
        self.state = seed

    def draw(self):
        self.state = (self.state * 1103515245 + 12345) & 0xFFFFFFFF
        return (self.state >> 16) & 0x7FFF


def box(a, b, c):
    """Corners in the order of the sign flips."""
    x, y, z = -a / 2, b / 2, -c / 2
    points = []
    for _ in range(8):
        points.append((x, y, z))
        x = -x
        if x < 0:
            y = -y
        if x < 0 and y > 0:
            z = -z
    return points


POINTS = box(6.0, 3.0, 8.0)


def objective(v):
    fx, fy, alfa, beta, gama, tx, ty, tz = v[:8]
    sa, ca = math.sin(alfa), math.cos(alfa)
    sb, cb = math.sin(beta), math.cos(beta)
    sg, cg = math.sin(gama), math.cos(gama)
    total = 0.0
    for (x, y, z), (zx, zy) in zip(POINTS, OBSERVED):
        xc = cg * cb * x + cg * sa * sb * y + cg * ca * sb * z - sg * ca * y + sa * sg * z + tx
        yc = sg * cb * x + sg * sa * sb * y + sg * ca * sb * z + ca * cg * y - sa * cg * z + ty
        zc = -sb * x + sa * cb * y + ca * cb * z + tz
        u = (xc * fx) / zc + CENTER[0]
        w = (yc * fy) / zc + CENTER[1]
        du, dv = zx - u, zy - w
        total = (du * du + dv * dv) + total
    return math.sqrt(total)


def bound_draw(rng, j):
    lower, upper = BOUNDS[j]
    return (rng.draw() * (upper - lower)) / 32767.0 + lower


def truncating_div(n, d):
    q = abs(n) // d
    return q if n >= 0 else -q


def generation(rng, rows, tally):
    for i in range(NP):
        while True:
            partners = []
            for _ in range(3):
                v = truncating_div((NP - 1) * rng.draw() - 1, 32767)
                partners.append(v + 1 if v >= i else v)
            a, b, c = partners
            if a != b and a != c and b != c:
                break
        trial = []
        for j in range(8):
            if rng.draw() / 32767.0 < CR:
                t = (rows[a][j] - rows[b][j]) * F + rows[c][j]
                if t < BOUNDS[j][0] or t > BOUNDS[j][1]:
                    t = bound_draw(rng, j)
                    tally["repairs"] += 1
            else:
                t = rows[i][j]
                tally["kept components"] += 1
            trial.append(t)
        trial.append(objective(trial))
        if rows[i][8] > trial[8]:
            rows[i] = trial
            tally["replacements"] += 1


def literal(rows):
    return "\n".join("    {" + ", ".join(v.hex() for v in row) + "}," for row in rows)


def main():
    rng = Lcg(SEED)
    rows = []
    for _ in range(NP):
        row = [bound_draw(rng, j) for j in range(8)]
        rows.append(row + [objective(row)])
    tally = {"repairs": 0, "kept components": 0, "replacements": 0}
    generation(rng, rows, tally)
    after_one = literal(rows)
    for _ in range(9):
        generation(rng, rows, tally)
    after_ten = literal(rows)
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2]) as f:
            test = f.read()
        missing = [row for row in (after_one + "\n" + after_ten).splitlines() if row not in test]
        sys.exit(f"{len(missing)} rows of the replay are not in {sys.argv[2]}" if missing else 0)
    print("// after 1 generation")
    print(after_one)
    print("// after 10 generations")
    print(after_ten)
    print("// over the 10 generations:", ", ".join(f"{n} {k}" for k, n in tally.items()))


if __name__ == "__main__":
    main()
