"""`make install` under a prefix other than the packages' /usr: what it puts
there is found where it is looked for. The user unit starts the installed
daemon, and the Python client lies where Debian's python3 looks under
/usr/local (the default PREFIX).

Environment (ctest sets it): MARBLECOVE_BUILD_DIR, the build.
"""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BUILD_DIR = os.environ.get("MARBLECOVE_BUILD_DIR", "")


class InstalledUnderAPrefix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BUILD_DIR:
            raise unittest.SkipTest("MARBLECOVE_BUILD_DIR is not set (ctest sets it)")
        cls.work = tempfile.TemporaryDirectory(prefix="marblecove-install-")
        cls.prefix = Path(cls.work.name) / "usr" / "local"
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(cls.prefix)],
                       check=True, capture_output=True, text=True)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_the_user_unit_starts_the_installed_daemon(self):
        unit = (self.prefix / "lib/systemd/user/marblecoved.service").read_text()
        starts = [line.split("=", 1)[1] for line in unit.splitlines()
                  if line.startswith("ExecStart=")]
        self.assertEqual(starts, [str(self.prefix / "bin/marblecoved")])
        self.assertTrue(os.access(starts[0], os.X_OK), starts[0])

    def test_python3_finds_the_client_where_it_looks_under_usr_local(self):
        # This interpreter's own search path, moved from /usr/local to the
        # prefix: what it would find after `make install` with PREFIX=/usr/local.
        looked_in = [str(self.prefix / Path(entry).relative_to("/usr/local"))
                     for entry in sys.path if entry.startswith("/usr/local/")]
        if not looked_in:
            self.skipTest(f"{sys.executable} looks in nothing under /usr/local")
        environment = {key: value for key, value in os.environ.items()
                       if not key.startswith("PYTHON")}
        found = subprocess.run(
            [sys.executable, "-S", "-c",
             "import sys; sys.path[:0] = sys.argv[1:]; import marblecove; "
             "print(marblecove.__file__)", *looked_in],
            capture_output=True, text=True, cwd=self.work.name, env=environment)
        self.assertEqual(found.returncode, 0, found.stderr)
        self.assertTrue(found.stdout.startswith(str(self.prefix)), found.stdout)


if __name__ == "__main__":
    unittest.main()
