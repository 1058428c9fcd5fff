#!/usr/bin/python3
"""Writes a synthetic calibration target: a problem file for calibench --problem
and, beside it, the known camera that produced its observations.

usage: make_target.py [--points N] [--faces 1|2|3] [--grid COLSxROWS] [--square SIZE]
                      [--origin center|corner] [--fx FX] [--fy FY] [--center CX,CY]
                      [--pose ALFA,BETA,GAMA,TX,TY,TZ] [--distortion K1[,K2,P1,P2,K3]]
                      [--image WxH] [--views N] [--noise PX] [--seed S] [--decimals D] OUT.json

The body is a checkerboard-like grid of N points spread over one, two or three
faces of an 8 x 8 x 8 cube centred on the origin (the faces z = -4, x = -4 and
y = -4), every point inside its face; one face is a plane grid seen obliquely.
With --grid it is a planar board instead: the COLS x ROWS inner corners of a
chessboard with squares of SIZE, in the plane z = 0, row by row. --origin corner
moves the body's origin to its corner of least x, y and z (a board's first
corner), as checkerboards are often given; by default the body is centred.

Each point is projected through the known camera (--fx, --fy, the principal
point --center, the pose of the program's parameters, and OpenCV's lens
distortion k1, k2, p1, p2, k3), given Gaussian pixel noise of standard
deviation PX (seeded with S, so the same arguments give the same file), and
rounded to whole pixels, which is what the program's optimizers see; with D
decimals the positions keep D digits after the point (the program rounds them,
and polishes on them as written). Every point must fall inside the image.

With --views N the file is a multi-view problem: N views of the body from
poses drawn with the seed, each looking at the body from in front so that it
spans about two fifths to four fifths of the image's width or height, with the
image's size, its centre as the principal point to start from, and bounds from
the observations (see multiview.py). Without it the file is a single view with
the centre and pose given.

The known camera goes beside OUT, its extension replaced by .camera.json
(t.json: t.camera.json), with the RMS distance between the written and the
exact positions: the error the known camera itself scores, the noise and the
rounding together. A fit that finds the camera scores about as much; the best
fit, which may follow the noise, no more. For several views it gives every
view's pose.
"""
import argparse
import json
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from camera import DISTORTION, PARAMETERS, project, to_camera  # noqa: E402
from failure import run  # noqa: E402
import multiview  # noqa: E402

# Within the program's built-in bounds, looking at the cube from 24 units
# away so that every point lands inside a 640 x 480 image, near enough for
# perspective to tell the focal lengths from the distance.
KNOWN = {"fx": 800.0, "fy": 780.0, "alfa": 0.35, "beta": -0.45, "gama": 0.12,
         "tx": 0.4, "ty": -0.6, "tz": 24.0}
CENTER = (320, 240)
HALF_EDGE = 4.0
# The drawn views: tilts and turns in the range of a hand-held calibration,
# the body's largest radius over this share of half the image's shorter side, every
# point this share of the image's size away from its edges (room for noise),
# and tries before a pose that keeps every point inside the image is given up.
TILT, TURN = 0.6, 0.5
FILL = (0.6, 0.9)
MARGIN = 0.02
TRIES = 1000
# The most points a problem file may hold (kMaxProblemPoints in app/common/Limits.h).
MAX_POINTS = 65536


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


def numbers(count_min, count_max):
    """An argparse type: comma-separated numbers, between count_min and count_max of them."""
    def parse(text):
        try:
            values = [float(v) for v in text.split(",")]
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not a list of numbers")
        if not count_min <= len(values) <= count_max or not all(math.isfinite(v) for v in values):
            raise argparse.ArgumentTypeError(f"{text!r} needs {count_min}" +
                                             (f" to {count_max}" if count_max > count_min else "") + " finite numbers")
        return values
    return parse


