#!/usr/bin/python3
"""The joint calibration of multi-view problem files, end to end.

usage: multiview_test.py CALIBENCH

Targets are generated here with OpenCV's own projection (cv2.projectPoints,
its distortion model, cv2.Rodrigues for the poses) from a known camera with
lens distortion and a principal point off the image centre. The program's
joint calibration must recover that camera within three standard errors at
the noise level, reach the minimum that cv2.calibrateCamera reaches from the
same observations, and write a camera file that cv2.FileStorage reads back
with the same matrix, coefficients and poses; --view times the view it names.
"""
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

import cv2
import numpy as np

PROGRAM = sys.argv[1]
NAMES = ("fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2", "k3")
# fx, fy, cx, cy, k1, k2, p1, p2, k3 of a 640 x 480 camera with barrel distortion.
CAMERA = (810.0, 795.0, 334.0, 229.0, -0.28, 0.11, 0.0012, -0.0009, -0.015)
SIGMA = 0.25
BODY = [(2.0 * c - 8, 2.0 * r - 5, 0.0) for r in range(6) for c in range(9)]


def rotation(a, b, g):
    rx = np.array([[1, 0, 0], [0, math.cos(a), -math.sin(a)], [0, math.sin(a), math.cos(a)]])
    ry = np.array([[math.cos(b), 0, math.sin(b)], [0, 1, 0], [-math.sin(b), 0, math.cos(b)]])
    rz = np.array([[math.cos(g), -math.sin(g), 0], [math.sin(g), math.cos(g), 0], [0, 0, 1]])
    return rz @ ry @ rx


def poses(views):
    """Angles alfa, beta, gama and translation of each view."""
    return [((0.45 * math.cos(0.9 * v), 0.4 * math.sin(1.3 * v), 0.3 * math.sin(2.1 * v)),
             (1.5 * math.sin(v), -math.cos(1.7 * v), 30 + 2 * math.sin(0.7 * v))) for v in range(views)]


def matrix(camera):
    fx, fy, cx, cy = camera[:4]
    return np.array([[fx, 0, cx], [0, fy, cy], [0, 0, 1]], dtype=float)


def generate(path, views=10, seed=7, extra=None):
    """Writes a multi-view problem file; returns each view's observed positions."""
    random = np.random.default_rng(seed)
    seen = []
    for angles, t in poses(views):
        rvec, _ = cv2.Rodrigues(rotation(*angles))
        image, _ = cv2.projectPoints(np.array(BODY), rvec, np.array(t), matrix(CAMERA), np.array(CAMERA[4:]))
        seen.append(image.reshape(-1, 2) + random.normal(0, SIGMA, (len(BODY), 2)))
    doc = {"center": {"column": 320, "row": 240}, "image": {"width": 640, "height": 480},
           "points": [{"x": x, "y": y, "z": z} for x, y, z in BODY],
           "views": [{"name": "view%02d.png" % v,
                      "observed": [{"column": float(c), "row": float(r)} for c, r in s]} for v, s in enumerate(seen)],
           "bounds": {"alfa": [-3.2, 3.2], "beta": [-3.2, 3.2], "gama": [-3.2, 3.2]}}
    doc.update(extra or {})
    with open(path, "w") as f:
        json.dump(doc, f)
    return seen


def calibench(*args):
    return subprocess.run([PROGRAM, *args], capture_output=True, text=True, timeout=120)


