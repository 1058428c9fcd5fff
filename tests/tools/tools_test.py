#!/usr/bin/python3
"""Runs the scripts under tools/ on small inputs.

usage: tools_test.py CALIBENCH TOOLS_DIR
"""
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

import cv2
import numpy
from scipy.spatial.transform import Rotation

PROGRAM, TOOLS = sys.argv[1], sys.argv[2]
PNG = b"\x89PNG\r\n\x1a\n"


def run(*args, check=True):
    return subprocess.run(list(args), capture_output=True, text=True, check=check)


def tool(name, *args, check=True):
    return run("/usr/bin/python3", os.path.join(TOOLS, name), *args, check=check)


def opencv_projection(camera, pose, points):
    """The points' positions through the camera in OpenCV's model, the pose's rotation
    R = Rz(gama) Ry(beta) Rx(alfa) made a rotation vector by SciPy."""
    rvec = Rotation.from_euler("ZYX", [pose["gama"], pose["beta"], pose["alfa"]]).as_rotvec()
    matrix = numpy.array([[camera["fx"], 0, camera["center"]["column"]], [0, camera["fy"], camera["center"]["row"]],
                          [0, 0, 1]])
    distortion = numpy.array([camera.get("distortion", {}).get(n, 0.0) for n in ("k1", "k2", "p1", "p2", "k3")])
    seen, _ = cv2.projectPoints(numpy.array(points, float), rvec, numpy.array([pose[n] for n in ("tx", "ty", "tz")]),
                                matrix, distortion)
    return seen.reshape(-1, 2)


def body_of(problem):
    return [(p["x"], p["y"], p["z"]) for p in problem["points"]]


