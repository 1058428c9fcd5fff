#!/usr/bin/python3
"""Turns photographs of a chessboard into a multi-view problem file for
calibench --problem.

usage: chessboard_problem.py --board COLSxROWS --square SIZE [-o FILE] IMAGE...

In every image OpenCV finds the board's COLS x ROWS inner corners
(findChessboardCorners) and refines them to sub-pixel positions (cornerSubPix).
The body is the board's inner corners in the plane z = 0, SIZE apart, row by
row as the detector orders them, centred on the board so that the program's
depth check passes; each image with a board is one view, named by the image's
path. Positions are OpenCV's pixel coordinates (the first pixel's centre at
0, 0); the file's centre is the image's, and the search bounds follow from the
observations (see multiview.py), with angles wide enough for any orientation.
The file goes to FILE, or to standard output. Each image without a board is
named on standard error; without any board, nothing is written and the status
is 2. An image that cannot be read ends the script with one line and status 1.
"""
import argparse
import json
import math
import os
import sys

import cv2
import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from failure import run  # noqa: E402
import multiview  # noqa: E402

NAME = "chessboard_problem.py"
# The refinement's window: its half size a third of the least distance between
# neighbouring corners, so that it never reaches the next corner, and at most
# the 11 px of OpenCV's tutorials; and its stopping rule.
WINDOW_SHARE, WINDOW_MAX = 1 / 3, 11
CRITERIA = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 100, 1e-4)
DECIMALS = 4


def fail(message):
    """Ends the script on input it cannot turn into a problem: one line, status 2."""
    print(f"{NAME}: {message}", file=sys.stderr)
    sys.exit(2)


def read_gray(path):
    """The image as 8-bit grey levels; a file that is not an image ends the script."""
    with open(path, "rb") as f:
        data = numpy.frombuffer(f.read(), numpy.uint8)
    image = cv2.imdecode(data, cv2.IMREAD_GRAYSCALE) if data.size else None
    if image is None:
        sys.exit(f"{NAME}: {path}: not an image OpenCV can read")
    return image


def corners(gray, cols, rows):
    """The inner corners refined to sub-pixel positions, row by row, or None."""
    found, points = cv2.findChessboardCorners(gray, (cols, rows),
                                              flags=cv2.CALIB_CB_ADAPTIVE_THRESH | cv2.CALIB_CB_NORMALIZE_IMAGE)
    if not found:
        return None
    grid = points.reshape(rows, cols, 2)
    spacing = min(numpy.linalg.norm(numpy.diff(grid, axis=0), axis=2).min(),
                  numpy.linalg.norm(numpy.diff(grid, axis=1), axis=2).min())
    half = int(max(2, min(WINDOW_MAX, spacing * WINDOW_SHARE)))
    cv2.cornerSubPix(gray, points, (half, half), (-1, -1), CRITERIA)
    return [(round(float(c), DECIMALS), round(float(r), DECIMALS)) for c, r in points.reshape(-1, 2)]


def main():
    parser = argparse.ArgumentParser(description="Writes a multi-view problem file from photographs of a chessboard.")
    parser.add_argument("images", nargs="+", metavar="IMAGE", help="the photographs, one view each")
    parser.add_argument("--board", type=multiview.shape(3), required=True, metavar="COLSxROWS",
                        help="the board's inner corners per row and per column, at least 3 each (9x6 for 10 x 7 squares)")
    parser.add_argument("--square", type=float, required=True, metavar="SIZE",
                        help="the side of a square, in the body units the camera's pose is to be given in")
    parser.add_argument("-o", "--output", metavar="FILE", help="the problem file to write (default: standard output)")
    args = parser.parse_args()
    if not (args.square > 0 and math.isfinite(args.square)):
        parser.error("--square must be a positive number")
    # Writing the problem file over a photograph would lose the photograph.
    if args.output and os.path.exists(args.output):
        for path in args.images:
            if os.path.exists(path) and os.path.samefile(path, args.output):
                parser.error(f"--output {args.output} is one of the photographs, which writing would overwrite")
    cols, rows = args.board

    size, views, names, missing = None, [], [], []
    for path in args.images:
        gray = read_gray(path)
        if size is None:
            size = gray.shape
        elif gray.shape != size:
            fail(f"{path}: {gray.shape[1]} x {gray.shape[0]} pixels, but {args.images[0]} has {size[1]} x {size[0]}: "
                 "one camera takes one image size")
        found = corners(gray, cols, rows)
        if found is None:
            missing.append(path)
        else:
            views.append(found)
            names.append(path)
    if not views:
        fail(f"no {cols} x {rows} board found in any of the {len(args.images)} images")
    for path in missing:
        print(f"{NAME}: {path}: no {cols} x {rows} board found; left out", file=sys.stderr)

    problem = multiview.problem(multiview.board(cols, rows, args.square), views, size[1], size[0], names)
    text = json.dumps(problem, indent=1) + "\n"
    if args.output:
        with open(args.output, "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    run(main)
