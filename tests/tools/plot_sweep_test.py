#!/usr/bin/python3
"""Runs tools/plot_sweep.py on small sweeps, made up and from the program, and
tools/plot_break_even.py on a made-up sweep and model.

usage: plot_sweep_test.py CALIBENCH TOOLS_DIR
"""
import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM, TOOLS = sys.argv[1], sys.argv[2]
sys.path.insert(0, TOOLS)
from plot_sweep import break_even  # noqa: E402

PNG = b"\x89PNG\r\n\x1a\n"
HEADER = ("population,optimizer,device,repetitions,generations,us_per_generation_median,us_per_generation_q1,"
          "us_per_generation_q3,us_per_generation_min,us_per_generation_max,us_per_generation_cv,"
          "host_to_gpu_time_ratio\n")


def curve(times):
    """{value: (median, q1, q3)} with the quartiles at the median."""
    return {v: (t, t, t) for v, t in times.items()}


def rows(optimizer, device, times):
    return "".join(f"{v},{optimizer},{device},3,100,{t},{t * 0.9},{t * 1.1},{t * 0.8},{t * 1.2},0.1,\n"
                   for v, t in times.items())


ERT_HEADER = HEADER.rstrip("\n") + ",noisy,not_monotonic,ert_gap,ert_ms\n"
MODEL_HEADER = "form,device_math,population,points,reproduction_cycles,spread_cycles,period,clock_mhz\n"
VALUES = (10, 20, 40, 80)


def sweep_rows(optimizer, device, time, ert):
    return "".join(f"{v},{optimizer},{device},3,100,{time(v)},{time(v)},{time(v)},{time(v)},{time(v)},0.1,,"
                   f"false,false,0.01,{ert(v)}\n" for v in VALUES)


class BreakEven(unittest.TestCase):
    def test_crossings(self):
        host = curve({10: 10.0, 20: 20.0, 40: 40.0, 80: 80.0})
        cases = [
            # Host time = value, GPU 30 us: equal at 30 exactly, which the log-log line through
            # (20, 2/3) and (40, 4/3) also gives.
            ("one crossing", {10: 30.0, 20: 30.0, 40: 30.0, 80: 30.0}, 30.0),
            ("faster everywhere", {10: 1.0, 20: 1.0, 40: 1.0, 80: 1.0}, None),
            ("slower at the largest", {10: 1.0, 20: 1.0, 40: 1.0, 80: 100.0}, None),
            # Faster at 20, slower at 40, faster from 80 on: the last crossing, at sqrt(40 * 80).
            ("noise before the last crossing", {10: 20.0, 20: 10.0, 40: 80.0, 80: 40.0}, (40 * 80) ** 0.5),
        ]
        for name, gpu, expected in cases:
            with self.subTest(name):
                at = break_even(host, curve(gpu))
                if expected is None:
                    self.assertIsNone(at)
                else:
                    self.assertAlmostEqual(at, expected, places=9)

    def test_only_values_of_both_curves_count(self):
        host = curve({10: 10.0, 20: 20.0, 40: 40.0})
        self.assertAlmostEqual(break_even(host, curve({10: 30.0, 40: 30.0, 640: 1.0})), 30.0, places=9)


