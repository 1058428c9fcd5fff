#!/usr/bin/python3
"""Draws the break-even of a modelled GPU: a population sweep measured on this
machine beside the cycles of a cycle-level GPU model, as one PNG picture.

usage: plot_break_even.py SWEEP.csv MODEL.csv OUT.png [--points N] [--device-math MATH] [--title TEXT]

SWEEP.csv is written by calibench --sweep population=... --format csv on a
problem with a reference optimum (the built-in box has one). MODEL.csv has one
row per GPU form, device math, population and number of points, with the
columns form, device_math, population, points, reproduction_cycles (cycles of
one reproduction launch), spread_cycles (one spread query), period (the
generations between two queries) and clock_mhz. A modelled generation takes
reproduction_cycles + spread_cycles / period cycles at clock_mhz.

Left, the time per generation against the population: the host optimizer as
the sweep measured it, and one modelled curve per form. Right, the expected
running time to the sweep's target: the host's as measured, and per form the
modelled time per generation times the generations the GPU optimizer needs to
the target, taken from the sweep's GPU rows (ert_ms / time per generation): the
device's arithmetic gives the same results on every device, so the generations
are the same. Where a modelled
curve crosses the host curve, the break-even population (from which on the
model stays faster) is printed, interpolated on the logarithmic axes.
"""
import argparse
import csv
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from failure import run  # noqa: E402
from plot_sweep import break_even, drawing_order, log_axes, read  # noqa: E402

MODEL_COLUMNS = ("form", "device_math", "population", "points", "reproduction_cycles", "spread_cycles", "period",
                 "clock_mhz")


def read_model(path, points, device_math):
    """{form: {population: µs per generation}} of the rows with these points and math."""
    forms = {}
    with open(path, newline="") as f:
        rows = csv.DictReader(f)
        missing = [c for c in MODEL_COLUMNS if c not in (rows.fieldnames or [])]
        if missing:
            sys.exit(f"plot_break_even.py: {path}: no column {', '.join(missing)}")
        for row in rows:
            if int(row["points"]) != points or row["device_math"] != device_math:
                continue
            cycles = float(row["reproduction_cycles"]) + float(row["spread_cycles"]) / int(row["period"])
            curve = forms.setdefault(row["form"], {})
            population = int(row["population"])
            if population in curve:
                sys.exit(f"plot_break_even.py: {path}: form {row['form']} at population {population} twice")
            curve[population] = cycles / float(row["clock_mhz"])
    if not forms:
        sys.exit(f"plot_break_even.py: {path}: no rows with {points} points and {device_math} math")
    return forms


def modelled_ert(model, per_generation, ert):
    """The modelled expected running time (ms) at each population where the
    sweep's GPU optimizer reached the target: its generations to the target
    (ERT over the measured time per generation) at the model's time."""
    return {p: ert[p][0] / per_generation[p][0] * model[p]
            for p in sorted(set(model) & set(per_generation) & set(ert))}


def main():
    parser = argparse.ArgumentParser(description="Draws a modelled GPU's break-even beside a measured sweep.")
    parser.add_argument("sweep", metavar="SWEEP.csv", help="CSV file written by calibench --sweep population=...")
    parser.add_argument("model", metavar="MODEL.csv", help="cycles of the GPU model per form and population")
    parser.add_argument("out", metavar="OUT.png", help="PNG file to write")
    parser.add_argument("--points", type=int, default=8, help="the sweep problem's observed points (default 8)")
    parser.add_argument("--device-math", default="platform", help="the model rows' device math (default platform)")
    parser.add_argument("--title", default=None, help="title of the picture")
    args = parser.parse_args()
    parameter, measured, _ = read([args.sweep])
    _, measured_ert, gap = read([args.sweep], ert=True)
    if parameter != "population":
        sys.exit(f"plot_break_even.py: {args.sweep}: sweeps {parameter}, not population")
    gpu = [key for key in measured if key[0] == "gpu"]
    if not gpu or ("host", "host") not in measured:
        sys.exit(f"plot_break_even.py: {args.sweep}: needs the host and the GPU optimizer's rows")
    model = read_model(args.model, args.points, args.device_math)
    # Imported once the input has been read: a bad file fails without the wait.
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, (left, right) = plt.subplots(1, 2, figsize=(11, 5), constrained_layout=True)
    for axis, curves in ((left, measured), (right, measured_ert)):
        host = curves.get(("host", "host"), {})
        values = sorted(host)
        axis.plot(values, [host[v][0] for v in values], marker="o", color="black",
                  label="host optimizer, measured on this machine")
    reference = sorted(gpu, key=lambda key: drawing_order(*key))[0]
    for form, curve in sorted(model.items()):
        ert = modelled_ert(curve, measured[reference], measured_ert.get(reference, {}))
        for axis, values, what in ((left, curve, "per generation"), (right, ert, "to the target")):
            if not values:
                continue
            label = f"GPU optimizer, {form} form, modelled RTX 2060 (not hardware)"
            axis.plot(sorted(values), [values[v] for v in sorted(values)], marker="s", linestyle="--", label=label)
            at = break_even(measured[("host", "host")] if axis is left else measured_ert.get(("host", "host"), {}),
                            {v: (t,) * 3 for v, t in values.items()})
            print(f"{form} form, modelled, {what}: " + ("no break-even in the sweep" if at is None
                                                         else f"break-even at population {at:.0f}"))
    for axis in (left, right):
        log_axes(axis, sorted({v for c in measured.values() for v in c}), "population NP")
    left.set_ylabel("time per generation (µs)")
    left.set_title("per generation")
    right.set_ylabel(f"expected running time to gap {gap} (ms)")
    right.set_title("to the answer")
    figure.suptitle(args.title or "Measured on this machine, and a cycle-level model's GPU (not hardware)")
    figure.savefig(args.out, dpi=100)


if __name__ == "__main__":
    run(main)
