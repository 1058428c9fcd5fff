#!/usr/bin/python3
"""Draws a convergence trace written by calibench --trace as a PNG picture.

usage: plot_trace.py TRACE.csv OUT.png [--title TEXT] [--threshold X] [--problem FILE]

Two panels against the generation, with a logarithmic value axis: the best
objective value and the spread of the population's objective values, one curve
per optimizer and run (GPU runs in one colour family, host runs in another),
with the spread threshold that stops a run drawn across the spread panel.
With --problem the values are divided by the square root of its observed
points: the best objective becomes the RMS reprojection error, which does not
grow with the number of points. The legend sits beside the panels.
"""
import argparse
import csv
import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from failure import run  # noqa: E402

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

COLOURS = {"gpu": plt.cm.Oranges, "host": plt.cm.Blues}


def read(path):
    """{(optimizer, repetition): ([generations], [best], [spread])} in file order."""
    runs = {}
    with open(path, newline="") as f:
        rows = csv.DictReader(f)
        expected = ["repetition", "optimizer", "generation", "best_objective", "spread"]
        if rows.fieldnames != expected:
            sys.exit(f"plot_trace.py: {path}: not a trace (header {rows.fieldnames}, expected {expected})")
        for row in rows:
            g, b, s = runs.setdefault((row["optimizer"], int(row["repetition"])), ([], [], []))
            g.append(int(row["generation"]))
            b.append(float(row["best_objective"]))
            s.append(float(row["spread"]))
    if not runs:
        sys.exit(f"plot_trace.py: {path}: the trace has no rows")
    return runs


def observed_points(path):
    """The points of a problem file that the program counts: both positions round to at least 1."""
    with open(path) as f:
        points = json.load(f)["points"]
    return sum(1 for p in points if math.floor(p["column"] + 0.5) > 0 and math.floor(p["row"] + 0.5) > 0)


def main():
    parser = argparse.ArgumentParser(description="Draws a calibench convergence trace.")
    parser.add_argument("trace", help="CSV file written by calibench --trace")
    parser.add_argument("out", help="PNG file to write")
    parser.add_argument("--title", default="Convergence", help="title of the picture")
    parser.add_argument("--threshold", type=float, default=0.01,
                        help="the runs' --threshold, drawn on the spread panel (default 0.01)")
    parser.add_argument("--problem", help="the runs' problem file: draw the RMS error, objective / sqrt(observed points)")
    args = parser.parse_args()
    runs = read(args.trace)
    scale, unit, per = 1.0, "objective", ""
    if args.problem:
        m = observed_points(args.problem)
        scale, unit, per = 1 / math.sqrt(m), f"RMS error, objective / \u221a{m}", f" / \u221a{m}"

    figure, (best, spread) = plt.subplots(1, 2, figsize=(12, 4.2), constrained_layout=True)
    counts = {name: sum(1 for o, _ in runs if o == name) for name in COLOURS}
    drawn = {name: 0 for name in COLOURS}
    for (optimizer, repetition), (g, b, s) in runs.items():
        shades = COLOURS.get(optimizer, plt.cm.Greys)
        drawn[optimizer] = drawn.get(optimizer, 0) + 1
        colour = shades(0.45 + 0.5 * drawn[optimizer] / max(counts.get(optimizer, 1), 1))
        label = f"{optimizer} {repetition}"
        best.plot(g, [v * scale for v in b], color=colour, linewidth=1.2, label=label)
        spread.plot(g, [max(v * scale, 1e-300) for v in s], color=colour, linewidth=1.2, label=label)
    if args.threshold > 0:
        spread.axhline(args.threshold * scale, color="black", linestyle="--", linewidth=1.0,
                       label=f"threshold {args.threshold:g}{per}")
    names = ("best " + ("objective" if not args.problem else unit) + " (px)",
             "spread of the " + ("objective values" if not args.problem else unit) + " (px)")
    for axis, name in zip((best, spread), names):
        axis.set_yscale("log")
        axis.set_xlabel("generation")
        axis.set_ylabel(name)
        axis.grid(True, which="both", alpha=0.3)
    # Outside the panels, so that no curve hides behind it.
    spread.legend(fontsize="small", ncol=1 if len(runs) <= 12 else 2, loc="upper left", bbox_to_anchor=(1.02, 1.0))
    figure.suptitle(args.title)
    figure.savefig(args.out, dpi=100)


if __name__ == "__main__":
    run(main)
