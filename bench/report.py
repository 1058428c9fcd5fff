#!/usr/bin/python3
"""Runs the benchmark programs and writes a Markdown table of medians and ratios.

usage: /usr/bin/python3 bench/report.py [--build DIR] [--repetitions N] [--min-time S]
                                         [--filter REGEX] [--json FILE ...] > table.md

Every case runs N times with the repetitions of all cases interleaved at random
(Google Benchmark's random interleaving), so that a noisy stretch of the machine
spreads over all cases instead of spoiling one; the table shows medians. Every
ratio compares two medians of the same run of this script, and its header says
which way is better: a time ratio host / simulated or 1 worker / k is above 1
where the simulated device or the k workers are faster; one against the floor
or against the platform's sine and cosine is above 1 where the case is slower.
"""
import argparse
import csv
import io
import json
import os
import re
import statistics
import subprocess
import sys

UNIT_TO_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def run_benchmarks(program, args):
    command = [program, "--benchmark_format=json", f"--benchmark_repetitions={args.repetitions}",
               "--benchmark_enable_random_interleaving=true", f"--benchmark_min_time={args.min_time}"]
    if args.filter:
        command.append(f"--benchmark_filter={args.filter}")
    out = subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return json.loads(out) if out.strip() else {"benchmarks": []}  # nothing matched the filter


def medians(benchmarks):
    """{(function, ((arg, value), ...)) -> (median µs per iteration, median µs per generation or None,
    label)}, and the largest number of runs of one case."""
    samples = {}
    for b in benchmarks:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        key = b["run_name"]
        entry = samples.setdefault(key, {"time": [], "generation": [], "label": b.get("label", "")})
        entry["time"].append(b["real_time"] * UNIT_TO_US[b["time_unit"]])
        if "per_generation" in b:
            entry["generation"].append(b["per_generation"] * 1e6)
    result = {}
    for name, entry in samples.items():
        parts = name.split("/")
        fields = dict(p.split(":", 1) for p in parts[1:] if ":" in p and not p.startswith("min_time"))
        key = (parts[0], tuple(sorted((k, int(v)) for k, v in fields.items())))
        generation = statistics.median(entry["generation"]) if entry["generation"] else None
        result[key] = (statistics.median(entry["time"]), generation, entry["label"])
    return result, max((len(e["time"]) for e in samples.values()), default=0)


def find(m, function, **fields):
    return m.get((function, tuple(sorted(fields.items()))))


def default_scenario(program, runs):
    """Median elapsed µs of the GPU and host runs of the default program, and its device."""
    elapsed = {"gpu": [], "host": []}
    device = ""
    for _ in range(runs):
        out = subprocess.run([program, "--format", "csv"], check=True, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True).stdout
        for row in csv.DictReader(io.StringIO(out)):
            elapsed[row["optimizer"]].append(float(row["elapsed_us"]))
            if row["optimizer"] == "gpu":
                device = row["device"]
    return {k: statistics.median(v) for k, v in elapsed.items() if v}, device


