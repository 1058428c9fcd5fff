#!/usr/bin/python3
"""Runs tools/plot_runlength.py on a small report, made up and from the program.

usage: plot_runlength_test.py CALIBENCH TOOLS_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM, TOOLS = sys.argv[1], sys.argv[2]
sys.path.insert(0, TOOLS)
from plot_runlength import curves, steps  # noqa: E402

PNG = b"\x89PNG\r\n\x1a\n"


def run(optimizer, repetition, elapsed_ms, evaluations, hits):
    return {"repetition": repetition, "optimizer": optimizer, "elapsed_us": elapsed_ms * 1000,
            "evaluations": evaluations,
            "first_hits": [None if h is None else {"gap": g, "elapsed_ms": h[0], "evaluations": h[1], "generations": 10}
                           for g, h in zip((0.1, 0.01), hits)]}


# Three GPU runs and two host runs at gaps 0.1 and 0.01.
REPORT = {"targets": {"reference": 2.0, "gaps": [0.1, 0.01]}, "runs": [
    run("gpu", 1, 5.0, 900, [(1.0, 100), (4.0, 700)]),
    run("gpu", 2, 6.0, 1000, [(2.0, 300), None]),
    run("gpu", 3, 7.0, 1100, [(0.5, 50), None]),
    run("host", 1, 3.0, 800, [(3.0, 800), None]),
    run("host", 2, 9.0, 1200, [None, None]),
]}


class Curves(unittest.TestCase):
    def test_costs_of_the_runs_that_reached_each_target_sorted(self):
        found, gaps, longest = curves(REPORT, evaluations=False)
        self.assertEqual(gaps, [0.1, 0.01])
        self.assertEqual(longest, 9.0)
        self.assertEqual(found[("gpu", 0.1)], ([0.5, 1.0, 2.0], 3))
        self.assertEqual(found[("gpu", 0.01)], ([4.0], 3))
        self.assertEqual(found[("host", 0.1)], ([3.0], 2))
        self.assertEqual(found[("host", 0.01)], ([], 2))
        by_evaluations, _, most = curves(REPORT, evaluations=True)
        self.assertEqual(by_evaluations[("gpu", 0.1)], ([50, 100, 300], 3))
        self.assertEqual(most, 1200)

    def test_steps_rise_by_one_run_at_each_hit_and_stay_flat_after_the_last(self):
        self.assertEqual(steps([0.5, 1.0, 2.0], 4, 9.0), ([0.5, 0.5, 1.0, 2.0, 9.0], [0.0, 0.25, 0.5, 0.75, 0.75]))
        self.assertEqual(steps([], 2, 9.0), ([9.0], [0.0]))


class Script(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def draw(self, report, *args, check=True):
        path = os.path.join(self.dir.name, "report.json")
        with open(path, "w") as f:
            f.write(report if isinstance(report, str) else json.dumps(report))
        out = os.path.join(self.dir.name, "out.png")
        done = subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "plot_runlength.py"), path, out, *args],
                              capture_output=True, text=True, check=check)
        return done, out

    def test_draws_the_made_up_report_and_names_each_curve(self):
        done, out = self.draw(REPORT)
        with open(out, "rb") as f:
            self.assertEqual(f.read(8), PNG)
        self.assertIn("gpu gap 0.1: 3 of 3 runs reached it, median 1 ms", done.stdout)
        self.assertIn("host gap 0.01: 0 of 2 runs reached it", done.stdout)

    def test_draws_a_report_of_the_program(self):
        report = subprocess.run([PROGRAM, "--device", "simulated", "--device-seed", "1", "--repetitions", "3",
                                 "--format", "json"], capture_output=True, text=True, check=True).stdout
        done, out = self.draw(report, "--evaluations")
        self.assertEqual(len(done.stdout.splitlines()), 8, "two optimizers, four targets")
        self.assertTrue(os.path.getsize(out) > 0)

    def test_bad_reports(self):
        no_targets = dict(REPORT, targets=None)
        short = json.loads(json.dumps(REPORT))
        short["runs"][0]["first_hits"].pop()
        for name, report, message in (("no targets", no_targets, "no targets"),
                                      ("a run without its hits", short, "no first hit per target"),
                                      ("not JSON", "{", "not a JSON document")):
            with self.subTest(name):
                done, _ = self.draw(report, check=False)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, done.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
