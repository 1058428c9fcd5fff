#!/usr/bin/python3
"""Writes a synthetic calibration target: a problem file for calibench --problem
and, beside it, the known camera that produced its observations.

usage: make_target.py [--points N] [--faces 1|2|3] [--noise PX] [--seed S] [--decimals D] OUT.json

The body is a checkerboard-like grid of N points spread over one, two or three
faces of an 8 x 8 x 8 cube centred on the origin (the faces z = -4, x = -4 and
y = -4), every point inside its face; one face is a plane grid seen obliquely.
Each point is projected through the known camera, given Gaussian pixel noise of
standard deviation PX (seeded with S, so the same arguments give the same
file), and rounded to whole pixels, which is what the program's optimizers
see; with D decimals the positions keep D digits after the point (the program
rounds them, and polishes on them as written). The known camera goes beside
OUT, its extension replaced by .camera.json (t.json: t.camera.json), with
the RMS distance between the written and the exact positions: the error the
known camera itself scores, the noise and the rounding together. A fit that
finds the camera scores about as much; the best fit, which may follow the
noise, no more.
"""
import argparse
import json
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from camera import PARAMETERS, project  # noqa: E402
from failure import run  # noqa: E402

# Within the program's built-in bounds, looking at the cube from 24 units
# away so that every point lands inside a 640 x 480 image, near enough for
# perspective to tell the focal lengths from the distance.
KNOWN = {"fx": 800.0, "fy": 780.0, "alfa": 0.35, "beta": -0.45, "gama": 0.12,
         "tx": 0.4, "ty": -0.6, "tz": 24.0}
CENTER = (320, 240)
HALF_EDGE = 4.0


def face_points(face, count):
    """count points of a square grid inside the face, row by row."""
    side = math.ceil(math.sqrt(count))
    step = 2 * HALF_EDGE / (side + 1)
    points = []
    for k in range(count):
        u = -HALF_EDGE + step * (k % side + 1)
        v = -HALF_EDGE + step * (k // side + 1)
        points.append({"z": (u, v, -HALF_EDGE), "x": (-HALF_EDGE, u, v), "y": (u, -HALF_EDGE, v)}[face])
    return points


def body(count, faces):
    names = "zxy"[:faces]
    points = []
    for i, face in enumerate(names):
        points += face_points(face, count // faces + (1 if i < count % faces else 0))
    return points


def main():
    parser = argparse.ArgumentParser(description="Writes a synthetic calibration target.")
    parser.add_argument("out", help="the problem file to write; the known camera goes beside it (t.json: t.camera.json)")
    parser.add_argument("--points", type=int, default=48, help="number of points (at least 6)")
    parser.add_argument("--faces", type=int, default=3, choices=(1, 2, 3), help="faces of the cube that carry points")
    parser.add_argument("--noise", type=float, default=0.0, help="standard deviation of the pixel noise")
    parser.add_argument("--seed", type=int, default=1, help="seed of the noise")
    parser.add_argument("--decimals", type=int, default=0, choices=range(0, 7), metavar="0..6",
                        help="digits after the point of the positions written (default 0: whole pixels)")
    args = parser.parse_args()
    if args.points < 6:
        parser.error("--points must be at least 6")
    if not args.noise >= 0:
        parser.error("--noise must be at least 0")

    noise = random.Random(args.seed)
    points, squares = [], 0.0
    for x, y, z in body(args.points, args.faces):
        column, row = project(KNOWN, CENTER, x, y, z)
        seen = tuple(round(v + noise.gauss(0, args.noise) if args.noise else v, args.decimals or None)
                     for v in (column, row))
        if min(seen) <= 0:
            sys.exit("make_target.py: a point falls outside the image; use less noise")
        squares += (seen[0] - column) ** 2 + (seen[1] - row) ** 2
        points.append({"x": x, "y": y, "z": z, "column": seen[0], "row": seen[1]})

    with open(args.out, "w") as f:
        json.dump({"center": {"column": CENTER[0], "row": CENTER[1]}, "points": points}, f, indent=1)
        f.write("\n")
    camera = {name: KNOWN[name] for name in PARAMETERS}
    camera["center"] = {"column": CENTER[0], "row": CENTER[1]}
    camera["noise"] = args.noise
    camera["seed"] = args.seed
    camera["rms_error"] = math.sqrt(squares / len(points))
    with open(os.path.splitext(args.out)[0] + ".camera.json", "w") as f:
        json.dump(camera, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    run(main)
