"""What the package ships beside its code."""

import unittest
from pathlib import Path

import marblecove

PACKAGE = Path(marblecove.__file__).parent


class Package(unittest.TestCase):
    def test_is_typed(self):
        self.assertTrue((PACKAGE / "py.typed").is_file())


if __name__ == "__main__":
    unittest.main()
