#!/usr/bin/python3
"""The coefficients in the portable sine and cosine are the ones the script derives."""

import pathlib
import subprocess
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "tools" / "trig_coefficients.py"
HEADER = ROOT / "gpu" / "kernel" / "PortableTrig.h"


class TrigCoefficients(unittest.TestCase):
    def test_every_printed_line_is_in_the_header(self):
        out = subprocess.run([sys.executable, str(SCRIPT)], check=True, capture_output=True, text=True).stdout
        lines = out.splitlines()
        self.assertEqual(sum(line.startswith("constexpr float k") for line in lines), 11, out)
        header = HEADER.read_text().splitlines()
        for line in lines:
            self.assertIn(line, header)

    def test_the_usage_is_given_for_a_bad_argument(self):
        run = subprocess.run([sys.executable, str(SCRIPT), "--grid", "3"], capture_output=True, text=True)
        self.assertEqual(run.returncode, 2)
        self.assertIn("usage: trig_coefficients.py", run.stderr)


if __name__ == "__main__":
    unittest.main()
