#!/usr/bin/env python3
"""Presses Ctrl+C while the Windows daemon is held up before it waits for it.

The daemon's standard error is a pipe that is already full, so the first line
it writes (a filter warning, written while logging is set up, before the
listener is bound and before the Ctrl+C wait is armed) blocks. Once the
daemon's thread is seen blocked in that write, SIGINT goes to the wine
process (wine hands it to the console control handlers as CTRL_C_EVENT),
then the pipe is drained. The daemon must live through that Ctrl+C and act
on it as soon as it waits for Ctrl+C: clean up and exit with status 0.

Prints the daemon's standard error (without the filler) and ends with
"status N", or exits with 2 when the daemon never reached the write.

usage: ctrl_c_before_the_watch.py DAEMON_EXE
"""

import os
import select
import signal
import subprocess
import sys
import time


def blocked_in_pipe_write(pid):
    """Whether a thread of `pid` waits in the kernel to write into a pipe."""
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/wchan") as wchan:
                if "pipe_write" in wchan.read():
                    return True
    except OSError:
        pass
    return False


def main():
    daemon_exe = sys.argv[1]
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    filler = 0
    try:
        while True:
            filler += os.write(write_end, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)

    environment = dict(os.environ, MARBLECOVE_LOG="info,marblecoved=loudly")
    environment.pop("MARBLECOVE_LOG_STYLE", None)
    daemon = subprocess.Popen(["wine", daemon_exe], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=write_end,
                              env=environment)
    os.close(write_end)

    deadline = time.monotonic() + 30
    while not blocked_in_pipe_write(daemon.pid):
        if daemon.poll() is not None or time.monotonic() > deadline:
            daemon.kill()
            print("the daemon never blocked writing its first line", file=sys.stderr)
            return 2
        time.sleep(0.01)

    daemon.send_signal(signal.SIGINT)
    # The console delivers Ctrl+C on a thread of its own: give it the time
    # to reach the handlers while the daemon still waits in its write.
    time.sleep(1)

    output = bytearray()
    while True:
        ready, _, _ = select.select([read_end], [], [], 0.1)
        if ready:
            chunk = os.read(read_end, 65536)
            if not chunk:
                break
            output += chunk
        elif daemon.poll() is not None:
            # Wine's helper processes may hold the pipe: the end of the
            # daemon, not end of file, ends the reading.
            os.set_blocking(read_end, False)
            try:
                while chunk := os.read(read_end, 65536):
                    output += chunk
            except BlockingIOError:
                pass
            break
    status = daemon.wait()
    sys.stdout.write(output[filler:].decode("utf-8", "replace"))
    print(f"status {status}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
