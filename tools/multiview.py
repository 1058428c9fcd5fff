"""The multi-view problem file, as make_target.py and chessboard_problem.py
write it: one body, several views of it with their observed positions, the
image's size, its centre as the principal point to start from, and search
bounds for every view's run that follow from the observations alone.

The bounds: fx and fy from a quarter to five times the image's longer side
(fields of view from about 127 degrees down to 11). Every angle over [-3.2, 3.2],
more than a whole turn, so that any orientation is inside, whichever corner a
detector starts from. The depth Zc of the body's centroid follows from how large
the body looks: Zc / fx is about its spread in body units over its spread in
pixels, times a factor between 0.4 (a view seen obliquely) and 2 (perspective,
distortion) taken over all views; tz, the origin's depth, lies within the
centroid's distance of that. tx and ty: the centroid lies within the image, so
at most half the image's width (height) times Zc / fx from the optical axis.
With every angle allowed, a point's depth can reach tz - |P|, so tz's lower
bound is raised above the largest |P| of the points: the program's
depth check then passes. That is why the tools centre the body: a body whose
origin lies at a corner needs a tz above its largest extent.
"""
import argparse
import math

ANGLE = (-3.2, 3.2)
FOCAL = (0.25, 5.0)  # times the image's longer side
SPREAD = (0.4, 2.0)  # Zc / fx over (body spread / pixel spread)
DEPTH_MARGIN = 1.01  # tz's lower bound over the largest |P|


def shape(least=2):
    """An argparse type: COLSxROWS (a board's corners, an image's size), whole numbers of at least least."""
    def parse(text):
        parts = text.lower().split("x")
        if len(parts) != 2 or not all(p.isdigit() and int(p) >= least for p in parts):
            raise argparse.ArgumentTypeError(f"{text!r} is not COLSxROWS with two whole numbers of at least {least}")
        return int(parts[0]), int(parts[1])
    return parse


def board(cols, rows, square):
    """The inner corners of a chessboard in the plane z = 0, centred, row by row (as OpenCV orders them)."""
    return [((k % cols - (cols - 1) / 2) * square, (k // cols - (rows - 1) / 2) * square, 0.0)
            for k in range(cols * rows)]


def spread(values):
    """RMS distance of the tuples from their mean."""
    mean = [sum(v[i] for v in values) / len(values) for i in range(len(values[0]))]
    return math.sqrt(sum(sum((v[i] - mean[i]) ** 2 for i in range(len(mean))) for v in values) / len(values))


def bounds(points, views, width, height):
    """The bounds by parameter name; points are (x, y, z), views lists of (column, row), one per point
    (both tools write views that see every point)."""
    centroid = [sum(p[a] for p in points) / len(points) for a in range(3)]
    offset = math.hypot(*centroid)
    reach = max(math.hypot(*p) for p in points)
    ratios = [spread(points) / spread(view) for view in views]
    side = max(width, height)
    fx = (FOCAL[0] * side, FOCAL[1] * side)
    near = max(fx[0] * min(ratios) * SPREAD[0] - offset, DEPTH_MARGIN * reach)
    far = fx[1] * max(ratios) * SPREAD[1] + offset
    lateral = max(ratios) * SPREAD[1]
    tx = width / 2 * lateral + offset
    ty = height / 2 * lateral + offset
    return {"fx": list(fx), "fy": list(fx), "alfa": list(ANGLE), "beta": list(ANGLE), "gama": list(ANGLE),
            "tx": [-tx, tx], "ty": [-ty, ty], "tz": [near, far]}


def number(v):
    """A whole value as an integer (320, not 320.0), as the files write a centre."""
    return int(v) if float(v).is_integer() else v


def problem(points, views, width, height, names=None):
    """The file's object: points (x, y, z), views lists of (column, row) per point, names per view."""
    document = {
        "center": {"column": number(width / 2), "row": number(height / 2)},
        "image": {"width": width, "height": height},
        "points": [{"x": x, "y": y, "z": z} for x, y, z in points],
        "views": [],
        "bounds": bounds(points, views, width, height),
    }
    for k, view in enumerate(views):
        entry = {"name": names[k]} if names else {}
        entry["observed"] = [{"column": c, "row": r} for c, r in view]
        document["views"].append(entry)
    return document
