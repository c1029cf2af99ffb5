"""What belongs to the current user: the program at the other end of a
connection to the daemon's port, and a file open on a descriptor.

Any user may listen on the daemon's port while the daemon is not running,
and may write a file wherever a recorded path points: the clients talk only
to a program of their own user and map only their own user's files.
"""

from __future__ import annotations

import os
import socket
import sys
from typing import Optional

from .errors import ForeignDaemonError


def user_text(uid: int) -> str:
    """"nobody (uid 65534)", or "uid N" for a uid without an account."""
    try:
        import pwd

        return f"{pwd.getpwuid(uid).pw_name} (uid {uid})"
    except (ImportError, KeyError):
        return f"uid {uid}"


def _peer_other_user(connection: socket.socket) -> Optional[str]:
    """None when the other end of `connection` is the current user's, that
    user's text otherwise; OSError when it cannot be established."""
    if os.name == "nt":
        from .windows_peer import peer_pid
        from .windows_security import process_other_user

        return process_other_user(peer_pid(connection))
    if sys.platform.startswith("linux"):
        from .linux_peer import peer_uid

        uid = peer_uid(connection)
        return None if uid == os.geteuid() else user_text(uid)
    raise OSError(0, f"no way to look up the user of a connection on {sys.platform}")


def check_daemon_user(connection: socket.socket, port: int) -> None:
    """Raises ForeignDaemonError unless the program that accepted
    `connection` (connected to `port`) runs as the current user; the caller
    closes the connection then. Waits only for a local query of the system.
    """
    try:
        other = _peer_other_user(connection)
    except OSError as error:
        raise ForeignDaemonError(port, None, error.strerror or str(error)) from error
    if other is not None:
        raise ForeignDaemonError(port, other)


def file_other_owner(descriptor: int, status: os.stat_result) -> Optional[str]:
    """None when the current user owns the file open on `descriptor`
    (`status` is its fstat), the owner's text otherwise. The owner is that
    of the open file, never looked up again by name. Raises OSError when it
    cannot be read (Windows)."""
    if os.name == "nt":
        import msvcrt

        from .windows_security import file_other_owner as handle_other_owner

        return handle_other_owner(msvcrt.get_osfhandle(descriptor))
    return None if status.st_uid == os.geteuid() else user_text(status.st_uid)