class JointCalibration(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.problem = os.path.join(cls.folder.name, "views.json")
        cls.seen = generate(cls.problem)
        cls.camera_file = os.path.join(cls.folder.name, "cam.yml")
        run = calibench("--problem", cls.problem, "--optimizers", "host", "-r", "1", "--format", "json",
                        "--camera-out", cls.camera_file)
        assert run.returncode == 0, run.stderr
        cls.joint = json.loads(run.stdout)["joint_calibration"]
        cls.stderr = run.stderr

    def test_recovers_the_known_camera_within_three_standard_errors(self):
        j = self.joint
        self.assertTrue(j["calibrated"] and j["converged"])
        self.assertEqual(j["observed_points"], 540)
        self.assertEqual(j["estimated_parameters"], 69)
        for name, known in zip(NAMES, CAMERA):
            with self.subTest(name):
                estimate, error = j["intrinsics"][name], j["standard_errors"][name]
                self.assertLess(abs(estimate - known), 3 * error)
        # Not a loose bound: fx to half a percent, the principal point to 4 px.
        self.assertLess(j["standard_errors"]["fx"], 4)
        self.assertLess(j["standard_errors"]["cx"], 4)
        # At the noise level: the RMS distance of 2-D noise, less the parameters' share.
        expected = SIGMA * math.sqrt(2 * j["degrees_of_freedom"] / (2 * j["observed_points"]))
        self.assertAlmostEqual(j["rms_error"], expected, delta=0.1 * expected)
        for v, view in enumerate(j["views"]):
            self.assertEqual(view["start"], "answer" if v == 0 else "host run")
            self.assertLess(view["rms_error"], 2 * expected)

    def test_reaches_the_minimum_that_opencv_reaches(self):
        j = self.joint
        body = [np.array(BODY, dtype=np.float32)] * len(self.seen)
        seen = [s.astype(np.float32) for s in self.seen]
        start = matrix((800, 800, 320, 240))
        rms, k, d, _, _ = cv2.calibrateCamera(body, seen, (640, 480), start, np.zeros(5),
                                              flags=cv2.CALIB_USE_INTRINSIC_GUESS,
                                              criteria=(cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 1000, 1e-15))
        theirs = (k[0, 0], k[1, 1], k[0, 2], k[1, 2], *d.ravel())
        for name, value in zip(NAMES, theirs):
            with self.subTest(name):
                # Far within the standard error: the same minimum (OpenCV fits single-precision positions).
                self.assertLess(abs(j["intrinsics"][name] - value), 0.02 * j["standard_errors"][name])
        self.assertAlmostEqual(j["rms_error"], rms, delta=1e-4 * rms)

    def test_the_camera_file_reads_back_in_opencv(self):
        j = self.joint
        storage = cv2.FileStorage(self.camera_file, cv2.FILE_STORAGE_READ)
        self.assertTrue(storage.isOpened())
        self.assertEqual(storage.getNode("image_width").real(), 640)
        self.assertEqual(storage.getNode("image_height").real(), 480)
        k = storage.getNode("camera_matrix").mat()
        d = storage.getNode("distortion_coefficients").mat()
        self.assertEqual(k.shape, (3, 3))
        self.assertEqual(d.shape, (5, 1))
        i = j["intrinsics"]
        np.testing.assert_array_equal(k, matrix([i[n] for n in NAMES]))
        np.testing.assert_array_equal(d.ravel(), [i[n] for n in NAMES[4:]])
        self.assertEqual(storage.getNode("avg_reprojection_error").real(), j["rms_error"])
        extrinsics = storage.getNode("extrinsic_parameters").mat()
        self.assertEqual(extrinsics.shape, (10, 6))
        # Each row is the view's rotation vector and translation, the known pose within its errors.
        for v, ((angles, t), row, view) in enumerate(zip(poses(10), extrinsics, j["views"])):
            with self.subTest(view=v):
                np.testing.assert_array_equal(row, view["rotation_vector"] + view["translation"])
                turned, _ = cv2.Rodrigues(row[:3])
                self.assertLess(np.abs(turned - rotation(*angles)).max(), 0.01)
                np.testing.assert_allclose(row[3:], t, atol=4 * max(view["standard_errors"][n] for n in ("tx", "ty", "tz")))
        storage.release()
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["cam.yml", "views.json"], "no temporary file left")

    def test_conditions_go_to_standard_error_as_the_other_warnings(self):
        for c in self.joint["conditions"]:
            self.assertIn("calibench: warning: %s: %s\n" % (c["name"], c["detail"]), self.stderr)
        # k2 and k3 are poorly determined by a flat board this size: said, not hidden.
        self.assertIn("ill-conditioned", [c["name"] for c in self.joint["conditions"]])


