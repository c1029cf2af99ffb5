"""The exceptions of the client: one class for each way a call can fail.

This module stands below the protocol: it imports nothing of the package
but the Reservation record.
"""

from __future__ import annotations

import errno
from typing import Optional

from .reservation import Reservation


class MarblecoveError(Exception):
    """Base class of every error this package raises."""


class CannotConnect(MarblecoveError):
    """Nothing accepted the connection (the daemon is not running, say)."""


class ConnectionClosed(MarblecoveError):
    """The connection ended, or failed, before a whole reply arrived.

    The client is closed afterwards: a later call raises this error again.
    """


class ReplyTimeout(ConnectionClosed):
    """No whole reply arrived within the client's time-out.

    The client gives the connection up, since a late reply would otherwise
    be taken for the answer to the next command.
    """


class InvalidReply(MarblecoveError):
    """A reply line that is not a reply record, or not the one the call expects.

    This includes a key that is not in the daemon's form and a path whose
    file name is not "marblecove_" followed by the key: a process other than
    the daemon may be listening on the port. `line` holds the reply line as
    received (empty when the failure was not about one line).
    """

    def __init__(self, reason: str, line: bytes = b"") -> None:
        super().__init__(reason)
        self.line = line


class ErrorReply(MarblecoveError):
    """The daemon answered with status Error; `message` is its text, `key`
    the key the command was about (None for a command without one)."""

    def __init__(self, message: str, key: Optional[str] = None) -> None:
        about = "" if key is None else f" (key {key!r})"
        super().__init__(f"the daemon answered: {message}{about}")
        self.message = message
        self.key = key


class InvalidKey(MarblecoveError, ValueError):
    """A key that cannot be sent: not a string, or not encodable as UTF-8."""


class ReservedFileError(MarblecoveError):
    """The name was reserved, but its file could not be created.

    `reservation` is the name the daemon recorded, `errno` and `strerror`
    those of the failed open; the original `OSError` is the cause. A file or
    link already at the path is never followed, truncated or removed.
    """

    def __init__(self, reservation: Reservation, error: OSError) -> None:
        super().__init__(f"cannot create the reserved file {reservation.path}: {error.strerror}")
        self.reservation = reservation
        self.errno = error.errno
        self.strerror = error.strerror


class SharedFileError(MarblecoveError):
    """The file recorded under a key could not be opened or mapped.

    `reservation` holds the key and path, `errno` and `strerror` those of the
    failure (EINVAL when the path is not a regular file, ELOOP when it is a
    link, which is never followed); the original `OSError` is the cause.
    """

    def __init__(self, reservation: Reservation, error: OSError) -> None:
        super().__init__(f"cannot open the shared file {reservation.path}: {error.strerror}")
        self.reservation = reservation
        self.errno = error.errno
        self.strerror = error.strerror


class ForeignDaemonError(MarblecoveError):
    """The program that accepted the connection is not the current user's:
    another user's program holds the port (any user may listen on it once
    the daemon is gone, or before it starts), or its user cannot be
    established. The connection is closed before anything is sent.

    `port` is the port, `owner` the other user as text ("nobody (uid 65534)";
    on Windows the account and its SID), or None when it is not known;
    `reason` says why.
    """

    def __init__(self, port: int, owner: Optional[str], reason: str = "") -> None:
        whose = f"it runs as {owner}" if owner is not None else (
            f"its user cannot be established: {reason}")
        super().__init__(f"port {port} is held by another user's program ({whose}), "
                         "not this user's daemon; nothing was sent")
        self.port = port
        self.owner = owner
        self.reason = reason


class ForeignFileError(SharedFileError):
    """The file recorded under a key belongs to another user: open_shared
    maps only the current user's files, since whoever holds the daemon's
    port could otherwise hand out a file of its choosing.

    `owner` names its owner ("nobody (uid 65534)"; on Windows the account
    and its SID); `errno` is EPERM.
    """

    def __init__(self, reservation: Reservation, owner: str) -> None:
        error = OSError(errno.EPERM, f"it belongs to {owner}, not to this user", reservation.path)
        super().__init__(reservation, error)
        self.owner = owner


class NotReadyError(MarblecoveError, TimeoutError):
    """A wait for a sealed file ran out: open_shared(key, wait=...) found
    the file recorded under `key` missing, or there but not sealed, when
    `waited` seconds had passed. `path` is the recorded path; `appeared`
    says whether the file existed at the end."""

    def __init__(self, key: str, path: str, waited: float, appeared: bool) -> None:
        state = "was not sealed" if appeared else "did not appear"
        super().__init__(f"key {key}: {path} {state} within {waited:.3f} s")
        self.key = key
        self.path = path
        self.waited = waited
        self.appeared = appeared


class KeyDeletedError(MarblecoveError):
    """The key was deleted (the daemon forgot it) while a reader waited for
    its file to be sealed. `key` and `path` are those it waited for."""

    def __init__(self, key: str, path: str, waited: float) -> None:
        super().__init__(f"key {key} ({path}) was deleted while waiting, after {waited:.3f} s")
        self.key = key
        self.path = path
        self.waited = waited


class NotAnArrayError(MarblecoveError, ValueError):
    """A shared file that is not an array in the .npy form open_array
    reads (a format version other than 1.0 or 2.0, a malformed header, an
    object dtype, data not as long as the header says), or a request
    create_array cannot store. `path` names the file (None for a request)."""

    def __init__(self, reason: str, path: Optional[str] = None) -> None:
        super().__init__(reason if path is None else f"{path}: {reason}")
        self.path = path
        self.reason = reason