class Files(unittest.TestCase):
    """A temporary folder for the inputs and pictures of a test."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def assertPng(self, path):
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), PNG)


class Script(Files):
    def plot(self, *args):
        return subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "plot_sweep.py"), *args],
                              capture_output=True, text=True)

    def test_two_files_one_picture_and_the_break_even_of_each_gpu_curve(self):
        times = {10: 10.0, 20: 20.0, 40: 40.0, 80: 80.0}
        a = self.write("a.csv", HEADER + rows("gpu", "simulated (8 workers)", dict.fromkeys(times, 30.0))
                       + rows("host", "host", times))
        b = self.write("b.csv", HEADER + rows("gpu", "simulated (1 worker)", {v: 2 * t for v, t in times.items()}))
        done = self.plot(a, b, self.path("out.png"), "--title", "small")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(), [
            "gpu: simulated (1 worker): not faster than the host at the largest population of the sweep",
            "gpu: simulated (8 workers): break-even at population 30",
        ])
        self.assertPng(self.path("out.png"))

    def test_expected_running_times_instead_of_times_per_generation(self):
        # Per generation the GPU (30 us) is faster from 30 on; to the target, with ERTs of value / 10 ms
        # on the host and 5 ms on the GPU, from 50 on; at 10 no GPU run reached it.
        values = (10, 20, 40, 80)

        def ert_rows(optimizer, device, ert):
            return "".join(f"{v},{optimizer},{device},3,100,{t},{t},{t},{t},{t},0.1,,false,false,0.01,{e}\n"
                           for v, t, e in ert)
        host = ert_rows("host", "host", [(v, float(v), v / 10) for v in values])
        gpu = ert_rows("gpu", "simulated (8 workers)", [(v, 30.0, "inf" if v == 10 else 5.0) for v in values])
        path = self.write("ert.csv", ERT_HEADER + gpu + host)
        done = self.plot(path, self.path("ert.png"), "--ert")
        self.assertEqual(done.returncode, 0, done.stderr)
        # The last crossing lies between 40 (host 4 ms, GPU 5) and 80 (8 and 5), on the log-log line.
        self.assertEqual(done.stdout.splitlines(), ["gpu: simulated (8 workers): break-even at population 50"])
        self.assertPng(self.path("ert.png"))
        done = self.plot(self.write("old.csv", HEADER + rows("host", "host", {8: 1.0})), self.path("x.png"), "--ert")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("no ert_ms column", done.stderr)
        no_reference = ERT_HEADER + "8,host,host,3,100,1,1,1,1,1,0.1,,false,false,,\n"
        done = self.plot(self.write("none.csv", no_reference), self.path("x.png"), "--ert")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("no expected running times", done.stderr)

    def test_a_sweep_of_the_program(self):
        sweep = subprocess.run([PROGRAM, "--sweep", "population=4,16,64", "--repetitions", "2", "--generations", "10",
                                "--device", "simulated", "--workers", "2", "--format", "csv"],
                               capture_output=True, text=True, check=True)
        done = self.plot(self.write("p.csv", sweep.stdout), self.path("p.png"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(done.stdout.splitlines()), 1, done.stdout)
        self.assertTrue(done.stdout.startswith("gpu: simulated (2 workers): "), done.stdout)
        self.assertPng(self.path("p.png"))

    def test_bad_input(self):
        cases = [
            ("not a sweep", "repetition,optimizer,device\n1,host,host\n", "not a sweep"),
            ("no rows", HEADER, "no rows"),
            ("a row twice", HEADER + rows("host", "host", {8: 1.0}) * 2, "twice"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                done = self.plot(self.write("bad.csv", text), self.path("bad.png"))
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(self.path("bad.png")))
        done = self.plot(self.path("out.png"))
        self.assertEqual(done.returncode, 2)
        self.assertIn("usage:", done.stderr)


class BreakEvenPicture(Files):
    """tools/plot_break_even.py on a made-up sweep and model."""

    def plot(self, *args):
        return subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "plot_break_even.py"), *args],
                              capture_output=True, text=True)

    def sweep(self):
        # The host takes v us per generation and v / 10 ms to the target; the simulated device
        # 30 us and 6 ms, so the GPU optimizer needs 200 generations to the target.
        return self.write("sweep.csv", ERT_HEADER + sweep_rows("gpu", "simulated (4 workers)", lambda v: 30.0,
                                                               lambda v: 6.0)
                          + sweep_rows("host", "host", float, lambda v: v / 10))

    def test_modelled_curves_and_their_break_even(self):
        # tuned: 20000 + 100000 / 10 cycles at 1000 MHz = 30 us per generation, equal to the host's
        # at 30; to the target 200 x 30 us = 6 ms, the host's at 60. baseline: 60 us, equal at 60;
        # 12 ms to the target, above the host's 8 ms at the largest population. The rows with 64
        # points or portable math are not drawn (they would repeat a population).
        model = self.write("model.csv", MODEL_HEADER + "".join(
            f"tuned,platform,{v},8,20000,100000,10,1000\nbaseline,platform,{v},8,60000,0,10,1000\n"
            f"tuned,platform,{v},64,1,1,10,1000\ntuned,portable,{v},8,1,1,10,1000\n" for v in VALUES))
        done = self.plot(self.sweep(), model, self.path("out.png"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(), [
            "baseline form, modelled, per generation: break-even at population 60",
            "baseline form, modelled, to the target: no break-even in the sweep",
            "tuned form, modelled, per generation: break-even at population 30",
            "tuned form, modelled, to the target: break-even at population 60",
        ])
        self.assertPng(self.path("out.png"))

    def test_bad_input(self):
        sweep = self.sweep()
        cases = [
            ("a column missing", MODEL_HEADER.replace(",clock_mhz", "") + "tuned,platform,10,8,1,1,10\n",
             "no column clock_mhz"),
            ("no rows of these points", MODEL_HEADER + "tuned,platform,10,64,1,1,10,1000\n",
             "no rows with 8 points and platform math"),
            ("a population twice", MODEL_HEADER + "tuned,platform,10,8,1,1,10,1000\n" * 2, "twice"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                done = self.plot(sweep, self.write("bad.csv", text), self.path("bad.png"))
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(self.path("bad.png")))
        host_only = self.write("host.csv", ERT_HEADER + sweep_rows("host", "host", float, lambda v: 1.0))
        done = self.plot(host_only, self.write("m.csv", MODEL_HEADER + "tuned,platform,10,8,1,1,10,1000\n"),
                         self.path("bad.png"))
        self.assertIn("needs the host and the GPU optimizer's rows", done.stderr)
        done = self.plot(sweep, self.path("missing.csv"), self.path("bad.png"))
        self.assertEqual(done.returncode, 1)
        self.assertIn("missing.csv", done.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