class Views(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = lambda name: os.path.join(self.folder.name, name)

    def test_fixed_coefficients_keep_their_start(self):
        generate(self.path("v.json"), views=6, extra={"fixed": ["k3", "p1"], "distortion": {"p1": 0.0012}})
        run = calibench("--problem", self.path("v.json"), "--optimizers", "host", "-r", "1", "--format", "json")
        self.assertEqual(run.returncode, 0, run.stderr)
        j = json.loads(run.stdout)["joint_calibration"]
        self.assertEqual(j["fixed"], ["p1", "k3"])
        self.assertEqual(j["intrinsics"]["k3"], 0)
        self.assertEqual(j["intrinsics"]["p1"], 0.0012)
        self.assertIsNone(j["standard_errors"]["k3"])
        self.assertEqual(j["estimated_parameters"], 7 + 6 * 6)
        for name in ("fx", "cx", "k1"):
            self.assertLess(abs(j["intrinsics"][name] - CAMERA[NAMES.index(name)]), 3 * j["standard_errors"][name])

    def test_a_view_far_off_the_others_and_too_few_views_are_named(self):
        generate(self.path("v.json"), views=6)
        with open(self.path("v.json")) as f:
            doc = json.load(f)
        # View 4 seen 3 px off, every position in its own direction: another body, as far as the camera goes.
        random = np.random.default_rng(1)
        doc["views"][4]["name"] = "view04\n.png"  # a name that would break the line
        for o in doc["views"][4]["observed"]:
            o["column"] += 3 * random.normal()
            o["row"] += 3 * random.normal()
        with open(self.path("v.json"), "w") as f:
            json.dump(doc, f)
        run = calibench("--problem", self.path("v.json"), "--optimizers", "host", "-r", "1", "--format", "json")
        self.assertEqual(run.returncode, 0, run.stderr)
        conditions = {c["name"]: c["detail"] for c in json.loads(run.stdout)["joint_calibration"]["conditions"]}
        self.assertIn("view disagrees", conditions)
        self.assertTrue(conditions["view disagrees"].startswith('view 4 (view04\\n.png) has RMS error'),
                        conditions["view disagrees"])
        warning = [line for line in run.stderr.splitlines() if "view disagrees" in line]
        self.assertEqual(len(warning), 1)
        self.assertTrue(warning[0].startswith("calibench: warning: view disagrees: view 4 (view04\\n.png) has RMS"))
        # One view of the four points it needs: 8 equations for its pose and the nine intrinsics.
        generate(self.path("one.json"), views=1)
        with open(self.path("one.json")) as f:
            doc = json.load(f)
        for o in doc["views"][0]["observed"][4:]:
            o["row"] = -1
        with open(self.path("one.json"), "w") as f:
            json.dump(doc, f)
        run = calibench("--problem", self.path("one.json"), "--optimizers", "host", "-r", "1", "--format", "json")
        self.assertEqual(run.returncode, 0, run.stderr)
        joint = json.loads(run.stdout)["joint_calibration"]
        self.assertEqual(joint["degrees_of_freedom"], 8 - 15)
        conditions = {c["name"]: c["detail"] for c in joint["conditions"]}
        self.assertEqual(conditions["under-determined"], "4 observed points give 8 equations for 15 parameters")
        self.assertIsNone(joint["standard_errors"]["fx"])

    def test_a_view_whose_own_run_ends_far_off_is_run_again(self):
        # With the host generator's fixed start, view 1's first run of this board ends in another
        # minimum (fy at its bound, an objective some ten times the others'), from which the
        # joint solve would not get out; its further runs find the camera.
        tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "make_target.py")
        made = subprocess.run(["/usr/bin/python3", tool, "--views", "4", "--grid", "9x6", "--seed", "3",
                               "--decimals", "2", "--noise", "0.2", self.path("far.json")],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(self.path("far.camera.json")) as f:
            known = json.load(f)
        run = calibench("--problem", self.path("far.json"), "-r", "2", "--format", "json")
        self.assertEqual(run.returncode, 0, run.stderr)
        j = json.loads(run.stdout)["joint_calibration"]
        starts = [view["start"] for view in j["views"]]
        self.assertTrue(any(s.startswith("best of ") for s in starts), starts)
        for name in ("fx", "fy"):
            with self.subTest(name):
                self.assertLess(abs(j["intrinsics"][name] - known[name]), 3 * j["standard_errors"][name])
        self.assertLess(j["rms_error"], 0.4)

    def test_the_view_option_times_that_view_as_a_single_view_problem(self):
        seen = generate(self.path("v.json"), views=5)
        with open(self.path("v.json")) as f:
            doc = json.load(f)
        single = {"center": doc["center"], "bounds": doc["bounds"],
                  "points": [{"x": x, "y": y, "z": z, "column": float(c), "row": float(r)}
                             for (x, y, z), (c, r) in zip(BODY, seen[3])]}
        with open(self.path("single.json"), "w") as f:
            json.dump(single, f)
        reports = []
        for args in (["--problem", self.path("v.json"), "--view", "3"], ["--problem", self.path("single.json")]):
            run = calibench(*args, "--optimizers", "host", "-r", "2", "--format", "json")
            self.assertEqual(run.returncode, 0, run.stderr)
            reports.append(json.loads(run.stdout))
        views, single = reports
        self.assertEqual([r["best"] for r in views["runs"]], [r["best"] for r in single["runs"]])
        self.assertEqual(views["answer"], single["answer"])
        self.assertNotIn("joint_calibration", single)
        self.assertEqual([v["start"] for v in views["joint_calibration"]["views"]],
                         ["host run"] * 3 + ["answer", "host run"])
        run = calibench("--problem", self.path("v.json"), "--view", "5", "-r", "1")
        self.assertEqual(run.returncode, 2)
        self.assertIn("--view: Value 5 is not a view of", run.stderr)

    def test_a_distortion_start_whose_squares_overflow_gives_no_camera(self):
        generate(self.path("v.json"), views=4, extra={"distortion": {"k1": 1e300}})
        run = calibench("--problem", self.path("v.json"), "-r", "1", "--optimizers", "host",
                        "--camera-out", self.path("c.yml"))
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("joint calibration: none (the residuals cannot be evaluated at the start", run.stdout)
        self.assertEqual(run.stderr.splitlines()[-1], "calibench: --camera-out: %s: no camera: the joint calibration "
                         "gave none (%s" % (self.path("c.yml"), run.stdout.split("joint calibration: none (")[1].strip()))
        self.assertNotIn("InitGoogleLogging", run.stderr)
        self.assertFalse(os.path.exists(self.path("c.yml")))

    def test_bad_camera_paths_are_refused_before_any_work(self):
        generate(self.path("v.json"), views=4)
        with open(self.path("single.json"), "w") as f:
            json.dump({"center": {"column": 320, "row": 240},
                       "points": [{"x": x, "y": y, "z": 0, "column": 300 + 10 * x, "row": 200 + 10 * y}
                                  for x, y, _ in BODY[:6]]}, f)
        cases = [("a missing folder", ["--problem", self.path("v.json"), "--camera-out", self.path("no/cam.yml")],
                  "cannot write in"),
                 ("a folder", ["--problem", self.path("v.json"), "--camera-out", self.folder.name],
                  "not a regular file"),
                 ("the problem file", ["--problem", self.path("v.json"), "--camera-out", self.path("v.json")],
                  "problem file"),
                 ("a single-view file", ["--problem", self.path("single.json"), "--camera-out", self.path("c.yml")],
                  "not a multi-view problem file"),
                 ("a sweep", ["--problem", self.path("v.json"), "--sweep", "population=20",
                              "--camera-out", self.path("c.yml")], "not available with --sweep")]
        for what, args, message in cases:
            with self.subTest(what):
                run = calibench(*args, "-r", "1", "--optimizers", "host")
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertEqual(run.stdout, "")
                self.assertIn(message, run.stderr)
                self.assertIn("--camera-out: ", run.stderr)
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["single.json", "v.json"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
