"""One version, the one in project() of CMakeLists.txt: everything that
states a version of this project states that one.

Environment (ctest sets it): MARBLECOVE_VERSION, the project's version;
MARBLECOVE_CLI, the built command-line client; MARBLECOVE_CPACK_CONFIG, the
build's CPack configuration.
"""

import os
import re
import subprocess
import tomllib
import unittest
from pathlib import Path

import marblecove

ROOT = Path(__file__).resolve().parents[2]
VERSION = os.environ.get("MARBLECOVE_VERSION", "")


class OneVersion(unittest.TestCase):
    def setUp(self):
        if not VERSION:
            self.skipTest("MARBLECOVE_VERSION is not set (ctest sets it from the CMake project)")

    def test_every_statement_of_the_version_is_the_projects(self):
        cli = subprocess.run([os.environ["MARBLECOVE_CLI"], "--version"],
                             capture_output=True, text=True, timeout=60)
        debian_changelog = (ROOT / "packaging" / "debian" / "changelog").read_text()
        changelog = (ROOT / "CHANGELOG.md").read_text()
        cpack = Path(os.environ["MARBLECOVE_CPACK_CONFIG"]).read_text()
        statements = {
            "marblecove --version": cli.stdout.removeprefix("marblecove ").strip(),
            "the Python package's __version__": marblecove.__version__,
            "the newest entry of packaging/debian/changelog":
                re.match(r"marblecove \(([^)]+)\)", debian_changelog).group(1),
            "the newest release in CHANGELOG.md":
                re.search(r"^## \[(\d[^\]]*)\]", changelog, re.M).group(1),
            "the packages' version (CPack)":
                re.search(r'^set\(CPACK_PACKAGE_VERSION "([^"]*)"\)', cpack, re.M).group(1),
        }
        for source, version in statements.items():
            with self.subTest(source):
                self.assertEqual(version, VERSION)

    def test_python_distributions_take_the_packages_version(self):
        # The sdist and the wheel read their version from marblecove/__init__.py.
        pyproject = tomllib.loads((ROOT / "clients" / "python" / "pyproject.toml").read_text())
        self.assertNotIn("version", pyproject["project"])
        self.assertIn("version", pyproject["project"]["dynamic"])
        self.assertEqual(pyproject["tool"]["hatch"]["version"]["path"], "marblecove/__init__.py")


if __name__ == "__main__":
    unittest.main()
