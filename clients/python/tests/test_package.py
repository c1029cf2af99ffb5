"""What the package ships beside its code."""

import os
import re
import unittest
from pathlib import Path

import marblecove

PACKAGE = Path(marblecove.__file__).parent


class Package(unittest.TestCase):
    def test_is_typed(self):
        self.assertTrue((PACKAGE / "py.typed").is_file())

    def test_one_version_everywhere(self):
        pyproject = (PACKAGE.parent / "pyproject.toml").read_text()
        self.assertEqual(re.search(r'^version = "(.*)"$', pyproject, re.M).group(1), marblecove.__version__)
        project_version = os.environ.get("MARBLECOVE_VERSION")
        if project_version is None:
            self.skipTest("MARBLECOVE_VERSION is not set (ctest sets it from the CMake project)")
        self.assertEqual(marblecove.__version__, project_version)


if __name__ == "__main__":
    unittest.main()
