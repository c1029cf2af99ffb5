"""Cutting the daemon's bytes into reply lines, for both clients."""

from __future__ import annotations

from typing import Optional


class LineBuffer:
    """Collects received bytes and hands out whole lines in order.

    Bytes after a line stay buffered for the next one, so replies that
    arrive together are not lost. A line is returned without its line feed
    and without a carriage return before it.
    """

    def __init__(self) -> None:
        self._pending = bytearray()
        self._scanned = 0  # bytes at the front known to hold no line feed

    def feed(self, data: bytes) -> None:
        self._pending += data

    def next_line(self) -> Optional[bytes]:
        """The next whole line, or None until more bytes are fed."""
        end = self._pending.find(b"\n", self._scanned)
        if end < 0:
            self._scanned = len(self._pending)
            return None
        line = bytes(self._pending[:end])
        del self._pending[: end + 1]
        self._scanned = 0
        return line[:-1] if line.endswith(b"\r") else line
