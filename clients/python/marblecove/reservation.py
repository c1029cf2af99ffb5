"""The record of a reserved name, below both the protocol and the errors."""

from __future__ import annotations

from typing import NamedTuple


class Reservation(NamedTuple):
    """A name the daemon has reserved: its key and the file's path."""

    key: str
    path: str
