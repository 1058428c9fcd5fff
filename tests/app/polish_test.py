#!/usr/bin/python3
"""The program's answer against an independent least-squares solve, and the
runs that end in another minimum.

usage: polish_test.py CALIBENCH SOURCE_DIR

For each problem (the README's, and targets generated with and without noise)
the program's JSON report gives the answer: the polished camera of lowest
objective, with standard errors. Here SciPy's least_squares solves the same
problem on the positions as the file writes them, from every run's best row
(the same starts the program polishes), with this script's own projection (a
rotation matrix product, not the program's expanded terms); the covariance is
(J^T J)^-1 SSR / (2m - 8) with J by complex-step differentiation. The answer's
objective must agree to 1e-6 relative, its standard errors to 1 %.
"""
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from scipy.optimize import least_squares

PROGRAM, SOURCE = sys.argv[1], sys.argv[2]
NAMES = ("fx", "fy", "alfa", "beta", "gama", "tx", "ty", "tz")
DEFAULT_BOUNDS = {"fx": (100, 5000), "fy": (100, 5000), "alfa": (-1.6, 1.6), "beta": (-1.6, 1.6),
                  "gama": (-1.6, 1.6), "tx": (-50, 50), "ty": (-50, 50), "tz": (10, 500)}
OBJECTIVE_TOLERANCE = 1e-6
ERROR_TOLERANCE = 0.01


def rotation(a, b, g):
    ca, sa, cb, sb, cg, sg = np.cos(a), np.sin(a), np.cos(b), np.sin(b), np.cos(g), np.sin(g)
    one, zero = ca ** 0, ca * 0
    rx = np.array([[one, zero, zero], [zero, ca, -sa], [zero, sa, ca]])
    ry = np.array([[cb, zero, sb], [zero, one, zero], [-sb, zero, cb]])
    rz = np.array([[cg, -sg, zero], [sg, cg, zero], [zero, zero, one]])
    return rz @ ry @ rx


class Problem:
    def __init__(self, path):
        with open(path) as f:
            doc = json.load(f)
        # Observed as the program counts it: both positions round to at least 1.
        points = [p for p in doc["points"] if math.floor(p["column"] + 0.5) > 0 and math.floor(p["row"] + 0.5) > 0]
        self.body = np.array([[p["x"], p["y"], p["z"]] for p in points]).T
        self.seen = np.array([[p["column"], p["row"]] for p in points])
        self.center = np.array([doc["center"]["column"], doc["center"]["row"]])
        given = doc.get("bounds", {})
        self.bounds = [tuple(given.get(n, DEFAULT_BOUNDS[n])) for n in NAMES]

    def residuals(self, v):
        camera = rotation(v[2], v[3], v[4]) @ self.body + np.array([[v[5]], [v[6]], [v[7]]])
        projected = np.stack([v[0] * camera[0] / camera[2], v[1] * camera[1] / camera[2]], axis=1) + self.center
        return (self.seen - projected).ravel()

    def jacobian(self, v):
        step = 1e-20
        columns = []
        for j in range(8):
            shifted = np.array(v, dtype=complex)
            shifted[j] += 1j * step
            columns.append(self.residuals(shifted).imag / step)
        return np.array(columns).T

    def solve(self, start):
        lower, upper = zip(*self.bounds)
        x0 = np.clip(np.array(start, dtype=float), lower, upper)
        fit = least_squares(self.residuals, x0, jac=lambda v: self.jacobian(v), bounds=(lower, upper),
                            method="trf", x_scale="jac", ftol=1e-15, xtol=1e-15, gtol=1e-15, max_nfev=2000)
        return fit.x, math.sqrt(2 * fit.cost)

    def standard_errors(self, v, objective):
        j = self.jacobian(v)
        m = self.seen.shape[0]
        covariance = np.linalg.inv(j.T @ j) * objective ** 2 / (2 * m - 8)
        errors = np.sqrt(np.diag(covariance))
        return errors, covariance[0, 7] / (errors[0] * errors[7])


def run(*args):
    done = subprocess.run([PROGRAM, *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"calibench {' '.join(args)}: exit {done.returncode}: {done.stderr}")
    return done


def tool(*args):
    subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "tools", "make_target.py"), *args], check=True)