def ratio(a, b):
    return f"{a / b:.2f}" if a is not None and b else "–"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="build directory (default: build)")
    parser.add_argument("--repetitions", type=int, default=10, help="runs of every case (default: 10)")
    parser.add_argument("--min-time", type=float, default=0.05, help="seconds per run of a case (default: 0.05)")
    parser.add_argument("--filter", default="", help="only the cases whose names match this regular expression")
    parser.add_argument("--scenario-runs", type=int, default=3, help="executions of the default program (default: 3)")
    parser.add_argument("--json", action="append", default=[], metavar="FILE",
                        help="tabulate this saved --benchmark_format=json output instead of running anything")
    args = parser.parse_args()
    outputs = []
    if args.json:
        for path in args.json:
            with open(path) as f:
                outputs.append(json.load(f))
        args.scenario_runs = 0
    else:
        bench = os.path.join(args.build, "bench")
        for name in ("generation_bench", "launch_bench"):
            if not os.access(os.path.join(bench, name), os.X_OK):
                sys.exit(f"report.py: {os.path.join(bench, name)} not found; build the project first")
            outputs.append(run_benchmarks(os.path.join(bench, name), args))
    m, runs = medians([b for o in outputs for b in o["benchmarks"]])
    # The processors the benchmarks could use (their affinity mask and processor
    # quota), which the default pool takes; saved output from before they
    # recorded it has the machine's hardware threads only.
    context = next((o["context"] for o in outputs if "context" in o), {})
    if "usable_processors" in context:
        on = f", on {context['usable_processors']} usable processors"
    elif "num_cpus" in context:
        on = f", on a machine of {context['num_cpus']} hardware threads"
    else:
        on = ""
    out = []
    out.append(f"Medians of {runs} interleaved runs of every case{on}.\n")

    # The host cases are labelled with the objective's vector unit.
    variant = next((v[2] for k, v in m.items() if k[0] in ("BM_HostObjective", "BM_HostGenerations") and v[2]), "")
    if variant:
        out.append(f"The host objective ran its {variant} variant.\n")

    out.append("| host objective, 80 evaluations | points | µs | project / floor (above 1: slower) |")
    out.append("|---|---|---|---|")
    for points in sorted({dict(k[1])["points"] for k in m if k[0] == "BM_ObjectiveFloor"}):
        floor = find(m, "BM_ObjectiveFloor", points=points)
        project = find(m, "BM_HostObjective", points=points)
        out.append(f"| objective floor | {points} | {floor[0]:.2f} | |")
        if project:
            out.append(f"| calibration objective | {points} | {project[0]:.2f} | {ratio(project[0], floor[0])} |")

    out.append("\n| host generation | NP | points | µs per generation | generation floor, µs "
               "| host / floor (above 1: slower) |")
    out.append("|---|---|---|---|---|---|")
    for (function, fields), (_, per_gen, _) in sorted(m.items()):
        if function != "BM_HostGenerations":
            continue
        f = dict(fields)
        floor = find(m, "BM_GenerationFloor", NP=f["NP"], points=f["points"])
        floor_us = floor[1] if floor else None
        floor_text = f"{floor_us:.1f}" if floor_us else "–"
        out.append(f"| host | {f['NP']} | {f['points']} | {per_gen:.1f} | {floor_text} | {ratio(per_gen, floor_us)} |")

    out.append("\n| simulated generation | NP | points | workers | µs per generation | 1 worker / k (above 1: faster) "
               "| efficiency | host / simulated (above 1: the simulated device is faster) |")
    out.append("|---|---|---|---|---|---|---|---|")
    gpu = sorted(((dict(k[1]), v) for k, v in m.items() if k[0] == "BM_GpuGenerations"),
                 key=lambda e: (e[0]["NP"], e[0]["points"], e[0]["workers"] or 10**6))
    for f, (_, per_gen, label) in gpu:
        one = find(m, "BM_GpuGenerations", NP=f["NP"], points=f["points"], workers=1)
        host = find(m, "BM_HostGenerations", NP=f["NP"], points=f["points"])
        workers = f["workers"]
        if workers == 0:
            # The default pool gives a launch one worker per ten individuals, at most the pool.
            count = re.search(r"(\d+) worker", label)
            k = min(int(count.group(1)), max(1, f["NP"] // 10)) if count else None
            workers_text = f"default ({k if k else '?'} of {count.group(1) if count else '?'})"
        else:
            workers_text, k = str(workers), workers
        efficiency = f"{one[1] / (k * per_gen):.2f}" if one and k else "–"
        out.append(f"| simulated | {f['NP']} | {f['points']} | {workers_text} | {per_gen:.1f} | "
                   f"{ratio(one[1] if one else None, per_gen)} | {efficiency} | {ratio(host[1] if host else None, per_gen)} |")

    portable = sorted(((dict(k[1]), v) for k, v in m.items() if k[0] == "BM_GpuPortableGenerations"),
                      key=lambda e: (e[0]["NP"], e[0]["points"], e[0]["workers"] or 10**6))
    if portable:
        out.append("\n| portable device math | NP | points | workers | µs per generation "
                   "| portable / platform (above 1: slower) |")
        out.append("|---|---|---|---|---|---|")
        for f, (_, per_gen, _) in portable:
            platform = find(m, "BM_GpuGenerations", **f)
            out.append(f"| portable | {f['NP']} | {f['points']} | {f['workers'] or 'default'} | {per_gen:.1f} | "
                       f"{ratio(per_gen, platform[1] if platform else None)} |")

    launches = sorted(((dict(k[1]), v) for k, v in m.items() if k[0] == "BM_EmptyLaunch"),
                      key=lambda e: e[0]["workers"] or 10**6)
    if launches:
        out.append("\n| empty launch | workers | µs |")
        out.append("|---|---|---|")
        for f, (time_us, _, label) in launches:
            out.append(f"| empty kernel, one block of 80 | {f['workers'] or label} | {time_us:.2f} |")

    if args.scenario_runs > 0 and not args.filter:
        scenario, device = default_scenario(os.path.join(args.build, "app", "calibench"), args.scenario_runs)
        out.append(f"\n| default scenario ({args.scenario_runs} executions of `calibench`) | median ms per run |")
        out.append("|---|---|")
        if "gpu" in scenario:
            out.append(f"| GPU runs ({device}) | {scenario['gpu'] / 1000:.2f} |")
        if "host" in scenario:
            out.append(f"| host runs | {scenario['host'] / 1000:.2f} |")
    print("\n".join(out))


if __name__ == "__main__":
    main()
