"""The README and docs/ show the files of examples/ as they are: the
README's share.cpp and CMakeLists.txt blocks equal examples/share/, the
hand-over example of docs/sharing.md equals examples/handover/, and the
README's pkg-config command line is the one tests/client/build-share-example
runs. Every link between the
README and the pages of docs/ leads to a file, and to a heading there."""

import re
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


class ReadmeMatchesExamples(unittest.TestCase):
    def setUp(self):
        self.readme = (ROOT / "README.md").read_text()

    def block(self, page, language, first_line):
        found = re.findall(rf"```{language}\n({re.escape(first_line)}\n.*?)```",
                           (ROOT / page).read_text(), re.S)
        self.assertEqual(len(found), 1, f"{page} should hold one {language} block that starts "
                                        f"with {first_line!r}")
        return found[0]

    def test_each_block_is_its_file(self):
        for page, folder, language, name in (("README.md", "share", "cpp", "share.cpp"),
                                             ("README.md", "share", "cmake", "CMakeLists.txt"),
                                             ("docs/sharing.md", "handover", "cpp", "handover.cpp")):
            with self.subTest(name):
                text = (ROOT / "examples" / folder / name).read_text()
                first_line = text.splitlines()[0]
                self.assertEqual(self.block(page, language, first_line), text)

    def test_the_pkg_config_line_is_the_tested_one(self):
        self.assertIn("\ng++ share.cpp $(pkg-config --cflags --libs marblecove) -o share\n",
                      self.readme)
        script = (ROOT / "tests" / "client" / "build-share-example").read_text()
        self.assertIn('share.cpp $(pkg-config --cflags --libs marblecove) -o share', script)


def heading_anchor(heading):
    """The anchor a Markdown renderer gives a heading: lower case, spaces as
    hyphens, punctuation other than hyphens and underscores dropped."""
    text = heading.strip().lower().replace("`", "")
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors_of(path):
    return {heading_anchor(line.lstrip("#")) for line in path.read_text().splitlines()
            if re.match(r"#{1,6} ", line)}


class LinksLead(unittest.TestCase):
    def test_every_relative_link_names_a_file_and_heading(self):
        pages = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
        self.assertGreater(len(pages), 1, "docs/ holds no page")
        for page in pages:
            text = re.sub(r"```.*?```", "", page.read_text(), flags=re.S)
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"[a-z]+:", target):
                    continue
                with self.subTest(page=page.name, link=target):
                    name, _, anchor = target.partition("#")
                    linked = (page.parent / name).resolve() if name else page
                    self.assertTrue(linked.is_file(), f"{page.name} links to missing {name}")
                    if anchor and linked.suffix == ".md":
                        self.assertIn(anchor, anchors_of(linked),
                                      f"{page.name}: no heading #{anchor} in {linked.name}")


if __name__ == "__main__":
    unittest.main()