def draw_pose(rng, points, camera, center, distortion, width, height):
    """A pose that shows every point inside the image, the body filling a share of it."""
    centroid = [sum(p[a] for p in points) / len(points) for a in range(3)]
    radius = max(math.dist(p, centroid) for p in points)
    for _ in range(TRIES):
        fill = rng.uniform(*FILL)
        pose = {"alfa": rng.uniform(-TILT, TILT), "beta": rng.uniform(-TILT, TILT), "gama": rng.uniform(-TURN, TURN)}
        depth = camera["fx"] * radius / (fill * min(width, height) / 2)
        # Where the centroid is seen, in normalised coordinates, within the room left around the body.
        room = (1 - fill) / 2
        seen = (rng.uniform(-room, room) * width / camera["fx"], rng.uniform(-room, room) * height / camera["fy"])
        # t = (where the centroid goes) - R centroid: rotate the centroid with t = 0 first.
        moved = to_camera({**pose, "tx": 0.0, "ty": 0.0, "tz": 0.0}, *centroid)
        pose.update(tx=seen[0] * depth - moved[0], ty=seen[1] * depth - moved[1], tz=depth - moved[2])
        full = {**camera, **pose}
        if all(to_camera(full, *p)[2] > 0 and inside(project(full, center, *p, distortion), width, height, MARGIN)
               for p in points):
            return pose
    sys.exit("make_target.py: no pose keeps the whole body inside the image; use less distortion or a larger image")


def inside(position, width, height, margin=0.0):
    """Whether the position lies in the image, at least margin (a share of its size) from the edges."""
    return (margin * width < position[0] < (1 - margin) * width and
            margin * height < position[1] < (1 - margin) * height)


