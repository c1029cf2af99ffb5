"""The Python client's sdist and wheel, as `make python-dist` builds them:
their metadata says what an index would show, and the wheel installed into a
fresh virtual environment talks to the real daemon.

Environment: MARBLECOVE_PYTHON_DIST (the folder with the two files),
MARBLECOVE_VERSION (the project's version), MARBLECOVED_BINARY, and a
private network namespace for the daemon (tests/packaging/in-private-network).
"""

import email.parser
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile
from pathlib import Path

from daemon_process import DaemonProcess, skip_unless_private_network

ROOT = Path(__file__).resolve().parents[2]
DIST = Path(os.environ.get("MARBLECOVE_PYTHON_DIST", ROOT / "build" / "python-dist"))
VERSION = os.environ.get("MARBLECOVE_VERSION", "")


def only(pattern):
    found = sorted(DIST.glob(pattern))
    if len(found) != 1:
        raise AssertionError(f"expected one {pattern} in {DIST}, found {found}")
    return found[0]


def wheel_member(name):
    with zipfile.ZipFile(only("marblecove-*.whl")) as wheel:
        return wheel.read(f"marblecove-{VERSION}.dist-info/{name}").decode()


def sdist_member(name):
    with tarfile.open(only("marblecove-*.tar.gz")) as sdist:
        return sdist.extractfile(f"marblecove-{VERSION}/{name}").read().decode()


class Metadata(unittest.TestCase):
    def setUp(self):
        if not VERSION:
            self.skipTest("MARBLECOVE_VERSION is not set (make python-dist sets it)")

    def test_file_names_carry_the_project_version(self):
        self.assertEqual(only("*.whl").name, f"marblecove-{VERSION}-py3-none-any.whl")
        self.assertEqual(only("*.tar.gz").name, f"marblecove-{VERSION}.tar.gz")

    def test_wheel_and_sdist_describe_the_project(self):
        readme = (ROOT / "clients" / "python" / "README.md").read_text()
        for kind, text in (("wheel", wheel_member("METADATA")), ("sdist", sdist_member("PKG-INFO"))):
            with self.subTest(kind):
                message = email.parser.Parser().parsestr(text)
                self.assertEqual(message["Name"], "marblecove")
                self.assertEqual(message["Version"], VERSION)
                self.assertEqual(message["License-Expression"], "Apache-2.0")
                self.assertEqual(message.get_all("License-File"), ["LICENSE"])
                self.assertEqual(message["Requires-Python"], ">=3.9")
                self.assertEqual(message["Description-Content-Type"], "text/markdown")
                self.assertEqual(message.get_payload().strip(), readme.strip())

    def test_licence_travels_with_both(self):
        licence = (ROOT / "LICENSE").read_text()
        self.assertEqual(wheel_member("licenses/LICENSE"), licence)
        self.assertEqual(sdist_member("LICENSE"), licence)

    def test_twine_accepts_them(self):
        # twine's own check: the metadata parses and the long description renders.
        result = subprocess.run(
            ["/usr/bin/python3", "-m", "twine", "check", "--strict",
             str(only("*.whl")), str(only("*.tar.gz"))],
            capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


@skip_unless_private_network
class InstalledWheel(unittest.TestCase):
    """The wheel in a fresh virtual environment of Debian's python3, run from
    outside the source tree with no PYTHONPATH: nothing comes from the tree."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        venv = Path(cls.scratch.name, "venv")
        subprocess.run(["/usr/bin/python3", "-m", "venv", str(venv)], check=True, timeout=300)
        cls.python = str(venv / "bin" / "python")
        subprocess.run([cls.python, "-m", "pip", "install", "--no-index", "--no-deps", "--quiet",
                        str(only("marblecove-*.whl"))], check=True, timeout=300)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def setUp(self):
        self.daemon = DaemonProcess()
        self.addCleanup(self.daemon.close)

    def run_in_venv(self, code):
        environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
        environment["TMPDIR"] = self.daemon.temp_dir
        return subprocess.run([self.python, "-c", code], cwd="/", env=environment,
                              capture_output=True, text=True, timeout=60)

    def test_readme_example_runs_against_the_daemon(self):
        readme = (ROOT / "clients" / "python" / "README.md").read_text()
        example = re.search(r"```python\n(.*?)```", readme, re.S).group(1)
        result = self.run_in_venv(example)
        self.assertEqual(result.returncode, 0, result.stderr)
        key = result.stdout.strip()
        self.assertRegex(key, r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        self.assertFalse(Path(self.daemon.temp_dir, "marblecove_" + key).exists())
        self.assertIn("Reserved path", self.daemon.standard_error())

    def test_installed_package_is_the_wheel(self):
        result = self.run_in_venv(
            "import importlib.metadata, sys, marblecove\n"
            "print(marblecove.__file__.startswith(sys.prefix))\n"
            "print(marblecove.__version__)\n"
            "print(importlib.metadata.version('marblecove'))\n"
            "print(importlib.metadata.metadata('marblecove')['License-Expression'])\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split(), ["True", VERSION, VERSION, "Apache-2.0"])


if __name__ == "__main__":
    unittest.main()
