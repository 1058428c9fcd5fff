#!/usr/bin/python3
"""Draws a convergence trace written by calibench --trace as a PNG picture.

usage: plot_trace.py TRACE.csv OUT.png [--title TEXT]

Two panels against the generation, with a logarithmic value axis: the best
objective value and the spread of the population's objective values, one curve
per optimizer and run (GPU runs in one colour family, host runs in another).
"""
import argparse
import csv
import sys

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


def main():
    parser = argparse.ArgumentParser(description="Draws a calibench convergence trace.")
    parser.add_argument("trace", help="CSV file written by calibench --trace")
    parser.add_argument("out", help="PNG file to write")
    parser.add_argument("--title", default="Convergence", help="title of the picture")
    args = parser.parse_args()
    runs = read(args.trace)

    figure, (best, spread) = plt.subplots(1, 2, figsize=(11, 4.2), constrained_layout=True)
    counts = {name: sum(1 for o, _ in runs if o == name) for name in COLOURS}
    drawn = {name: 0 for name in COLOURS}
    for (optimizer, repetition), (g, b, s) in runs.items():
        shades = COLOURS.get(optimizer, plt.cm.Greys)
        drawn[optimizer] = drawn.get(optimizer, 0) + 1
        colour = shades(0.45 + 0.5 * drawn[optimizer] / max(counts.get(optimizer, 1), 1))
        label = f"{optimizer} {repetition}"
        best.plot(g, b, color=colour, linewidth=1.2, label=label)
        spread.plot(g, [max(v, 1e-300) for v in s], color=colour, linewidth=1.2, label=label)
    for axis, name in ((best, "best objective (px)"), (spread, "spread of the objective values (px)")):
        axis.set_yscale("log")
        axis.set_xlabel("generation")
        axis.set_ylabel(name)
        axis.grid(True, which="both", alpha=0.3)
    spread.legend(fontsize="small", ncol=2)
    figure.suptitle(args.title)
    figure.savefig(args.out, dpi=100)


if __name__ == "__main__":
    main()
