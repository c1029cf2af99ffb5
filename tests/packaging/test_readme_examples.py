"""The README shows the files of examples/ as they are: its share.cpp and
CMakeLists.txt blocks equal examples/share/, and its pkg-config command line
is the one tests/client/build-share-example runs."""

import re
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


class ReadmeMatchesExamples(unittest.TestCase):
    def setUp(self):
        self.readme = (ROOT / "README.md").read_text()

    def block(self, language, first_line):
        found = re.findall(rf"```{language}\n({re.escape(first_line)}\n.*?)```", self.readme, re.S)
        self.assertEqual(len(found), 1, f"README.md should hold one {language} block that starts "
                                        f"with {first_line!r}")
        return found[0]

    def test_each_block_is_its_file(self):
        for folder, language, name in (("share", "cpp", "share.cpp"),
                                       ("share", "cmake", "CMakeLists.txt"),
                                       ("handover", "cpp", "handover.cpp")):
            with self.subTest(name):
                text = (ROOT / "examples" / folder / name).read_text()
                first_line = text.splitlines()[0]
                self.assertEqual(self.block(language, first_line), text)

    def test_the_pkg_config_line_is_the_tested_one(self):
        self.assertIn("\ng++ share.cpp $(pkg-config --cflags --libs marblecove) -o share\n",
                      self.readme)
        script = (ROOT / "tests" / "client" / "build-share-example").read_text()
        self.assertIn('share.cpp $(pkg-config --cflags --libs marblecove) -o share', script)


if __name__ == "__main__":
    unittest.main()
