"""The command queue that both pipelines share.

A pipeline collects commands, sends them together and reads their replies
in order, since the daemon answers the commands of one connection one by
one in the order they came. Thousands of reservations then cost one round
trip instead of thousands.
"""

from __future__ import annotations

from typing import Any, List, Tuple, TypeVar

from . import protocol
from .errors import MarblecoveError

Q = TypeVar("Q", bound="CommandQueue")


class CommandQueue:
    """Queued command lines with what each call makes of its reply.

    The queuing methods return the queue, so calls can be chained.
    """

    def __init__(self) -> None:
        self._lines: List[bytes] = []
        self._interprets: List[protocol.Interpret[Any]] = []

    def __len__(self) -> int:
        return len(self._lines)

    def _queue(self: Q, line: bytes, interpret: protocol.Interpret[Any]) -> Q:
        self._lines.append(line)
        self._interprets.append(interpret)
        return self

    def ping(self: Q) -> Q:
        return self._queue(protocol.encode_command("Ping"), protocol.ping_result)

    def request_path(self: Q) -> Q:
        return self._queue(protocol.encode_command("RequestPath"), protocol.reservation_result)

    def get_path(self: Q, key: str) -> Q:
        return self._queue(protocol.encode_command("GetPath", key), protocol.path_result(key))

    def list_keys(self: Q) -> Q:
        return self._queue(protocol.encode_command("ListKeys"), protocol.keys_result)

    def delete(self: Q, key: str) -> Q:
        return self._queue(protocol.encode_command("Delete", key), protocol.delete_result(key))

    def _take(self) -> Tuple[bytes, List[protocol.Interpret[Any]]]:
        """The queued lines as one payload, and their interpreters; empties the queue."""
        payload = b"".join(self._lines)
        interprets = self._interprets
        self._lines, self._interprets = [], []
        return payload, interprets


def interpret_all(
    lines: List[bytes], interprets: List[protocol.Interpret[Any]], raise_on_error: bool
) -> List[Any]:
    """Each reply's result in order. With `raise_on_error` the first failing
    reply's error is raised (after every reply was read, so the connection
    stays usable); without, the error takes that reply's place in the list.
    """
    results: List[Any] = []
    for line, interpret in zip(lines, interprets):
        try:
            results.append(interpret(line))
        except MarblecoveError as error:
            if raise_on_error:
                raise
            results.append(error)
    return results
