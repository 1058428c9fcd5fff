#!/usr/bin/python3
"""Draws a problem's observed points and the same points reprojected through
each optimizer's best camera and through the polished answer of a calibench
JSON report, as a PNG picture.

usage: plot_reprojection.py PROBLEM.json REPORT.json OUT.png [--title TEXT] [--magnify K]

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
    parser.add_argument("--magnify", type=float, default=40.0, help="scale of the residual lines")
    args = parser.parse_args()
    with open(args.problem) as f:
        problem = json.load(f)
    with open(args.report) as f:
        report = json.load(f)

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


if __name__ == "__main__":
    run(main)
