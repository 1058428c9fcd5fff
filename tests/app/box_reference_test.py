#!/usr/bin/python3
"""The built-in box's reference optimum, determined independently: SciPy's
bounded least squares on the box's observations from many starts.

usage: box_reference_test.py CALIBENCH SOURCE_DIR
"""
import json
import os
import subprocess
import sys
import unittest

import numpy as np
from scipy.optimize import least_squares

PROGRAM, SOURCE = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tools"))
from camera import PARAMETERS, project  # noqa: E402

STARTS = 40
# Agreement of the starts that find the optimum, and of the program's value with it.
RELATIVE = 1e-12


def objective_and_starts(problem):
    """The least objective (square root of the summed squared residuals) over the
    starts, and how many starts reached it."""
    center = (problem["center"]["column"], problem["center"]["row"])
    points = [p for p in problem["points"] if p["column"] > 0 and p["row"] > 0]
    lower = np.array([problem["bounds"][n][0] for n in PARAMETERS])
    upper = np.array([problem["bounds"][n][1] for n in PARAMETERS])

    def residuals(v):
        camera = dict(zip(PARAMETERS, v))
        out = []
        for p in points:
            column, row = project(camera, center, p["x"], p["y"], p["z"])
            out += [column - p["column"], row - p["row"]]
        return np.array(out)

    rng = np.random.default_rng(7)
    found = []
    for _ in range(STARTS):
        start = lower + rng.random(8) * (upper - lower)
        start[7] = lower[7] + rng.random() * 100  # depths the body is seen from
        fit = least_squares(residuals, start, bounds=(lower, upper), x_scale="jac", xtol=1e-15, ftol=1e-15,
                            gtol=1e-15, max_nfev=5000)
        found.append(np.sqrt(2 * fit.cost))
    best = min(found)
    return best, sum(f <= best * (1 + RELATIVE) for f in found)


def run_json(*args):
    done = subprocess.run([PROGRAM, "--format", "json", *args], capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


class BoxReference(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(SOURCE, "examples", "box.json")) as f:
            cls.problem = json.load(f)
        cls.optimum, cls.reached = objective_and_starts(cls.problem)

    def test_many_starts_agree_on_the_optimum(self):
        self.assertGreaterEqual(self.reached, STARTS // 2, "a minimum most starts reach, not a lucky one")

    def test_the_program_and_the_box_file_carry_it(self):
        doc = run_json("--optimizers", "host", "--repetitions", "1", "--generations", "10")
        self.assertEqual(doc["targets"]["reference_source"], "problem")
        for value in (doc["targets"]["reference"], self.problem["reference"]):
            self.assertAlmostEqual(value / self.optimum, 1, delta=RELATIVE)
        # The program's own least-squares polish finds the same optimum.
        self.assertAlmostEqual(doc["answer"]["objective"] / self.optimum, 1, delta=1e-9)

    def test_no_host_run_goes_below_it_and_a_long_one_comes_close(self):
        doc = run_json("--optimizers", "host", "--repetitions", "3", "--fixed-generations", "--generations", "500")
        for run in doc["runs"]:
            self.assertGreaterEqual(run["best_objective"], self.optimum * (1 - RELATIVE))
            self.assertLess(run["best_objective"], self.optimum * (1 + 1e-4))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
