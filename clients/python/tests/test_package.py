"""What the package ships beside its code."""

import ast
import unittest
from pathlib import Path

import marblecove

PACKAGE = Path(marblecove.__file__).parent


class Package(unittest.TestCase):
    def test_is_typed(self):
        self.assertTrue((PACKAGE / "py.typed").is_file())

    def test_errors_stand_below_the_protocol(self):
        # The exceptions import nothing that raises them, so that every
        # module may import them without a cycle.
        def package_imports(module):
            tree = ast.parse((PACKAGE / f"{module}.py").read_text())
            return {
                (node.module or "").split(".")[0]
                for node in ast.walk(tree)
                if isinstance(node, ast.ImportFrom) and node.level == 1
            }

        self.assertEqual(package_imports("errors"), {"reservation"})
        self.assertIn("errors", package_imports("protocol"))
        self.assertEqual(package_imports("reservation"), set())


if __name__ == "__main__":
    unittest.main()