def positions(entries):
    return numpy.array([(e["column"], e["row"]) for e in entries])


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

    def test_the_example_target_reproduces_byte_for_byte(self):
        out = os.path.join(self.dir.name, "target48.json")
        tool("make_target.py", "--points", "48", "--faces", "3", out)
        for name in ("target48.json", "target48.camera.json"):
            with self.subTest(name):
                with open(os.path.join(TOOLS, "..", "examples", name), "rb") as a, \
                        open(os.path.join(self.dir.name, name), "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_a_grid_is_a_planar_board_centred_or_from_its_corner(self):
        _, centred, _ = self.make("c", "--grid", "9x6", "--square", "2", "--pose", "0.1,-0.2,0.3,0,0,60")
        _, corner, _ = self.make("k", "--grid", "9x6", "--square", "2", "--pose", "0.1,-0.2,0.3,0,0,60",
                                 "--origin", "corner")
        a, b = numpy.array(body_of(centred)), numpy.array(body_of(corner))
        self.assertEqual(a.shape, (54, 3))
        numpy.testing.assert_array_equal(a[:, 2], 0)
        numpy.testing.assert_allclose(a.mean(axis=0), 0, atol=1e-12)
        numpy.testing.assert_allclose(a[:9, 0], numpy.arange(9) * 2 - 8)  # the first row, 2 apart
        numpy.testing.assert_allclose(a[::9, 1], numpy.arange(6) * 2 - 5)  # the first column
        numpy.testing.assert_allclose(b, a - a[0])  # the origin at the first corner
        _, cube, _ = self.make("q", "--points", "30", "--origin", "corner")
        self.assertEqual(numpy.array(body_of(cube)).min(axis=0).tolist(), [0, 0, 0])

    def test_positions_are_opencvs_projection_of_the_known_camera(self):
        distortion = "--distortion=-0.3,0.12,0.002,-0.001,-0.02"
        cases = {
            "one view of a board": ("--grid", "8x5", "--fx", "610", "--fy", "590", "--center", "300.5,250",
                                    "--pose", "0.3,-0.4,1.2,-1,0.5,30", distortion, "--image", "700x500"),
            "views of a board": ("--grid", "9x6", "--views", "4", "--center", "333,229", distortion, "--seed", "5"),
            "views of a cube from its corner": ("--points", "40", "--views", "3", "--origin", "corner", distortion),
            "a cube without distortion": ("--points", "20", "--views", "2", "--fx", "500", "--fy", "520"),
        }
        for case, args in cases.items():
            with self.subTest(case):
                _, problem, camera = self.make("p", *args, "--decimals", "6")
                points = body_of(problem)
                views = [v["observed"] for v in problem["views"]] if "views" in problem else [problem["points"]]
                poses = camera.get("views", [camera])
                self.assertEqual(len(views), len(poses))
                for seen, pose in zip(views, poses):
                    numpy.testing.assert_allclose(positions(seen), opencv_projection(camera, pose, points), atol=1e-5)

    def test_views_face_the_camera_fill_the_image_and_lie_within_the_bounds(self):
        for args in (("--grid", "9x6", "--seed", "2"), ("--points", "48", "--seed", "3"),
                     ("--grid", "7x7", "--square", "30", "--image", "800x600", "--fx", "1000", "--fy", "1000")):
            with self.subTest(args=args):
                _, problem, camera = self.make("v", *args, "--views", "8", "--distortion=-0.2,0.05")
                width, height = camera["image"]["width"], camera["image"]["height"]
                self.assertEqual(set(problem), {"center", "image", "points", "views", "bounds"})
                self.assertEqual(problem["image"], camera["image"])
                # The file starts the principal point at the image's centre; the known one may lie elsewhere.
                self.assertEqual(problem["center"], {"column": width // 2, "row": height // 2})
                points = numpy.array(body_of(problem))
                b = problem["bounds"]
                self.assertGreater(b["tz"][0], numpy.linalg.norm(points, axis=1).max())  # the depth rule
                for angle in ("alfa", "beta", "gama"):
                    self.assertGreaterEqual(b[angle][1] - b[angle][0], 2 * math.pi)
                for name in ("fx", "fy"):
                    self.assertTrue(b[name][0] < camera[name] < b[name][1], name)
                self.assertEqual(len({json.dumps(p) for p in camera["views"]}), 8, "distinct poses")
                for view, pose in zip(problem["views"], camera["views"]):
                    seen = positions(view["observed"])
                    self.assertEqual(len(seen), len(points))
                    self.assertTrue(((seen > 0) & (seen < (width, height))).all())
                    extent = seen.max(axis=0) - seen.min(axis=0)
                    self.assertGreater(max(extent[0] / width, extent[1] / height), 0.35, "fills a good part")
                    rotation = Rotation.from_euler("ZYX", [pose["gama"], pose["beta"], pose["alfa"]]).as_matrix()
                    depth = points @ rotation[2] + pose["tz"]
                    self.assertTrue((depth > 0).all())
                    for name in ("tx", "ty", "tz"):
                        self.assertTrue(b[name][0] < pose[name] < b[name][1], (name, pose[name], b[name]))

    def test_a_known_pose_the_bounds_leave_out_is_named(self):
        # A wide lens close to a board given from its corner: the depth check's tz bound, above the
        # corner's 9.4 units of reach, leaves out views nearer than that. A centred board fits.
        out = os.path.join(self.dir.name, "w.json")
        args = ("--grid", "9x6", "--fx", "300", "--fy", "300", "--views", "2")
        done = tool("make_target.py", out, *args, "--origin", "corner")
        with open(out) as f:
            lower = json.load(f)["bounds"]["tz"][0]
        self.assertAlmostEqual(lower, 1.01 * math.hypot(8, 5))
        lines = done.stderr.splitlines()
        self.assertEqual(len(lines), 2, lines)
        for k, line in enumerate(lines):
            self.assertRegex(line, rf"^make_target.py: warning: view {k}'s tz [0-9.]+ lies outside the file's bounds "
                                   r"\[9.52832, [0-9.]+\]; the depth check needs tz above the body's reach")
        self.assertEqual(tool("make_target.py", out, *args).stderr, "")

    def test_opencv_calibrates_a_generated_board_to_the_known_camera(self):
        # OpenCV's calibration as a peer: ten noisy views recover every intrinsic parameter within
        # three of its standard errors, at an RMS of the noise.
        _, problem, camera = self.make("cal", "--grid", "9x6", "--views", "10", "--fx", "540", "--fy", "530",
                                       "--center", "331,228", "--distortion=-0.28,0.1,0.0015,-0.001,-0.02",
                                       "--noise", "0.2", "--decimals", "3", "--seed", "4")
        body = numpy.array(body_of(problem), numpy.float32)
        seen = [positions(v["observed"]).astype(numpy.float32) for v in problem["views"]]
        rms, matrix, distortion, _, _, deviations, _, _ = cv2.calibrateCameraExtended(
            [body] * len(seen), seen, (camera["image"]["width"], camera["image"]["height"]), None, None)
        self.assertAlmostEqual(rms, 0.2 * math.sqrt(2), delta=0.03)
        estimates = [matrix[0, 0], matrix[1, 1], matrix[0, 2], matrix[1, 2], *distortion.ravel()[:5]]
        known = [camera["fx"], camera["fy"], camera["center"]["column"], camera["center"]["row"],
                 *camera["distortion"].values()]
        for name, estimate, value, deviation in zip(("fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2", "k3"),
                                                    estimates, known, deviations.ravel()):
            self.assertLess(abs(estimate - value), 3 * deviation, name)

    def test_the_program_reads_a_multi_view_target(self):
        if "--view" not in run(PROGRAM, "--help").stdout:
            self.skipTest("the program reads no multi-view problem files yet (no --view option)")
        out, _, _ = self.make("mv", "--grid", "9x6", "--views", "3", "--distortion=-0.2", "--decimals", "2")
        done = run(PROGRAM, "--problem", out, "--view", "2", "--repetitions", "1", "--generations", "10",
                   "--optimizers", "host", "--format", "csv", check=False)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_bad_arguments(self):
        for args in (("--points", "3"), ("--faces", "4"), ("--noise", "-1"), (), ("--grid", "9"), ("--grid", "9x1"),
                     ("--grid", "9x6", "--points", "10"), ("--views", "0"), ("--views", "2", "--pose", "0,0,0,0,0,9"),
                     ("--pose", "0,0,0"), ("--distortion", "1,2,3,4,5,6"), ("--center", "a,b"), ("--grid", "9x6", "--square", "0"), ("--square", "2"),
                     ("--image", "640"), ("--fx", "0"), ("--noise", "inf"), ("--points", "65537"),
                     ("--grid", "257x256")):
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

    def test_the_joint_calibrations_pictures_give_the_rms_of_each_view(self):
        # The tool projects with its own Rodrigues formula and lens model: its
        # RMS per view must be the program's.
        problem, report = self.path("views.json"), self.path("report.json")
        tool("make_target.py", problem, "--grid", "7x5", "--views", "4", "--center", "326,236",
             "--distortion=-0.2,0.05", "--noise", "0.3", "--decimals", "3", "--seed", "2")
        with open(report, "w") as f:
            subprocess.run([PROGRAM, "--problem", problem, "--repetitions", "1", "--optimizers", "host",
                            "--format", "json"], stdout=f, stderr=subprocess.DEVNULL, check=True)
        with open(report) as f:
            joint = json.load(f)["joint_calibration"]
        lines = tool("plot_reprojection.py", problem, report, self.path("all.png")).stdout.splitlines()
        self.assert_png(self.path("all.png"))
        self.assertEqual(len(lines), 5, lines)
        for v, line in enumerate(lines[:4]):
            self.assertTrue(line.startswith(f"view {v}: RMS "), line)
            self.assertAlmostEqual(float(line.split("RMS ")[1].split()[0]), joint["views"][v]["rms_error"], delta=1e-6)
        self.assertAlmostEqual(float(lines[4].split("RMS ")[1].split()[0]), joint["rms_error"], delta=1e-6)
        lines = tool("plot_reprojection.py", problem, report, self.path("one.png"), "--view", "2").stdout.splitlines()
        self.assert_png(self.path("one.png"))
        self.assertEqual(lines[0], f"view 2: RMS {joint['views'][2]['rms_error']:.6f} px")
        # Barrel distortion: the largest shift, at a corner, is many pixels.
        lines = tool("plot_reprojection.py", problem, report, self.path("field.png"), "--field").stdout.splitlines()
        self.assert_png(self.path("field.png"))
        self.assertGreater(float(lines[0].split("grid ")[1].split()[0]), 5)
        done = tool("plot_reprojection.py", problem, report, self.path("bad.png"), "--view", "4", check=False)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("--view 4: not a view of", done.stderr)
        self.assertFalse(os.path.exists(self.path("bad.png")))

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
