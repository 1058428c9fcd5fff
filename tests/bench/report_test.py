#!/usr/bin/python3
"""Runs bench/report.py on saved benchmark output with known medians.

usage: report_test.py REPORT_PY
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

REPORT = sys.argv[1]


def run(name, times_us=(), per_generation_s=(), label="", unit="us", error=False):
    """One repetition entry per value, as --benchmark_format=json writes them."""
    entries = []
    for i, t in enumerate(times_us or per_generation_s):
        e = {"name": name + "/real_time", "run_name": name + "/real_time", "run_type": "iteration",
             "repetition_index": i, "iterations": 100, "time_unit": unit, "label": label,
             "real_time": times_us[i] if times_us else per_generation_s[i] * 1e7}
        if per_generation_s:
            e["per_generation"] = per_generation_s[i]
        if error:
            e["error_occurred"] = True
        entries.append(e)
    return entries


BENCHMARKS = (
    run("BM_ObjectiveFloor/points:8", times_us=(10.0, 12.0, 11.0))
    + run("BM_HostObjective/points:8", times_us=(14.0, 12.0, 13.2), label="avx512")
    + run("BM_GenerationFloor/NP:80/points:8", per_generation_s=(10e-6, 12e-6, 11e-6))
    + run("BM_HostGenerations/NP:80/points:8", per_generation_s=(12e-6, 13e-6, 11e-6), label="avx512")
    + run("BM_HostGenerations/NP:160/points:8", per_generation_s=(30e-6, 30e-6, 30e-6), label="avx512")
    + run("BM_GpuGenerations/NP:80/points:8/workers:1", per_generation_s=(20e-6, 21e-6, 19e-6))
    + run("BM_GpuGenerations/NP:80/points:8/workers:2", per_generation_s=(12e-6, 12e-6, 50e-6))
    + run("BM_GpuGenerations/NP:80/points:8/workers:0", per_generation_s=(7e-6,) * 3, label="simulated (15 workers)")
    + run("BM_GpuGenerations/NP:160/points:8/workers:1", per_generation_s=(1.0,) * 3, error=True)
    + run("BM_GpuPortableGenerations/NP:80/points:8/workers:1", per_generation_s=(25e-6, 26e-6, 24e-6))
    + run("BM_GpuPortableGenerations/NP:80/points:8/workers:0", per_generation_s=(8e-6,) * 3)
    + [{"name": "BM_ObjectiveFloor/points:8/real_time_median", "run_name": "BM_ObjectiveFloor/points:8/real_time",
        "run_type": "aggregate", "aggregate_name": "median", "real_time": 999.0, "time_unit": "us"}]
    + run("BM_EmptyLaunch/workers:1", times_us=(400.0, 500.0, 600.0), unit="ns")
)


def report(context):
    """The table of BENCHMARKS saved with this context."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "bench.json")
        with open(path, "w") as f:
            json.dump({"context": context, "benchmarks": BENCHMARKS}, f)
        return subprocess.run(["/usr/bin/python3", REPORT, "--json", path], capture_output=True,
                              text=True, check=True).stdout


class Table(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Google Benchmark writes a custom context value as a string.
        cls.out = report({"num_cpus": 4, "usable_processors": "2"})
        cls.rows = [[c.strip() for c in line.strip("|").split("|")] for line in cls.out.splitlines()
                    if line.startswith("| ") and not line.startswith("|---")]

    def row(self, *first):
        matching = [r for r in self.rows if tuple(r[:len(first)]) == first]
        self.assertEqual(len(matching), 1, f"one row starting {first} in:\n{self.out}")
        return matching[0]

    def test_header_counts_runs_and_the_processors_the_benchmarks_could_use(self):
        self.assertIn("Medians of 3 interleaved runs of every case, on 2 usable processors.", self.out)
        # Output saved before the benchmarks recorded it names the machine's threads as such.
        self.assertIn("every case, on a machine of 4 hardware threads.", report({"num_cpus": 4}))

    def test_names_the_objectives_vector_unit(self):
        self.assertIn("The host objective ran its avx512 variant.", self.out)

    def test_objective_against_the_floor(self):
        self.assertEqual(self.row("objective floor", "8"), ["objective floor", "8", "11.00", ""])
        # Median 13.2 of the objective against 11 of the floor; the aggregate entry (999) is ignored.
        self.assertEqual(self.row("calibration objective", "8")[2:], ["13.20", "1.20"])

    def test_host_generation_against_the_generation_floor(self):
        self.assertEqual(self.row("host", "80", "8")[3:], ["12.0", "11.0", "1.09"])
        # No floor of that size measured: no ratio.
        self.assertEqual(self.row("host", "160", "8")[3:], ["30.0", "–", "–"])

    def test_simulated_ratios(self):
        # Time ratios with the host (12 us) and the one-worker case (20 us) as the numerator.
        self.assertEqual(self.row("simulated", "80", "8", "1")[4:], ["20.0", "1.00", "1.00", "0.60"])
        # An outlier repetition does not move the median; efficiency 20 / (2 x 12).
        self.assertEqual(self.row("simulated", "80", "8", "2")[4:], ["12.0", "1.67", "0.83", "1.00"])
        # The default pool's size comes from its label; a launch of 80 uses one worker per
        # ten individuals, 8 of the 15: 20 / (8 x 7).
        self.assertEqual(self.row("simulated", "80", "8", "default (8 of 15)")[4:], ["7.0", "2.86", "0.36", "1.71"])

    def test_every_ratio_header_says_which_way_is_better(self):
        headers = [line for line in self.out.splitlines() if line.startswith("| ") and " / " in line]
        self.assertEqual(len(headers), 4, self.out)
        for header in headers:
            for cell in header.split("|"):
                if " / " in cell:
                    self.assertIn("(above 1: ", cell, header)
        self.assertIn("host / simulated (above 1: the simulated device is faster)", self.out)

    def test_portable_math_against_the_platform_case(self):
        self.assertEqual(self.row("portable", "80", "8", "1")[4:], ["25.0", "1.25"])
        self.assertEqual(self.row("portable", "80", "8", "default")[4:], ["8.0", "1.14"])

    def test_failed_runs_are_left_out(self):
        self.assertFalse([r for r in self.rows if r[:2] == ["simulated", "160"]], self.out)

    def test_launch_in_microseconds(self):
        self.assertEqual(self.row("empty kernel, one block of 80", "1")[2], "0.50")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
