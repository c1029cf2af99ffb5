"""The real daemon, started by a test in a private network namespace."""

from __future__ import annotations

import os
import signal
import subprocess
import tempfile
import time
import unittest
from typing import List, Optional

import marblecove

BINARY = os.environ.get("MARBLECOVED_BINARY", "")
PRIVATE_NETWORK = os.environ.get("MARBLECOVE_PRIVATE_NETWORK") == "1"


def skip_unless_private_network(test):
    """Skips tests that start the daemon unless ctest gave them a private
    network namespace (tests/packaging/in-private-network), where no other
    process can hold the daemon's fixed port."""
    if not BINARY:
        return unittest.skip("MARBLECOVED_BINARY is not set (ctest sets it)")(test)
    if not PRIVATE_NETWORK:
        return unittest.skip(
            "needs a private network namespace for the daemon's fixed port "
            "(run through tests/packaging/in-private-network as root, or with user namespaces)"
        )(test)
    return test


class DaemonProcess:
    """The daemon with TMPDIR set to a fresh directory of its own; standard
    error goes to a file there. Ends it by pid on close(), if still running."""

    def __init__(self, command: Optional[List[str]] = None, temp_parent: Optional[str] = None) -> None:
        # `temp_parent`: where the daemon's temporary directory goes (e.g.
        # /dev/shm for a tmpfs); the system's temporary directory by default.
        self._scratch = tempfile.TemporaryDirectory(dir=temp_parent)
        self.temp_dir = os.path.join(self._scratch.name, "tmp")
        os.mkdir(self.temp_dir)
        self._stderr = open(os.path.join(self._scratch.name, "stderr"), "w+b")
        environment = dict(os.environ, TMPDIR=self.temp_dir)
        environment.pop("MARBLECOVE_LOG", None)
        self.process = subprocess.Popen(
            command or [BINARY], env=environment, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=self._stderr,
        )
        self._wait_until_listening()

    def _wait_until_listening(self) -> None:
        deadline = time.monotonic() + 20
        while True:
            if self.process.poll() is not None:
                raise AssertionError(f"the daemon exited at start-up: {self.standard_error()}")
            try:
                with marblecove.Client(timeout=5) as client:
                    client.ping()
                return
            except marblecove.CannotConnect:
                if time.monotonic() > deadline:
                    raise AssertionError("the daemon does not listen") from None
                time.sleep(0.01)

    def standard_error(self) -> str:
        self._stderr.seek(0)
        return self._stderr.read().decode("utf-8", "replace")

    def stop(self, sig: int = signal.SIGINT, limit: float = 10) -> int:
        """Sends `sig` and returns the exit status."""
        self.process.send_signal(sig)
        return self.process.wait(limit)

    def close(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._stderr.close()
        self._scratch.cleanup()
