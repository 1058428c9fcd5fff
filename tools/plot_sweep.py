#!/usr/bin/python3
"""Draws sweeps written by calibench --sweep ... --format csv as a PNG picture.

usage: plot_sweep.py SWEEP.csv [SWEEP.csv ...] OUT.png [--ert] [--title TEXT]

The time per generation (median over the repetitions, with a band from the
first to the third quartile) against the swept value, both axes logarithmic,
one curve per optimizer and device (so per worker count of the simulated
device); the files are drawn together, so that sweeps run with different
--workers share one picture. Where a GPU curve crosses the host curve, the
break-even value (from which on the GPU stays faster) is marked and printed,
interpolated on the logarithmic axes. With --ert the curves are the expected
running time to the sweep's verdict target instead (the ert_ms column, written
when the problem has a reference optimum), without a band; a value at which no
run reached the target has no point.
"""
import argparse
import csv
import math
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from failure import run  # noqa: E402

MEDIAN, Q1, Q3 = "us_per_generation_median", "us_per_generation_q1", "us_per_generation_q3"
ERT, ERT_GAP = "ert_ms", "ert_gap"


def read(paths, ert=False):
    """The swept setting and {(optimizer, device): {value: (median, q1, q3)}}; with
    ert, {value: (ERT, ERT, ERT)} for the values whose ERT is finite, and the gap."""
    parameter, curves, gaps = None, {}, set()
    for path in paths:
        with open(path, newline="") as f:
            rows = csv.DictReader(f)
            names = rows.fieldnames or []
            if len(names) < 2 or names[1] != "optimizer" or MEDIAN not in names:
                sys.exit(f"plot_sweep.py: {path}: not a sweep (header {names})")
            if ert and ERT not in names:
                sys.exit(f"plot_sweep.py: {path}: no {ERT} column (a sweep of this program's version has it)")
            if parameter not in (None, names[0]):
                sys.exit(f"plot_sweep.py: {path}: sweeps {names[0]}, the others {parameter}")
            parameter = names[0]
            for row in rows:
                curve = curves.setdefault((row["optimizer"], row["device"]), {})
                value = int(row[parameter])
                if value in curve:
                    sys.exit(f"plot_sweep.py: {path}: {row['optimizer']} on {row['device']} at "
                             f"{parameter} {value} twice")
                if not ert:
                    curve[value] = (float(row[MEDIAN]), float(row[Q1]), float(row[Q3]))
                elif row[ERT] and row[ERT] != "inf":
                    curve[value] = (float(row[ERT]),) * 3
                if ert and row[ERT]:
                    gaps.add(row[ERT_GAP])
    if ert and not gaps:
        sys.exit("plot_sweep.py: the sweeps have no expected running times (their problem has no reference optimum)")
    curves = {k: c for k, c in curves.items() if c}
    if not curves:
        sys.exit("plot_sweep.py: the sweeps have no rows")
    return parameter, curves, ", ".join(sorted(gaps))


def break_even(host, gpu):
    """The value from which on the GPU stays faster: where host / gpu time
    per generation last crosses 1 among the values both curves have,
    interpolated linearly in log value and log ratio. None when the GPU is
    faster at every value, or slower at the largest."""
    common = sorted(set(host) & set(gpu))
    ratios = [(v, math.log(host[v][0] / gpu[v][0])) for v in common]
    slower = [i for i, (_, r) in enumerate(ratios) if r <= 0]
    if not slower or slower[-1] == len(ratios) - 1:
        return None
    (a, ra), (b, rb) = ratios[slower[-1]], ratios[slower[-1] + 1]
    t = -ra / (rb - ra)
    return math.exp(math.log(a) + t * (math.log(b) - math.log(a)))


def log_axes(axis, values, xlabel):
    """Both axes on log scales, the x axis ticked at every swept value, a grid and the legend."""
    axis.set_xscale("log", base=2)
    axis.set_xticks(values)
    axis.set_xticklabels([str(v) for v in values])
    axis.minorticks_off()
    axis.set_yscale("log")
    axis.set_xlabel(xlabel)
    axis.grid(True, which="both", alpha=0.3)
    axis.legend(fontsize="small")


def drawing_order(optimizer, device):
    """The host first, then the GPU curves by their devices' worker counts."""
    workers = re.search(r"\((\d+) workers?\)", device)
    return (optimizer != "host", device if workers is None else "", int(workers.group(1)) if workers else 0)


def main():
    parser = argparse.ArgumentParser(description="Draws calibench sweeps.")
    parser.add_argument("sweeps", nargs="+", metavar="SWEEP.csv", help="CSV files written by calibench --sweep")
    parser.add_argument("out", metavar="OUT.png", help="PNG file to write")
    parser.add_argument("--ert", action="store_true",
                        help="the expected running time to the verdict target instead of the time per generation")
    parser.add_argument("--title", default=None, help="title of the picture")
    args = parser.parse_args()
    parameter, curves, gap = read(args.sweeps, args.ert)
    # Imported once the input has been read: a bad file fails without the wait.
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axis = plt.subplots(figsize=(8, 5), constrained_layout=True)
    # Every host row has the device "host", so the files' host rows form one curve.
    host = curves.get(("host", "host"))
    marks = []
    for (optimizer, device), curve in sorted(curves.items(), key=lambda item: drawing_order(*item[0])):
        values = sorted(curve)
        label = "host" if optimizer == "host" else f"{optimizer}: {device}"
        line, = axis.plot(values, [curve[v][0] for v in values], marker="o", label=label)
        if not args.ert:
            axis.fill_between(values, [curve[v][1] for v in values], [curve[v][2] for v in values],
                              color=line.get_color(), alpha=0.2)
        common = sorted(set(host or {}) & set(curve))
        if optimizer == "host" or not common:
            continue
        at = break_even(host, curve)
        if at is None:
            faster = all(host[v][0] > curve[v][0] for v in common)
            print(f"{label}: " + (f"faster than the host at every {parameter} of the sweep" if faster
                                  else f"not faster than the host at the largest {parameter} of the sweep"))
        else:
            print(f"{label}: break-even at {parameter} {at:.0f}")
            marks.append((at, line.get_color()))
    for at, colour in marks:
        axis.axvline(at, color=colour, linestyle=":", linewidth=1.5)
        # x in data, y in axes coordinates: the label sits at the bottom whatever the times.
        axis.text(at * 1.04, 0.03, f"break-even {at:.0f}", transform=axis.get_xaxis_transform(), color=colour,
                  fontsize="small", rotation=90, verticalalignment="bottom")
    log_axes(axis, sorted({v for curve in curves.values() for v in curve}), parameter)
    axis.set_ylabel(f"expected running time to gap {gap} (ms)" if args.ert
                    else "time per generation (µs), median and quartiles")
    axis.set_title(args.title or ("Expected running time" if args.ert else "Time per generation"))
    figure.savefig(args.out, dpi=100)


if __name__ == "__main__":
    run(main)
