#!/usr/bin/python3
"""Draws a problem's observed points and the same points reprojected through
each optimizer's best camera and through the polished answer of a calibench
JSON report, as a PNG picture.

usage: plot_reprojection.py PROBLEM.json REPORT.json OUT.png [--title TEXT] [--magnify K]
       plot_reprojection.py VIEWS.json REPORT.json OUT.png [--view N | --field] [--title TEXT] [--magnify K]

Each residual is drawn as a line K times its length (default 40), from the
position that camera was fitted to: the optimizers see the observed positions
rounded to whole pixels (the device's point record holds integers), so their
residuals start at the rounded positions; the polished answer was fitted to the
positions as the file writes them, so its residuals start there. The legend
says which, with the RMS of exactly the residuals drawn; each legend entry is
also printed, one line per camera. The best camera of an
optimizer is its run with the lowest best objective; the GPU camera is drawn
with the centre truncated toward zero, as the device used it, the answer with
the problem's centre.

With a multi-view problem file the picture is of the report's joint
calibration: the residuals of every view (or of view N alone, --view N), each
from the position as measured to K times the residual, and the principal point
and the image centre marked; each view's RMS is printed, then that of all
drawn. --field draws the lens distortion over the image instead: at each point
of a grid, an arrow K times (default 1 here) the shift from where an ideal
pinhole would see the point to where the lens puts it, on a map of its length.
"""
import argparse
import json
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from camera import distort, project, project_view  # noqa: E402
from failure import run  # noqa: E402

MARKERS = {"gpu": ("x", "tab:orange"), "host": ("+", "tab:blue"), "answer": ("1", "tab:green")}


def whole(v):
    """The whole pixel the program rounds a position to (halves away from zero)."""
    return math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)


def rms(fitted, seen):
    return math.sqrt(sum((c - fc) ** 2 + (r - fr) ** 2 for (fc, fr), (c, r) in zip(fitted, seen)) / len(seen))


def main():
    parser = argparse.ArgumentParser(description="Draws observed and reprojected points.")
    parser.add_argument("problem", help="the problem file the report was made with")
    parser.add_argument("report", help="output of calibench --format json")
    parser.add_argument("out", help="PNG file to write")
    parser.add_argument("--title", default="Observed and reprojected points", help="title of the picture")
    parser.add_argument("--magnify", type=float, help="scale of the residual lines (40; 1 for --field)")
    parser.add_argument("--view", type=int, help="multi-view: draw this view alone")
    parser.add_argument("--field", action="store_true", help="multi-view: draw the distortion field")
    args = parser.parse_args()
    with open(args.problem) as f:
        problem = json.load(f)
    with open(args.report) as f:
        report = json.load(f)
    if "views" in problem:
        joint = report.get("joint_calibration")
        if not joint or not joint["calibrated"]:
            sys.exit(f"plot_reprojection.py: {args.report}: no joint calibration (calibench --format json "
                     "with a multi-view problem file)")
        if args.view is not None and not 0 <= args.view < len(problem["views"]):
            sys.exit(f"plot_reprojection.py: --view {args.view}: not a view of {args.problem}")
        (field if args.field else residuals)(problem, joint, args)
        return
    if args.magnify is None:
        args.magnify = 40.0

    observed = [p for p in problem["points"] if whole(p["column"]) > 0 and whole(p["row"]) > 0]
    measured = [(p["column"], p["row"]) for p in observed]
    rounded = [(whole(c), whole(r)) for c, r in measured]
    center = (problem["center"]["column"], problem["center"]["row"])
    figure, axis = plt.subplots(figsize=(7.5, 6.2), constrained_layout=True)
    axis.scatter([c for c, _ in measured], [r for _, r in measured], s=70, facecolors="none",
                 edgecolors="black", linewidths=1.0, label="observed, as measured")

    cameras = []
    for optimizer in ("gpu", "host"):
        runs = [r for r in report["runs"] if r["optimizer"] == optimizer and r["best_objective"] is not None]
        if runs:
            best = min(runs, key=lambda r: r["best_objective"])
            used = (math.trunc(center[0]), math.trunc(center[1])) if optimizer == "gpu" else center
            cameras.append((optimizer, best["best"], used, rounded,
                            f"{optimizer}, repetition {best['repetition']}", "the whole pixels it fitted"))
    answer = report.get("answer")
    if answer:
        cameras.append(("answer", answer["best"], center, measured,
                        f"answer (polished {answer['optimizer']} {answer['repetition']})", "the measured positions"))
    for key, camera, used, fitted, name, against in cameras:
        marker, colour = MARKERS[key]
        seen = [project(camera, used, p["x"], p["y"], p["z"]) for p in observed]
        axis.scatter([c for c, _ in seen], [r for _, r in seen], marker=marker, s=40, color=colour)
        for (fc, fr), (c, r) in zip(fitted, seen):
            axis.plot([fc, fc + args.magnify * (c - fc)], [fr, fr + args.magnify * (r - fr)], color=colour,
                      linewidth=1.0)
        legend = f"{name}: RMS {rms(fitted, seen):.6f} px against {against}"
        print(legend)
        axis.plot([], [], color=colour, linewidth=1.0, marker=marker, label=f"{legend}, residuals \u00d7 {args.magnify:g}")
    axis.invert_yaxis()  # image rows grow downwards
    axis.set_aspect("equal")
    axis.set_xlabel("column (px)")
    axis.set_ylabel("row (px)")
    axis.grid(True, alpha=0.3)
    axis.legend(fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.1), ncol=1)
    axis.set_title(args.title)
    figure.savefig(args.out, dpi=100)


