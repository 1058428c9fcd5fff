#!/usr/bin/python3
"""Runs the scripts under tools/ on small inputs.

usage: tools_test.py CALIBENCH TOOLS_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM, TOOLS = sys.argv[1], sys.argv[2]
PNG = b"\x89PNG\r\n\x1a\n"


def run(*args, check=True):
    return subprocess.run(list(args), capture_output=True, text=True, check=check)


def tool(name, *args, check=True):
    return run("/usr/bin/python3", os.path.join(TOOLS, name), *args, check=check)


class MakeTarget(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def make(self, name, *args):
        out = os.path.join(self.dir.name, name + ".json")
        tool("make_target.py", out, *args)
        with open(out) as f, open(os.path.join(self.dir.name, name + ".camera.json")) as c:
            return out, json.load(f), json.load(c)

    def test_points_faces_and_whole_pixels(self):
        for points, faces in ((9, 1), (10, 2), (13, 3), (48, 3)):
            with self.subTest(points=points, faces=faces):
                _, problem, camera = self.make(f"t{points}", "--points", str(points), "--faces", str(faces))
                pts = problem["points"]
                self.assertEqual(len(pts), points)
                on = {axis for p in pts for axis in "xyz" if p[axis] == -4.0}
                self.assertEqual(len(on), faces)
                for p in pts:
                    self.assertEqual(sum(p[axis] == -4.0 for axis in "xyz"), 1, p)  # inside one face
                    self.assertTrue(all(-4.0 <= p[axis] < 4.0 for axis in "xyz"), p)
                    self.assertIsInstance(p["column"], int)
                    self.assertGreater(p["column"], 0)
                    self.assertGreater(p["row"], 0)
                self.assertEqual(len({(p["x"], p["y"], p["z"]) for p in pts}), points, "distinct points")
                # Without noise only the rounding moves a point: at most half a pixel per axis.
                self.assertLessEqual(camera["rms_error"], 0.5 ** 0.5)

    def test_decimals_keep_the_positions_to_that_many_digits(self):
        _, problem, camera = self.make("d", "--points", "12", "--decimals", "2")
        _, whole, _ = self.make("w", "--points", "12")
        self.assertTrue(any(not float(p["column"]).is_integer() for p in problem["points"]))
        for p, q in zip(problem["points"], whole["points"]):
            self.assertEqual(round(p["column"], 2), p["column"])
            self.assertLessEqual(abs(p["column"] - q["column"]), 0.5 + 0.005)
        # Rounding to a hundredth moves a point by at most 0.005 px per axis.
        self.assertLessEqual(camera["rms_error"], 0.005 * 2 ** 0.5)

    def test_noise_is_seeded(self):
        _, a, ca = self.make("a", "--points", "12", "--noise", "2", "--seed", "3")
        _, b, _ = self.make("b", "--points", "12", "--noise", "2", "--seed", "3")
        _, c, _ = self.make("c", "--points", "12", "--noise", "2", "--seed", "4")
        _, exact, ce = self.make("e", "--points", "12")
        self.assertEqual(a, b)
        self.assertNotEqual(a, c)
        self.assertGreater(ca["rms_error"], ce["rms_error"])
        self.assertEqual(ca["noise"], 2)
        self.assertEqual(ca["seed"], 3)

    def test_the_program_calibrates_a_generated_target(self):
        out, _, _ = self.make("p", "--points", "12")
        done = run(PROGRAM, "--problem", out, "--repetitions", "1", "--generations", "20", "--format", "csv",
                   "--optimizers", "host")
        self.assertEqual(done.stderr, "")
        self.assertEqual(len(done.stdout.splitlines()), 2)

    def test_bad_arguments(self):
        for args in (("--points", "3"), ("--faces", "4"), ("--noise", "-1"), ()):
            with self.subTest(args=args):
                done = tool("make_target.py", *((os.path.join(self.dir.name, "x.json"),) if args else ()), *args,
                            check=False)
                self.assertEqual(done.returncode, 2)
                self.assertIn("usage:", done.stderr)


class Plots(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def assert_png(self, path):
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), PNG)

    def test_trace_and_reprojection_of_a_short_run(self):
        trace, report = self.path("trace.csv"), self.path("report.json")
        box = os.path.join(TOOLS, "..", "examples", "box.json")
        with open(report, "w") as f:
            subprocess.run([PROGRAM, "--repetitions", "2", "--generations", "40", "--device", "simulated",
                            "--device-seed", "1", "--trace", trace, "--format", "json"], stdout=f, check=True)
        tool("plot_trace.py", trace, self.path("trace.png"))
        self.assert_png(self.path("trace.png"))
        tool("plot_reprojection.py", box, report, self.path("points.png"))
        self.assert_png(self.path("points.png"))
        tool("plot_trace.py", trace, self.path("rms.png"), "--problem", box, "--threshold", "0.05")
        self.assert_png(self.path("rms.png"))

    def test_the_reprojection_legend_gives_the_rms_of_the_residuals_drawn(self):
        # Fractional positions: the runs fit them rounded, the answer as written.
        problem, report = self.path("target.json"), self.path("report.json")
        tool("make_target.py", problem, "--points", "30", "--decimals", "2", "--noise", "0.3")
        with open(report, "w") as f:
            subprocess.run([PROGRAM, "--problem", problem, "--repetitions", "2", "--device", "simulated",
                            "--device-seed", "1", "--format", "json"], stdout=f, stderr=subprocess.DEVNULL, check=True)
        with open(report) as f:
            doc = json.load(f)
        lines = tool("plot_reprojection.py", problem, report, self.path("points.png")).stdout.splitlines()
        self.assert_png(self.path("points.png"))
        self.assertEqual(len(lines), 3, lines)
        for line, optimizer in zip(lines, ("gpu", "host")):
            best = min((r for r in doc["runs"] if r["optimizer"] == optimizer), key=lambda r: r["best_objective"])
            self.assertIn("against the whole pixels it fitted", line)
            self.assertAlmostEqual(float(line.split("RMS ")[1].split()[0]), best["rms_error"], delta=1e-6)
        self.assertIn("against the measured positions", lines[2])
        self.assertAlmostEqual(float(lines[2].split("RMS ")[1].split()[0]), doc["answer"]["rms_error"], delta=1e-6)
        self.assertLess(doc["answer"]["rms_error"], min(r["rms_error"] for r in doc["runs"]))

    def test_a_file_that_is_no_trace_is_refused(self):
        with open(self.path("bad.csv"), "w") as f:
            f.write("a,b\n1,2\n")
        done = tool("plot_trace.py", self.path("bad.csv"), self.path("bad.png"), check=False)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("not a trace", done.stderr)
        self.assertFalse(os.path.exists(self.path("bad.png")))



class FilesThatCannotBeOpened(unittest.TestCase):
    def test_each_script_names_the_file_in_one_line_without_a_traceback(self):
        missing = "/no/such/dir/missing"
        cases = [
            ("make_target.py", missing + ".json"),
            ("plot_reprojection.py", missing + ".json", missing + ".json", missing + ".png"),
            ("plot_runlength.py", missing + ".json", missing + ".png"),
            ("plot_sweep.py", missing + ".csv", missing + ".png"),
            ("plot_trace.py", missing + ".csv", missing + ".png"),
        ]
        for name, *args in cases:
            with self.subTest(name):
                r = tool(name, *args, check=False)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr, f"{name}: {args[0]}: No such file or directory\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