def readme_problem(directory):
    """The README's complete small problem, as a file."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    block = re.search(r"A complete small problem.*?```json\n(.*?)```", text, re.S)
    path = os.path.join(directory, "readme.json")
    with open(path, "w") as f:
        f.write(block.group(1))
    return path


class Answer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        tool("--points", "40", "--decimals", "3", os.path.join(d, "clean.json"))
        tool("--points", "100", "--noise", "0.5", "--seed", "7", os.path.join(d, "noisy.json"))
        cls.problems = {
            "built-in box": os.path.join(SOURCE, "examples", "box.json"),
            "examples/target48.json": os.path.join(SOURCE, "examples", "target48.json"),
            "README example": readme_problem(d),
            "generated, 40 points, fractional": os.path.join(d, "clean.json"),
            "generated, 100 points, 0.5 px noise": os.path.join(d, "noisy.json"),
        }

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def check(self, name, path):
        report = json.loads(run("--problem", path, "--repetitions", "3", "--device", "simulated", "--device-seed", "1",
                                "--format", "json").stdout)
        answer = report["answer"]
        problem = Problem(path)
        # The lowest of SciPy's optima from every run's best row.
        fits = [problem.solve([r["best"][n] for n in NAMES]) for r in report["runs"]]
        v, objective = min(fits, key=lambda fit: fit[1])
        self.assertLessEqual(abs(answer["objective"] - objective), OBJECTIVE_TOLERANCE * objective,
                             f"answer {answer['objective']!r}, SciPy {objective!r}")
        self.assertEqual(answer["rank"], 8)
        errors, correlation = problem.standard_errors(v, objective)
        for k, n in enumerate(NAMES):
            with self.subTest(parameter=n):
                self.assertLessEqual(abs(answer["standard_errors"][n] - errors[k]), ERROR_TOLERANCE * errors[k],
                                     f"{n}: answer {answer['standard_errors'][n]!r}, (J^T J)^-1 s^2 {errors[k]!r}")
        self.assertAlmostEqual(answer["correlation_fx_tz"], correlation, delta=ERROR_TOLERANCE)
        return answer

    def test_each_problem(self):
        for name, path in self.problems.items():
            with self.subTest(problem=name):
                self.check(name, path)

    def test_the_noisy_target_recovers_its_known_camera_within_its_errors(self):
        answer = self.check("noisy", self.problems["generated, 100 points, 0.5 px noise"])
        with open(os.path.join(self.dir.name, "noisy.camera.json")) as f:
            known = json.load(f)
        for n in NAMES:
            with self.subTest(parameter=n):
                self.assertLess(abs(answer["best"][n] - known[n]), 4 * answer["standard_errors"][n])


class MirrorMinima(unittest.TestCase):
    """A plane grid seen obliquely has a mirror minimum, which some runs of
    either optimizer reach (with these seeds three GPU runs and one host run)."""

    def test_the_runs_in_another_minimum_are_named(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "plane.json")
            tool("--points", "63", "--faces", "1", path)
            common = ("--problem", path, "--repetitions", "10", "--device", "simulated", "--device-seed", "1")
            report = json.loads(run(*common, "--format", "json").stdout)
            text = run(*common, "--polish")
            problem = Problem(path)
        answer = report["answer"]
        other = {"gpu": [], "host": []}
        for r in report["runs"]:
            polished = r["polished"]
            if polished["other_minimum"]:
                other[r["optimizer"]].append(r["repetition"])
                # A minimum of its own: SciPy from there does not reach the answer.
                _, objective = problem.solve([polished["best"][n] for n in NAMES])
                self.assertGreater(objective, 10 * answer["objective"])
                self.assertAlmostEqual(objective, polished["objective"], delta=1e-6 * objective)
            else:
                self.assertAlmostEqual(polished["objective"], answer["objective"], delta=1e-6 * answer["objective"])
        self.assertTrue(other["gpu"] and other["host"], other)
        conditions = {c["name"]: c["detail"] for c in answer["conditions"]}
        self.assertEqual(list(conditions), ["runs disagree"])
        for optimizer, repetitions in other.items():
            listed = f"{len(repetitions)} of 10 {optimizer} runs ended in another minimum"
            self.assertIn(listed, conditions["runs disagree"])
            named = ("repetitions " if len(repetitions) > 1 else "repetition ") + ", ".join(map(str, repetitions))
            self.assertIn(f"): {named}", conditions["runs disagree"])
        self.assertIn("  runs disagree: " + conditions["runs disagree"] + "\n", text.stdout)
        self.assertIn("calibench: warning: runs disagree: " + conditions["runs disagree"] + "\n", text.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