def finish(figure, axis, problem, joint, args):
    """Marks the principal point and the image centre, frames the image and writes the picture."""
    k = joint["intrinsics"]
    axis.plot([k["cx"]], [k["cy"]], marker="+", markersize=16, color="tab:red", linestyle="none",
              label=f"principal point ({k['cx']:.1f}, {k['cy']:.1f})")
    axis.plot([problem["image"]["width"] / 2], [problem["image"]["height"] / 2], marker="x", markersize=10,
              color="tab:gray", linestyle="none", label="image centre")
    axis.set_xlim(0, problem["image"]["width"])
    axis.set_ylim(problem["image"]["height"], 0)  # image rows grow downwards
    axis.set_aspect("equal")
    axis.set_xlabel("column (px)")
    axis.set_ylabel("row (px)")
    axis.grid(True, alpha=0.3)
    entries = len(axis.get_legend_handles_labels()[1])
    axis.legend(fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.12), ncol=3 if entries > 6 else 2)
    axis.set_title(args.title)
    # The legend lies below the axes, outside what the layout keeps.
    figure.savefig(args.out, dpi=100, bbox_inches="tight")


def residuals(problem, joint, args):
    magnify = 40.0 if args.magnify is None else args.magnify
    figure, axis = plt.subplots(figsize=(8, 6.4), constrained_layout=True)
    views = range(len(problem["views"])) if args.view is None else [args.view]
    colours = plt.get_cmap("tab10")
    drawn = []
    for v in views:
        view, fit = problem["views"][v], joint["views"][v]
        pairs = [((o["column"], o["row"]), project_view(joint["intrinsics"], fit["rotation_vector"], fit["translation"],
                                                       p["x"], p["y"], p["z"]))
                 for p, o in zip(problem["points"], view["observed"])
                 if whole(o["column"]) > 0 and whole(o["row"]) > 0]
        colour = colours(v % 10)
        for (mc, mr), (c, r) in pairs:
            axis.plot([mc, mc + magnify * (c - mc)], [mr, mr + magnify * (r - mr)], color=colour, linewidth=1.0)
        axis.scatter([m[0] for m, _ in pairs], [m[1] for m, _ in pairs], s=6, color=colour)
        legend = f"view {v}: RMS {rms([m for m, _ in pairs], [s for _, s in pairs]):.6f} px"
        print(legend)
        if len(views) <= 10:
            axis.plot([], [], color=colour, linewidth=1.0, label=legend)
        drawn += pairs
    overall = f"all drawn: RMS {rms([m for m, _ in drawn], [s for _, s in drawn]):.6f} px, residuals \u00d7 {magnify:g}"
    print(overall)
    axis.plot([], [], linestyle="none", label=overall)
    finish(figure, axis, problem, joint, args)


def field(problem, joint, args):
    magnify = 1.0 if args.magnify is None else args.magnify
    k = joint["intrinsics"]
    width, height = problem["image"]["width"], problem["image"]["height"]

    def shift(c, r):
        """Where the lens puts what an ideal pinhole sees at (c, r), less (c, r)."""
        xd, yd = distort((c - k["cx"]) / k["fx"], (r - k["cy"]) / k["fy"], k)
        return k["fx"] * xd + k["cx"] - c, k["fy"] * yd + k["cy"] - r

    grid = [(width * (i + 0.5) / 16, height * (j + 0.5) / 12) for j in range(12) for i in range(16)]
    shifts = [shift(c, r) for c, r in grid]
    figure, axis = plt.subplots(figsize=(7.5, 6.6), constrained_layout=True)
    lengths = [[math.hypot(*shift(c, r)) for c in range(0, width + 1, 8)] for r in range(0, height + 1, 8)]
    shown = axis.imshow(lengths, extent=(0, width, height, 0), cmap="viridis", alpha=0.6)
    figure.colorbar(shown, ax=axis, shrink=0.7, label="shift (px)")
    axis.quiver([g[0] for g in grid], [g[1] for g in grid], [magnify * s[0] for s in shifts],
                [magnify * s[1] for s in shifts], angles="xy", scale_units="xy", scale=1, width=0.003)
    largest = max(math.hypot(*s) for s in shifts)
    print(f"largest shift on the grid {largest:.3f} px, arrows \u00d7 {magnify:g}")
    axis.plot([], [], linestyle="none", label=f"arrows: the lens's shift \u00d7 {magnify:g} (largest {largest:.1f} px)")
    finish(figure, axis, problem, joint, args)


if __name__ == "__main__":
    run(main)
