#!/usr/bin/python3
"""chessboard_problem.py on chessboard images that this test renders itself
through a known camera with lens distortion and a shifted principal point.

usage: chessboard_problem_test.py CALIBENCH TOOLS_DIR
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
WIDTH, HEIGHT = 640, 480
COLS, ROWS, SQUARE = 9, 6, 1.5
K = numpy.array([[560.0, 0, 331.0], [0, 552.0, 236.5], [0, 0, 1]])
DISTORTION = numpy.array([-0.28, 0.09, 0.0012, -0.0009, -0.01])  # k1, k2, p1, p2, k3
# Poses of the centred board (rotation vector, translation), facing the camera from several sides.
SAMPLES, BLUR = 16, 0.8  # rays per pixel; the blur's standard deviation (px)
POSES = [((0.25, -0.30, 0.05), (0.4, -0.3, 22.0)),
         ((-0.45, 0.10, -0.20), (-1.0, 0.6, 24.0)),
         ((0.10, 0.50, 0.35), (0.8, 0.5, 23.0)),
         ((-0.20, -0.55, -0.10), (-0.5, -0.8, 25.0))]


def undistort(xd, yd, iterations=15):
    """Normalised positions whose distortion gives (xd, yd), by fixed-point iteration."""
    k1, k2, p1, p2, k3 = DISTORTION
    x, y = xd, yd
    for _ in range(iterations):
        r2 = x * x + y * y
        radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3))
        x, y = (xd - 2 * p1 * x * y - p2 * (r2 + 2 * x * x)) / radial, (yd - p1 * (r2 + 2 * y * y) - 2 * p2 * x * y) / radial
    return x, y


def rays(samples):
    """Per sample offset within the pixels, the normalised undistorted position each pixel sees there.

    The offsets are n rooks on a samples x samples grid: each of them at a column and a row of its own,
    so that an edge close to a pixel row or column still moves the pixel's level in samples steps."""
    rows, columns = numpy.mgrid[0:HEIGHT, 0:WIDTH].astype(float)
    offsets = (numpy.arange(samples) + 0.5) / samples - 0.5
    # A step coprime to samples spreads the rooks over the square.
    step = next(s for s in range(samples // 3, samples) if math.gcd(s, samples) == 1)
    # OpenCV's pixel coordinates: the first pixel's centre at (0, 0).
    return [undistort((columns + offsets[k] - K[0, 2]) / K[0, 0], (rows + offsets[k * step % samples] - K[1, 2]) / K[1, 1])
            for k in range(samples)]


def render(rvec, tvec, rays):
    """A grey image of the board: black and white squares, a white margin of one square, a grey background.

    Each pixel averages its rays, traced back through the lens to the board's plane; then a slight blur,
    as a lens gives."""
    rotation = Rotation.from_rotvec(rvec).as_matrix()
    normal, t = rotation[:, 2], numpy.asarray(tvec)
    image = numpy.zeros((HEIGHT, WIDTH))
    for x, y in rays:
        along = (normal @ t) / (normal[0] * x + normal[1] * y + normal[2])
        # The board's coordinates of the ray's hit: rotation^T (hit - t).
        hit = [x * along - t[0], y * along - t[1], along - t[2]]
        a = numpy.floor((rotation[0, 0] * hit[0] + rotation[1, 0] * hit[1] + rotation[2, 0] * hit[2]) / SQUARE
                        + (COLS + 1) / 2)
        b = numpy.floor((rotation[0, 1] * hit[0] + rotation[1, 1] * hit[1] + rotation[2, 1] * hit[2]) / SQUARE
                        + (ROWS + 1) / 2)
        on_board = (a >= 0) & (a <= COLS) & (b >= 0) & (b <= ROWS)
        on_margin = (a >= -1) & (a <= COLS + 1) & (b >= -1) & (b <= ROWS + 1)
        level = numpy.where(on_margin & (along > 0), 1.0, 0.5)
        image += numpy.where(on_board & ((a + b) % 2 == 0), 0.0, level)
    image = cv2.GaussianBlur(image / len(rays), (0, 0), BLUR)
    return numpy.round(20 + 215 * image).astype(numpy.uint8)


def known_corners(rvec, tvec):
    """The inner corners' positions through the known camera, by OpenCV's own projection."""
    body = numpy.array([[(k % COLS - (COLS - 1) / 2) * SQUARE, (k // COLS - (ROWS - 1) / 2) * SQUARE, 0.0]
                        for k in range(COLS * ROWS)])
    seen, _ = cv2.projectPoints(body, numpy.array(rvec), numpy.array(tvec), K, DISTORTION)
    return seen.reshape(-1, 2)


def tool(*args):
    return subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "chessboard_problem.py"), *args],
                          capture_output=True, text=True)


class ChessboardProblem(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.images = []
        seen = rays(SAMPLES)
        for k, (rvec, tvec) in enumerate(POSES):
            cls.images.append(cls.path(f"view{k}.png"))
            cv2.imwrite(cls.images[-1], render(rvec, tvec, seen))
        # An image without a board: a smooth grey ramp.
        cls.blank = cls.path("blank.png")
        cv2.imwrite(cls.blank, numpy.tile(numpy.linspace(60, 200, WIDTH), (HEIGHT, 1)).astype(numpy.uint8))
        cls.out = cls.path("views.json")
        cls.done = tool("--board", f"{COLS}x{ROWS}", "--square", str(SQUARE), *cls.images[:2], cls.blank,
                        *cls.images[2:], "-o", cls.out)
        with open(cls.out) as f:
            cls.problem = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir.name, name)

    def test_every_corner_lies_within_a_small_fraction_of_a_pixel_of_its_projection(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        views = self.problem["views"]
        self.assertEqual([v["name"] for v in views], self.images)
        errors = []
        for view, (rvec, tvec) in zip(views, POSES):
            found = numpy.array([(o["column"], o["row"]) for o in view["observed"]])
            known = known_corners(rvec, tvec)
            # The detector may start from the opposite corner: the same corners in reverse order.
            errors.append(min((numpy.linalg.norm(f - known, axis=1) for f in (found, found[::-1])), key=max))
        errors = numpy.concatenate(errors)
        # Whole-pixel corners would be off by 0.4 px RMS, a half-pixel shift of convention by 0.7.
        self.assertLess(errors.max(), 0.2)
        self.assertLess(math.sqrt((errors ** 2).mean()), 0.04)

    def test_the_image_without_a_board_is_named_and_left_out(self):
        self.assertEqual(self.done.stderr,
                         f"chessboard_problem.py: {self.blank}: no {COLS} x {ROWS} board found; left out\n")
        self.assertEqual(len(self.problem["views"]), len(POSES))

    def test_the_file_is_a_multi_view_problem_whose_bounds_hold_the_known_camera(self):
        p = self.problem
        self.assertEqual(set(p), {"center", "image", "points", "views", "bounds"})
        self.assertEqual(p["center"], {"column": WIDTH // 2, "row": HEIGHT // 2})
        self.assertEqual(p["image"], {"width": WIDTH, "height": HEIGHT})
        points = numpy.array([(q["x"], q["y"], q["z"]) for q in p["points"]])
        self.assertTrue(all(set(q) == {"x", "y", "z"} for q in p["points"]))
        self.assertEqual(len(points), COLS * ROWS)
        numpy.testing.assert_allclose(points.mean(axis=0), 0, atol=1e-12)  # centred
        numpy.testing.assert_allclose(numpy.linalg.norm(points[1] - points[0]), SQUARE)
        numpy.testing.assert_allclose(numpy.linalg.norm(points[COLS] - points[0]), SQUARE)
        for view in p["views"]:
            self.assertEqual(len(view["observed"]), len(points))
            self.assertTrue(all(o["column"] > 0 and o["row"] > 0 for o in view["observed"]))
        b = p["bounds"]
        self.assertEqual(list(b), ["fx", "fy", "alfa", "beta", "gama", "tx", "ty", "tz"])
        # Any orientation: each angle's range spans a whole turn. Then a point's depth can reach
        # tz - |P|, which the lower bound of tz must keep positive.
        for angle in ("alfa", "beta", "gama"):
            self.assertGreaterEqual(b[angle][1] - b[angle][0], 2 * math.pi)
        self.assertGreater(b["tz"][0], numpy.linalg.norm(points, axis=1).max())
        # The body's origin is the board's centre, so every known translation is a pose of the file's body.
        for name, value in [("fx", K[0, 0]), ("fy", K[1, 1])] + [
                (name, t[i]) for _, t in POSES for i, name in enumerate(("tx", "ty", "tz"))]:
            self.assertTrue(b[name][0] < value < b[name][1], (name, value, b[name]))

    def test_opencv_calibrates_the_known_camera_from_the_file(self):
        # A second opinion on the whole path, images to file: OpenCV's own calibration of the views found.
        body = numpy.array([(q["x"], q["y"], q["z"]) for q in self.problem["points"]], numpy.float32)
        seen = [numpy.array([(o["column"], o["row"]) for o in v["observed"]], numpy.float32)
                for v in self.problem["views"]]
        rms, camera, distortion, _, _ = cv2.calibrateCamera([body] * len(seen), seen, (WIDTH, HEIGHT), None, None)
        self.assertLess(rms, 0.05)
        numpy.testing.assert_allclose(camera[[0, 1, 0, 1], [0, 1, 2, 2]], K[[0, 1, 0, 1], [0, 1, 2, 2]], atol=1.0)
        # The coefficients k2 and k3 trade off against each other on a few views; the lens they give does not:
        # a grid of directions over the image's central three fifths (where the boards are) goes to the same pixels.
        x, y = numpy.meshgrid(numpy.linspace(-0.3, 0.3, 9) * WIDTH / K[0, 0], numpy.linspace(-0.3, 0.3, 7) * HEIGHT / K[1, 1])
        directions = numpy.stack([x.ravel(), y.ravel(), numpy.ones(x.size)], axis=1)
        zero = numpy.zeros(3)
        estimated = cv2.projectPoints(directions, zero, zero, camera, distortion)[0].reshape(-1, 2)
        known = cv2.projectPoints(directions, zero, zero, K, DISTORTION)[0].reshape(-1, 2)
        # The lens moves these directions by up to 12 px; four views fix the centre to a few tenths of a pixel.
        self.assertLess(numpy.linalg.norm(estimated - known, axis=1).max(), 0.75)

    def test_no_board_anywhere_writes_nothing(self):
        out = self.path("none.json")
        done = tool("--board", f"{COLS}x{ROWS}", "--square", "1", self.blank, self.blank, "-o", out)
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr, f"chessboard_problem.py: no {COLS} x {ROWS} board found in any of the 2 images\n")
        self.assertFalse(os.path.exists(out))

    def test_files_that_are_no_images_end_in_one_line(self):
        text = self.path("notes.png")
        with open(text, "w") as f:
            f.write("not a picture\n")
        small = self.path("small.png")
        cv2.imwrite(small, numpy.zeros((240, 320), numpy.uint8))
        out = self.path("bad.json")
        cases = [([text], 1, f"{text}: not an image OpenCV can read"),
                 (["/no/such/image.png"], 1, "/no/such/image.png: No such file or directory"),
                 ([small], 2, f"{small}: 320 x 240 pixels, but {self.images[0]} has {WIDTH} x {HEIGHT}: "
                              "one camera takes one image size")]
        for images, status, message in cases:
            with self.subTest(message):
                done = tool("--board", f"{COLS}x{ROWS}", "--square", "1", self.images[0], *images, "-o", out)
                self.assertEqual((done.returncode, done.stderr), (status, f"chessboard_problem.py: {message}\n"))
                self.assertFalse(os.path.exists(out))

    def test_bad_arguments_give_the_usage(self):
        for args in (("--board", "9x2", "--square", "1", "x.png"), ("--board", "9x6", "--square", "0", "x.png"),
                     ("--board", "9x6", "--square", "1")):
            with self.subTest(args=args):
                done = tool(*args)
                self.assertEqual(done.returncode, 2)
                self.assertIn("usage:", done.stderr)

    def test_an_output_that_is_one_of_the_photographs_is_refused(self):
        with open(self.images[1], "rb") as f:
            photograph = f.read()
        done = tool("--board", f"{COLS}x{ROWS}", "--square", "1", self.images[0], self.images[1],
                    "-o", os.path.join(self.dir.name, ".", "view1.png"))
        self.assertEqual(done.returncode, 2)
        self.assertIn("is one of the photographs", done.stderr.splitlines()[-1])
        with open(self.images[1], "rb") as f:
            self.assertEqual(f.read(), photograph)

    def test_the_program_reads_the_file(self):
        help_text = subprocess.run([PROGRAM, "--help"], capture_output=True, text=True).stdout
        if "--view" not in help_text:
            self.skipTest("the program reads no multi-view problem files yet (no --view option)")
        done = subprocess.run([PROGRAM, "--problem", self.out, "--view", "1", "--repetitions", "1",
                               "--generations", "10", "--optimizers", "host", "--format", "csv"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
