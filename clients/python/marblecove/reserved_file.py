"""Creating the file of a reservation without trusting what is at its path."""

from __future__ import annotations

import io
import os

from .errors import ReservedFileError
from .reservation import Reservation

# O_EXCL makes the open fail on anything already at the path, a link
# included (a link is never followed with O_CREAT | O_EXCL); O_NOFOLLOW says
# so once more where the system has it. Only the owner may read or write.
_FLAGS = (
    os.O_RDWR
    | os.O_CREAT
    | os.O_EXCL
    | getattr(os, "O_NOFOLLOW", 0)
    | getattr(os, "O_CLOEXEC", 0)
    | getattr(os, "O_BINARY", 0)
)
_MODE = 0o600


def _create(path: str) -> int:
    if os.name == "nt":
        # A mode means nothing there: the file gets a DACL of its own.
        from .windows_file import create_new_file

        return create_new_file(path)
    return os.open(path, _FLAGS, _MODE)


def open_reserved(reservation: Reservation) -> io.BufferedRandom:
    """Creates the reservation's file, open for reading and writing.

    Raises ReservedFileError when anything (a file, a link) is already at
    the path, or the file cannot be created; nothing at the path is changed.
    """
    try:
        descriptor = _create(reservation.path)
    except OSError as error:
        raise ReservedFileError(reservation, error) from error
    try:
        return os.fdopen(descriptor, "r+b")
    except BaseException:
        os.close(descriptor)
        raise
