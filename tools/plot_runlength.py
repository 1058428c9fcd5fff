#!/usr/bin/python3
"""Draws the run-length distributions of a calibench JSON report as a PNG picture.

usage: plot_runlength.py REPORT.json OUT.png [--evaluations] [--title TEXT]

For each optimizer and target (f_ref (1 + gap), from the report's "targets"),
the fraction of the runs that had reached the target against the time (or the
objective evaluations) they took to reach it, on a logarithmic axis: a step up
at each run's first hit, flat after the last, to the end of the longest run.
A curve that ends below 1 is the share of runs that never reached the target.
First hits are seen at the spread computations only, so a step lies up to
--period generations after the true hit. Prints one line per curve.
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from failure import run  # noqa: E402


def curves(report, evaluations):
    """{(optimizer, gap): (sorted costs of the runs that reached it, runs)} and the largest cost of a whole run."""
    targets = report.get("targets")
    if not targets:
        sys.exit("plot_runlength.py: the report has no targets (the problem has no reference optimum)")
    gaps = targets["gaps"]
    key = "evaluations" if evaluations else "elapsed_ms"
    found, longest = {}, 0.0
    for run in report["runs"]:
        hits = run.get("first_hits")
        if hits is None or len(hits) != len(gaps):
            sys.exit(f"plot_runlength.py: run {run['repetition']} of {run['optimizer']} has no first hit per target")
        longest = max(longest, run["evaluations"] if evaluations else run["elapsed_us"] / 1000)
        for gap, hit in zip(gaps, hits):
            costs, runs = found.setdefault((run["optimizer"], gap), ([], [0]))
            runs[0] += 1
            if hit is not None:
                costs.append(hit[key])
    if not found:
        sys.exit("plot_runlength.py: the report has no runs")
    return {k: (sorted(costs), runs[0]) for k, (costs, runs) in found.items()}, gaps, longest


def steps(costs, runs, longest):
    """The step curve of one optimizer and target: (x, fraction) points, from
    0 at the first hit, one step of 1 / runs per hit, flat to `longest`."""
    if not costs:
        return [longest], [0.0]
    xs = [costs[0]] + costs + [longest]
    ys = [0.0] + [(k + 1) / runs for k in range(len(costs))] + [len(costs) / runs]
    return xs, ys


def main():
    parser = argparse.ArgumentParser(description="Draws run-length distributions of a calibench JSON report.")
    parser.add_argument("report", metavar="REPORT.json", help="written by calibench --format json")
    parser.add_argument("out", metavar="OUT.png", help="PNG file to write")
    parser.add_argument("--evaluations", action="store_true", help="objective evaluations instead of milliseconds")
    parser.add_argument("--title", default="Run-length distributions", help="title of the picture")
    args = parser.parse_args()
    with open(args.report) as f:
        try:
            report = json.load(f)
        except json.JSONDecodeError as e:
            sys.exit(f"plot_runlength.py: {args.report}: not a JSON document: {e}")
    found, gaps, longest = curves(report, args.evaluations)
    unit = "evaluations" if args.evaluations else "ms"
    # Imported once the input has been read: a bad file fails without the wait.
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    figure, axis = plt.subplots(figsize=(8, 5), constrained_layout=True)
    colours = {"gpu": "tab:orange", "host": "tab:blue"}
    styles = ["-", "--", "-.", ":"]
    for (optimizer, gap), (costs, runs) in sorted(found.items(), key=lambda item: (item[0][0], gaps.index(item[0][1]))):
        label = f"{optimizer}, gap {gap:g}: {len(costs)}/{runs}"
        middle = f", median {costs[len(costs) // 2]:g} {unit}" if costs else ""
        print(f"{optimizer} gap {gap:g}: {len(costs)} of {runs} runs reached it{middle}")
        xs, ys = steps(costs, runs, longest)
        axis.step(xs, ys, where="post", color=colours.get(optimizer, "tab:green"),
                  linestyle=styles[gaps.index(gap) % len(styles)], linewidth=1.8, label=label)
    axis.set_xscale("log")
    # Labels at 1, 1.5, 2, 3, 5 and 7 of every decade: a run-length axis often spans less than one.
    axis.xaxis.set_major_locator(matplotlib.ticker.LogLocator(base=10, subs=(1, 1.5, 2, 3, 5, 7)))
    axis.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}"))
    axis.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    axis.set_ylim(-0.03, 1.03)
    axis.set_xlabel(f"{'objective evaluations' if args.evaluations else 'time (ms, fine clock)'} to the first hit")
    axis.set_ylabel("fraction of runs that reached the target")
    axis.grid(True, which="both", alpha=0.3)
    reference = report["targets"]["reference"]
    axis.legend(fontsize="small", loc="upper left", bbox_to_anchor=(1.01, 1.0), title=f"f_ref {reference:.6g}")
    axis.set_title(args.title)
    figure.savefig(args.out, dpi=100)


if __name__ == "__main__":
    run(main)
