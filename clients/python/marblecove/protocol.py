"""Command lines and reply records of the daemon's protocol, and what each
call accepts as its answer. Pure functions: no I/O happens here.

A command is one line of compact JSON; a reply is one JSON object with the
members "status", "message", "path" and "keys". A reply that names a file
is accepted only in the daemon's form: the key a lower-case version-4 UUID,
the path's file name "marblecove_" followed by that key. Anything else may
come from another process that took the port, and must not be trusted.
"""

from __future__ import annotations

import json
import os
import re
from typing import Any, Callable, List, NamedTuple, Optional, Tuple, TypeVar

from .errors import ErrorReply, InvalidKey, InvalidReply
from .reservation import Reservation

FILE_PREFIX = "marblecove_"
KEY_NOT_FOUND = "Key not found"

_DAEMON_KEY = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
_MEMBERS = ("status", "message", "path", "keys")

T = TypeVar("T")


class Reply(NamedTuple):
    """One decoded reply record; `status` is "Ok" or "Error"."""

    status: str
    message: Optional[str]
    path: Optional[str]
    keys: Optional[List[str]]


def encode_command(action: str, key: Optional[str] = None) -> bytes:
    """The command line for `action` (with `key` when given), line feed included.

    Raises InvalidKey for a key that is not a string or not valid UTF-8 (a
    lone surrogate): such a key is never sent.
    """
    if key is None:
        return b'{"action":"' + action.encode("ascii") + b'"}\n'
    if not isinstance(key, str):
        raise InvalidKey(f"a key is a string, not {type(key).__name__}")
    text = json.dumps({"action": action, "key": key}, ensure_ascii=False, separators=(",", ":"))
    try:
        return text.encode("utf-8") + b"\n"
    except UnicodeEncodeError as error:
        raise InvalidKey(f"key is not valid UTF-8: {error.reason}") from None


def is_daemon_key(key: str) -> bool:
    """True for a key in the form the daemon makes: a lower-case version-4 UUID."""
    return _DAEMON_KEY.fullmatch(key) is not None


def check_reservation(key: str, path: str, line: bytes = b"") -> Reservation:
    """The reservation, if `key` and `path` are in the daemon's form; else InvalidReply."""
    if not is_daemon_key(key):
        raise InvalidReply(f"the key {key!r} is not one the daemon makes", line)
    if "\0" in path or os.path.basename(path) != FILE_PREFIX + key:
        raise InvalidReply(f"the path {path!r} is not the daemon's file for key {key}", line)
    return Reservation(key, path)


def _strict_text(value: Any) -> bool:
    """A JSON string that is valid UTF-8 (no lone surrogate escapes)."""
    if not isinstance(value, str):
        return False
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def _reject_constant(name: str) -> Any:
    raise ValueError(f"{name} is not JSON")


def _unique_members(pairs: List[Tuple[str, Any]]) -> dict:
    record: dict = {}
    for name, value in pairs:
        if name in record and name in _MEMBERS:
            raise ValueError(f'a second "{name}" member')
        record[name] = value
    return record


def decode_reply(line: bytes) -> Reply:
    """Decodes one reply line (without its line feed) into a Reply.

    The line must be one JSON object holding each of "status" ("Ok" or
    "Error"), "message" (string or null), "path" (string or null) and "keys"
    (array of strings, or null) once; other members are ignored. Raises
    InvalidReply otherwise.
    """
    try:
        record = json.loads(
            line.decode("utf-8"),
            object_pairs_hook=_unique_members,
            parse_constant=_reject_constant,
        )
    except (UnicodeDecodeError, ValueError) as error:
        raise InvalidReply(f"not a reply record: {error}", line) from None
    if not isinstance(record, dict) or any(name not in record for name in _MEMBERS):
        raise InvalidReply("not a reply record", line)
    status, message, path, keys = (record[name] for name in _MEMBERS)
    if status not in ("Ok", "Error"):
        raise InvalidReply(f"unknown status {status!r}", line)
    if (message is not None and not _strict_text(message)) or (
        path is not None and not _strict_text(path)
    ):
        raise InvalidReply("message and path must be strings or null", line)
    if keys is not None and not (isinstance(keys, list) and all(map(_strict_text, keys))):
        raise InvalidReply("keys must be a list of strings or null", line)
    return Reply(status, message, path, keys)


# What each call makes of its reply line. Each takes the raw line and returns
# the call's result or raises; the clients and the pipelines share them.
Interpret = Callable[[bytes], T]


def _ok(line: bytes) -> Reply:
    reply = decode_reply(line)
    if reply.status == "Error":
        raise ErrorReply(reply.message or "")
    return reply


def ping_result(line: bytes) -> None:
    if _ok(line).message != "pong":
        raise InvalidReply("a Ping reply without pong", line)


def reservation_result(line: bytes) -> Reservation:
    reply = _ok(line)
    if reply.message is None or reply.path is None:
        raise InvalidReply("a RequestPath reply without key or path", line)
    return check_reservation(reply.message, reply.path, line)


def path_result(key: str) -> Interpret[Optional[str]]:
    def interpret(line: bytes) -> Optional[str]:
        reply = decode_reply(line)
        if reply.status == "Error":
            if reply.message == KEY_NOT_FOUND:
                return None
            raise ErrorReply(reply.message or "", key)
        if reply.path is None:
            raise InvalidReply("a GetPath reply without path", line)
        return check_reservation(key, reply.path, line).path

    return interpret


def keys_result(line: bytes) -> List[str]:
    keys = _ok(line).keys
    if keys is None:
        raise InvalidReply("a ListKeys reply without keys", line)
    return keys


def delete_result(key: str) -> Interpret[None]:
    def interpret(line: bytes) -> None:
        reply = decode_reply(line)
        if reply.status == "Error":
            raise ErrorReply(reply.message or "", key)

    return interpret