def warn_outside(bounds, intrinsics, poses):
    """One line on standard error for each known value that the file's bounds leave out."""
    for where, known in [("", intrinsics)] + [(f"view {k}'s ", pose) for k, pose in enumerate(poses)]:
        for name, value in known.items():
            lower, upper = bounds[name]
            if lower <= value <= upper:
                continue
            hint = ("; the depth check needs tz above the body's reach from its origin: centre the body"
                    if name == "tz" and value < lower else "")
            print(f"make_target.py: warning: {where}{name} {value:.6g} lies outside the file's bounds "
                  f"[{lower:.6g}, {upper:.6g}]{hint}", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description="Writes a synthetic calibration target.")
    parser.add_argument("out", help="the problem file to write; the known camera goes beside it (t.json: t.camera.json)")
    parser.add_argument("--points", type=int, help="number of points on the cube (at least 6; default 48)")
    parser.add_argument("--faces", type=int, choices=(1, 2, 3), help="faces of the cube that carry points (default 3)")
    parser.add_argument("--grid", type=multiview.shape(), metavar="COLSxROWS", help="a planar board of COLS x ROWS inner corners instead")
    parser.add_argument("--square", type=float, metavar="SIZE", help="the board's square size in body units (default 1)")
    parser.add_argument("--origin", choices=("center", "corner"), default="center",
                        help="the body's origin: its centre (default) or its corner of least x, y, z")
    parser.add_argument("--fx", type=float, default=KNOWN["fx"], help=f"focal length, columns (default {KNOWN['fx']:g})")
    parser.add_argument("--fy", type=float, default=KNOWN["fy"], help=f"focal length, rows (default {KNOWN['fy']:g})")
    parser.add_argument("--center", type=numbers(2, 2), metavar="CX,CY",
                        help=f"the principal point in pixels (default {CENTER[0]},{CENTER[1]})")
    parser.add_argument("--pose", type=numbers(6, 6), metavar="ALFA,BETA,GAMA,TX,TY,TZ",
                        help="the single view's pose (default " + ",".join(f"{KNOWN[n]:g}" for n in PARAMETERS[2:]) + ")")
    parser.add_argument("--distortion", type=numbers(1, 5), metavar="K1[,K2,P1,P2,K3]",
                        help="OpenCV's lens distortion coefficients; those left out are 0 (default none); "
                             "write --distortion=-0.2 for a leading minus")
    parser.add_argument("--image", type=multiview.shape(), metavar="WxH", help="the image's size in pixels (default 640x480)")
    parser.add_argument("--views", type=int, metavar="N", help="write N views from poses drawn with the seed (a multi-view problem)")
    parser.add_argument("--noise", type=float, default=0.0, help="standard deviation of the pixel noise")
    parser.add_argument("--seed", type=int, default=1, help="seed of the noise and of the views' poses")
    parser.add_argument("--decimals", type=int, default=0, choices=range(0, 7), metavar="0..6",
                        help="digits after the point of the positions written (default 0: whole pixels)")
    args = parser.parse_args()
    if args.grid and (args.points is not None or args.faces is not None):
        parser.error("--grid is a board of its own: it takes no --points or --faces")
    args.points = 48 if args.points is None else args.points
    if args.points < 6:
        parser.error("--points must be at least 6")
    if (args.grid[0] * args.grid[1] if args.grid else args.points) > MAX_POINTS:
        parser.error(f"a body of at most {MAX_POINTS} points, the most the program takes")
    if not (args.noise >= 0 and math.isfinite(args.noise)):
        parser.error("--noise must be a finite number of at least 0")
    if args.square is not None and not args.grid:
        parser.error("--square is the side of a --grid board's squares")
    args.square = 1.0 if args.square is None else args.square
    if not (args.square > 0 and math.isfinite(args.square)):
        parser.error("--square must be a positive number")
    if not (args.fx > 0 and args.fy > 0 and math.isfinite(args.fx) and math.isfinite(args.fy)):
        parser.error("--fx and --fy must be positive numbers")
    if args.views is not None and args.views < 1:
        parser.error("--views must be at least 1")
    if args.views is not None and args.pose:
        parser.error("--pose sets the single view's pose; --views draws the poses")

    points = multiview.board(*args.grid, args.square) if args.grid else body(args.points, args.faces or 3)
    if args.origin == "corner":
        least = [min(p[a] for p in points) for a in range(3)]
        points = [tuple(p[a] - least[a] for a in range(3)) for p in points]
    width, height = args.image or (2 * CENTER[0], 2 * CENTER[1])
    center = tuple(multiview.number(v) for v in args.center) if args.center else CENTER
    distortion = None
    if args.distortion:
        distortion = dict(zip(DISTORTION, args.distortion + [0.0] * (5 - len(args.distortion))))
    intrinsics = {"fx": args.fx, "fy": args.fy}
    rng = random.Random(args.seed)
    if args.views is None:
        poses = [dict(zip(PARAMETERS[2:], args.pose)) if args.pose else {n: KNOWN[n] for n in PARAMETERS[2:]}]
    else:
        poses = [draw_pose(rng, points, intrinsics, center, distortion, width, height) for _ in range(args.views)]

    views, squares = [], 0.0
    for pose in poses:
        camera = {**intrinsics, **pose}
        view = []
        for point in points:
            if to_camera(camera, *point)[2] <= 0:
                sys.exit("make_target.py: a point lies behind the camera; move the camera away (--pose)")
            column, row = project(camera, center, *point, distortion)
            seen = tuple(round(v + rng.gauss(0, args.noise) if args.noise else v, args.decimals or None)
                         for v in (column, row))
            if not inside(seen, width, height):
                sys.exit(f"make_target.py: a point falls outside the {width} x {height} image; "
                         "use less noise or another pose")
            squares += (seen[0] - column) ** 2 + (seen[1] - row) ** 2
            view.append(seen)
        views.append(view)

    if args.views is None:
        document = {"center": {"column": center[0], "row": center[1]},
                    "points": [{"x": x, "y": y, "z": z, "column": c, "row": r}
                               for (x, y, z), (c, r) in zip(points, views[0])]}
    else:
        document = multiview.problem(points, views, width, height)
        warn_outside(document["bounds"], intrinsics, poses)
    camera = dict(intrinsics) if args.views else {**intrinsics, **poses[0]}
    camera["center"] = {"column": center[0], "row": center[1]}
    if distortion or args.views:
        camera["distortion"] = distortion or dict.fromkeys(DISTORTION, 0.0)
    if args.image or args.views:
        camera["image"] = {"width": width, "height": height}
    if args.views:
        camera["views"] = poses
    camera["noise"] = args.noise
    camera["seed"] = args.seed
    camera["rms_error"] = math.sqrt(squares / sum(len(v) for v in views))
    with open(args.out, "w") as f:
        json.dump(document, f, indent=1)
        f.write("\n")
    with open(os.path.splitext(args.out)[0] + ".camera.json", "w") as f:
        json.dump(camera, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    run(main)
