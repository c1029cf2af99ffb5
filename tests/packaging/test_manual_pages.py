"""The manual pages in man/: every option that a program's --help names is
described in its page, every file a page names under /usr is installed, and
man renders each page without a warning.

Environment (ctest sets it): MARBLECOVED, MARBLECOVE_CLI and
MARBLECOVE_BENCH, the built programs; MARBLECOVE_BUILD_DIR, the build.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
MAN = ROOT / "man"
DOCS = ROOT / "docs"
OPTION = r"(?<![\w-])--?[A-Za-z][\w-]*"


def options_in(text):
    return set(re.findall(OPTION, text))


# A path the page names as a file of this system, e.g. /usr/share/doc/...
NAMED_FILE = r"(?<![\w$.])/usr/[\w./+-]*[\w]"


def files_named_in(page):
    return set(re.findall(NAMED_FILE, page_text(page)))


def page_text(page):
    """The page's roff source as words: escaped minus signs as hyphens,
    font changes removed."""
    roff = (MAN / page).read_text()
    return re.sub(r"\\f[BIRP]", "", roff.replace("\\-", "-"))


class ManualPages(unittest.TestCase):
    def test_every_option_of_help_is_in_the_page(self):
        for variable, page in (("MARBLECOVED", "marblecoved.8"),
                               ("MARBLECOVE_CLI", "marblecove.1"),
                               ("MARBLECOVE_BENCH", "marblecove-bench.1")):
            with self.subTest(page):
                if variable not in os.environ:
                    self.skipTest(f"{variable} is not set (ctest sets it)")
                help_text = subprocess.run([os.environ[variable], "--help"], capture_output=True,
                                           text=True, timeout=60, check=True).stdout
                options = options_in(help_text)
                self.assertIn("--help", options)  # the pattern finds options at all
                described = options_in(page_text(page))
                self.assertEqual(options - described, set(), f"options of --help missing from {page}")

    def test_the_daemon_takes_only_help_and_version(self):
        # marblecoved serves without arguments; its synopsis names the two
        # questions it answers instead, and no option that would change how
        # it serves.
        synopsis = page_text("marblecoved.8").split(".SH SYNOPSIS")[1].split(".SH")[0]
        self.assertEqual(options_in(synopsis), {"--help", "--version"})

    def test_every_file_a_page_names_is_installed(self):
        # The packages put the installation's prefix at /usr: a page that
        # names /usr/X points at X of `cmake --install`, which every package
        # is cut from.
        if "MARBLECOVE_BUILD_DIR" not in os.environ:
            self.skipTest("MARBLECOVE_BUILD_DIR is not set (ctest sets it)")
        named = {page.name: files_named_in(page.name) for page in sorted(MAN.glob("*.[18]"))}
        self.assertIn("/usr/share/doc/marblecove/README.md", named["marblecoved.8"])
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", os.environ["MARBLECOVE_BUILD_DIR"],
                            "--prefix", prefix], check=True, capture_output=True, timeout=120)
            for page, files in named.items():
                for file in sorted(files):
                    with self.subTest(page=page, file=file):
                        installed = Path(prefix) / Path(file).relative_to("/usr")
                        self.assertTrue(installed.is_file(), f"{page} names {file}, "
                                        "which no package installs")

    def test_each_page_lists_the_exit_statuses_of_its_document(self):
        # The pages say in brief what docs/ says in full: the same statuses.
        for page, document in (("marblecoved.8", "operating.md"), ("marblecove.1", "clients.md")):
            with self.subTest(page):
                section = page_text(page).split(".SH EXIT STATUS")[1].split(".SH")[0]
                in_page = re.findall(r"^\.TP\n\.B (\d+)$", section, re.M)
                text = (DOCS / document).read_text()
                table = re.split(r"^#+ Exit statuses$", text, flags=re.M)[1].split("\n\n")[1]
                in_document = re.findall(r"^\| (\d+) \|", table, re.M)
                self.assertIn("0", in_page)
                self.assertEqual(in_page, in_document)

    def test_man_renders_each_page_without_warnings(self):
        if shutil.which("man") is None:
            self.skipTest("man is not installed (scripts/install-deps --package brings it)")
        for page in sorted(MAN.glob("*.[18]")):
            with self.subTest(page.name):
                result = subprocess.run(["man", "--warnings", "-l", str(page)],
                                        env=dict(os.environ, MANWIDTH="80"),
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, "")
                self.assertIn(page.stem.upper(), result.stdout)


if __name__ == "__main__":
    unittest.main()
