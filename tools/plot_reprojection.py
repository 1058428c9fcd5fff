#!/usr/bin/python3
"""Draws a problem's observed points and the same points reprojected through
each optimizer's best camera of a calibench JSON report, as a PNG picture.

usage: plot_reprojection.py PROBLEM.json REPORT.json OUT.png [--title TEXT] [--magnify K]

Residuals of a good fit are far below a pixel, so each is also drawn as a line
from the observed point, K times its length (default 40). The best camera of an optimizer is its run with the lowest best objective; the
GPU camera is drawn with the centre truncated toward zero, as the device used it.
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
from camera import project  # noqa: E402

MARKERS = {"gpu": ("x", "tab:orange"), "host": ("+", "tab:blue")}


def main():
    parser = argparse.ArgumentParser(description="Draws observed and reprojected points.")
    parser.add_argument("problem", help="the problem file the report was made with")
    parser.add_argument("report", help="output of calibench --format json")
    parser.add_argument("out", help="PNG file to write")
    parser.add_argument("--title", default="Observed and reprojected points", help="title of the picture")
    parser.add_argument("--magnify", type=float, default=40.0, help="scale of the residual lines")
    args = parser.parse_args()
    with open(args.problem) as f:
        problem = json.load(f)
    with open(args.report) as f:
        report = json.load(f)

    observed = [p for p in problem["points"] if p["column"] > 0 and p["row"] > 0]
    center = (problem["center"]["column"], problem["center"]["row"])
    figure, axis = plt.subplots(figsize=(7.5, 5.8), constrained_layout=True)
    axis.scatter([p["column"] for p in observed], [p["row"] for p in observed], s=70, facecolors="none",
                 edgecolors="black", linewidths=1.0, label="observed")
    for optimizer, (marker, colour) in MARKERS.items():
        runs = [r for r in report["runs"] if r["optimizer"] == optimizer and r["best_objective"] is not None]
        if not runs:
            continue
        best = min(runs, key=lambda r: r["best_objective"])
        used = (math.trunc(center[0]), math.trunc(center[1])) if optimizer == "gpu" else center
        seen = [project(best["best"], used, p["x"], p["y"], p["z"]) for p in observed]
        axis.scatter([c for c, _ in seen], [r for _, r in seen], marker=marker, s=40, color=colour,
                     label=f"{optimizer}, repetition {best['repetition']}: RMS {best['rms_error']:.3f} px")
        for p, (c, r) in zip(observed, seen):
            axis.plot([p["column"], p["column"] + args.magnify * (c - p["column"])],
                      [p["row"], p["row"] + args.magnify * (r - p["row"])], color=colour, linewidth=1.0)
        axis.plot([], [], color=colour, linewidth=1.0, label=f"{optimizer} residual x {args.magnify:g}")
    axis.invert_yaxis()  # image rows grow downwards
    axis.set_aspect("equal")
    axis.set_xlabel("column (px)")
    axis.set_ylabel("row (px)")
    axis.grid(True, alpha=0.3)
    axis.legend(fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.1), ncol=3)
    axis.set_title(args.title)
    figure.savefig(args.out, dpi=100)


if __name__ == "__main__":
    main()
