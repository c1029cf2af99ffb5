"""The user unit: systemd accepts it, stopping the daemon the way the unit
says deletes the files it recorded, and under a real user manager, with the
unit's sandbox, the daemon serves, stops and is restarted."""

import configparser
import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

import marblecove
from daemon_process import BINARY, DaemonProcess, skip_unless_private_network

UNIT = Path(__file__).resolve().parents[2] / "packaging" / "systemd" / "marblecoved.service"
INSTALLED_BINARY = "/usr/bin/marblecoved"
MANUAL_PAGE = Path(__file__).resolve().parents[2] / "man" / "marblecoved.8"


def service_settings():
    # Unit files are INI-like; the few settings read here are single lines.
    unit = configparser.ConfigParser(interpolation=None, strict=False)
    unit.optionxform = str
    unit.read_string(UNIT.read_text())
    return unit["Service"]


def exec_start_for_build():
    """The unit's ExecStart command, with the installed binary replaced by the build's."""
    command = shlex.split(service_settings()["ExecStart"])
    if command[0] != INSTALLED_BINARY:
        raise AssertionError(f"ExecStart runs {command[0]}, not {INSTALLED_BINARY}")
    return [BINARY] + command[1:]


class Unit(unittest.TestCase):
    def test_systemd_accepts_it(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed (scripts/install-deps installs systemd)")
        if not BINARY:
            self.skipTest("MARBLECOVED_BINARY is not set (ctest sets it)")
        with tempfile.TemporaryDirectory() as directory:
            # The installed binary is not there yet: verify checks that
            # ExecStart can be run, so the copy runs the build's.
            copy = Path(directory, "marblecoved.service")
            copy.write_text(UNIT.read_text().replace(
                "ExecStart=" + INSTALLED_BINARY, "ExecStart=" + BINARY))
            runtime = Path(directory, "runtime")
            runtime.mkdir(mode=0o700)
            # verify looks up the manual pages that Documentation names with
            # man: the tree's page stands where the package installs it.
            manual = Path(directory, "man", "man8")
            manual.mkdir(parents=True)
            shutil.copy(MANUAL_PAGE, manual)
            man_check = "--man=yes" if shutil.which("man") else "--man=no"
            for scope in (["--system"], ["--user"]):
                with self.subTest(scope=scope[0]):
                    result = subprocess.run(
                        ["systemd-analyze", *scope, man_check, "verify", str(copy)],
                        env=dict(os.environ, XDG_RUNTIME_DIR=str(runtime),
                                 MANPATH=str(manual.parent)),
                        capture_output=True, text=True, timeout=60,
                    )
                    # verify exits 0 even when it ignores a setting it cannot
                    # parse; it names the file in each such warning.
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertNotIn(copy.name, result.stderr)


@skip_unless_private_network
class StoppedAsTheUnitSays(unittest.TestCase):
    def test_recorded_files_are_deleted(self):
        settings = service_settings()
        daemon = DaemonProcess(exec_start_for_build())
        self.addCleanup(daemon.close)
        with marblecove.Client() as client:
            paths = []
            for _ in range(3):
                reservation, file = client.create_reserved_file()
                file.close()
                paths.append(reservation.path)
        self.assertTrue(all(os.path.exists(path) for path in paths))
        kill_signal = signal.Signals[settings["KillSignal"]]
        status = daemon.stop(kill_signal, limit=float(settings["TimeoutStopSec"]))
        self.assertEqual(status, 0, daemon.standard_error())
        self.assertEqual([path for path in paths if os.path.exists(path)], [])


def real_root():
    """Root of the machine, not of a user namespace (ctest's `unshare -rn` for an
    ordinary user gives a root that maps to one uid only)."""
    if os.geteuid() != 0:
        return False
    try:
        with open("/proc/self/uid_map") as uid_map:
            return uid_map.read().split() == ["0", "0", "4294967295"]
    except OSError:
        return True


class UnderAUserManager(unittest.TestCase):
    def test_started_answers_stopped_and_restarted(self):
        if not real_root():
            self.skipTest("needs root, for mount and network namespaces of its own "
                          "(the root of a user namespace cannot start a user manager)")
        if shutil.which("systemctl") is None or not os.path.exists("/usr/lib/systemd/systemd"):
            self.skipTest("systemd is not installed (scripts/install-deps installs it)")
        cli = os.environ.get("MARBLECOVE_CLI_BINARY", "")
        if not BINARY or not cli:
            self.skipTest("MARBLECOVED_BINARY and MARBLECOVE_CLI_BINARY are not set (ctest sets them)")
        script = Path(__file__).resolve().parent / "under-user-manager"
        result = subprocess.run([str(script), str(UNIT), BINARY, cli], capture_output=True,
                                text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
