"""Readers that wait for a sealed file: open_shared(key, wait=SECONDS).

A watch on the file's directory is set up before the first look at the
file, so that a seal between the look and the wait is an event already
queued, never a lost wake-up. On Linux the watch is inotify (through the C
library), its events filtered by the file's name: the reader looks again
when the file is created, renamed into place or has its mode changed, never
on a timer. Elsewhere the reader looks again after a back-off that starts at
a millisecond and stays below 50 ms. Either way the daemon is asked at least
once a second, and at the end, whether the key still stands: a key deleted
before its file existed leaves no trace in the directory.
"""

from __future__ import annotations

import ctypes
import errno
import os
import select
import stat
import struct
import sys
import threading
import time
from typing import Awaitable, Callable, List, Optional, Tuple

from .errors import KeyDeletedError, NotReadyError, SharedFileError
from .reservation import Reservation
from .seal import is_sealed
from .shared_buffer import _OPEN_FLAGS

KEY_CHECK_INTERVAL = 1.0
_LONGEST_POLL = 0.05

_IN_ATTRIB = 0x4
_IN_MOVED_FROM = 0x40
_IN_MOVED_TO = 0x80
_IN_CREATE = 0x100
_IN_DELETE = 0x200
_IN_Q_OVERFLOW = 0x4000
_IN_ONLYDIR = 0x01000000
_REMOVED = _IN_DELETE | _IN_MOVED_FROM
_EVENT = struct.Struct("iIII")

QUIET, CHANGED, REMOVED = "quiet", "changed", "removed"


# Closing an inotify instance waits for the kernel's grace period (2 to
# 16 ms measured), which a woken reader would pay before it returns. So a
# finished watch leaves its instance, with its watch descriptor, here; the
# next watch removes that watch first and drops the old watch's events by
# their watch descriptor. At most a few are kept.
_IDLE: List[Tuple[int, int]] = []
_IDLE_LOCK = threading.Lock()
_MOST_IDLE = 8


class DirectoryWatch:
    """A watch on one name in one directory. `fileno()` is readable when
    events are queued (None where there is no inotify); `events()` reads
    them and says what they mean for the name."""

    def __init__(self, directory: str, name: str) -> None:
        self._name = os.fsencode(name)
        self._descriptor: Optional[int] = None
        self._watch = -1
        self._pause = 0.001
        if not sys.platform.startswith("linux"):
            return
        libc = ctypes.CDLL(None, use_errno=True)
        with _IDLE_LOCK:
            idle = _IDLE.pop() if _IDLE else None
        if idle is not None:
            descriptor = idle[0]
            libc.inotify_rm_watch(descriptor, idle[1])
        else:
            descriptor = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
            if descriptor < 0:
                error = ctypes.get_errno()
                raise OSError(error, os.strerror(error), directory)
        mask = _IN_CREATE | _IN_MOVED_TO | _IN_ATTRIB | _REMOVED | _IN_ONLYDIR
        watch = libc.inotify_add_watch(descriptor, os.fsencode(directory), mask)
        if watch < 0:
            error = ctypes.get_errno()
            os.close(descriptor)
            raise OSError(error, os.strerror(error), directory)
        self._descriptor = descriptor
        self._watch = watch

    def fileno(self) -> Optional[int]:
        return self._descriptor

    def close(self) -> None:
        if self._descriptor is None:
            return
        descriptor, self._descriptor = self._descriptor, None
        with _IDLE_LOCK:
            if len(_IDLE) < _MOST_IDLE:
                _IDLE.append((descriptor, self._watch))
                return
        os.close(descriptor)

    def events(self) -> str:
        """What the queued events say about the name: a removal wins over a
        change; an overflowed queue counts as a change."""
        seen = QUIET
        while True:
            try:
                data = os.read(self._descriptor, 16384)  # type: ignore[arg-type]
            except BlockingIOError:
                return seen
            offset = 0
            while offset < len(data):
                watch, mask, _, length = _EVENT.unpack_from(data, offset)
                name = data[offset + _EVENT.size: offset + _EVENT.size + length].rstrip(b"\0")
                offset += _EVENT.size + length
                if mask & _IN_Q_OVERFLOW:
                    seen = CHANGED if seen == QUIET else seen
                elif watch == self._watch and name == self._name:
                    seen = REMOVED if mask & _REMOVED else (CHANGED if seen == QUIET else seen)

    def wait(self, limit: float) -> str:
        """Blocks at most `limit` seconds for a change to the name."""
        if self._descriptor is None:
            pause = min(self._pause, limit, _LONGEST_POLL)
            time.sleep(max(pause, 0))
            self._pause = min(self._pause * 2, _LONGEST_POLL)
            return CHANGED if pause < limit else QUIET
        try:
            ready, _, _ = select.select([self._descriptor], [], [], max(limit, 0))
        except InterruptedError:
            return QUIET
        return self.events() if ready else QUIET

    def poll_pause(self, limit: float) -> float:
        """For a waiter without inotify (the asyncio one): how long to sleep."""
        pause = min(self._pause, limit, _LONGEST_POLL)
        self._pause = min(self._pause * 2, _LONGEST_POLL)
        return max(pause, 0)


class Waiter:
    """The state of one wait: the watch, the file held open once it exists,
    the clock. `look()` returns the descriptor of the sealed file (the
    caller owns it then) or None; the rest tells the loop how long to wait
    and when to ask the daemon again."""

    def __init__(self, reservation: Reservation, wait: float) -> None:
        if wait < 0:
            raise ValueError(f"a wait is a number of seconds, not {wait!r}")
        self.reservation = reservation
        self.start = time.monotonic()
        self.deadline = self.start + wait
        self.next_key_check = self.start + KEY_CHECK_INTERVAL
        directory, name = os.path.split(reservation.path)
        try:
            # Before the first look: no lost wake-up.
            self.watch = DirectoryWatch(directory or ".", name)
        except OSError as error:
            raise SharedFileError(reservation, error) from error
        self._descriptor: Optional[int] = None

    def close(self) -> None:
        self.forget_file()
        self.watch.close()

    def forget_file(self) -> None:
        if self._descriptor is not None:
            os.close(self._descriptor)
            self._descriptor = None

    def look(self) -> Optional[int]:
        """The sealed file's descriptor, or None while it is missing or
        unsealed. SharedFileError for a path that cannot be opened for
        another reason, or that is not a regular file."""
        reservation = self.reservation
        try:
            if self._descriptor is None:
                try:
                    self._descriptor = os.open(reservation.path, _OPEN_FLAGS | os.O_RDONLY)
                except FileNotFoundError:
                    return None
            status = os.fstat(self._descriptor)
            if not stat.S_ISREG(status.st_mode):
                raise OSError(errno.EINVAL, "not a regular file", reservation.path)
        except OSError as error:
            self.forget_file()
            raise SharedFileError(reservation, error) from error
        if not is_sealed(status):
            return None
        descriptor, self._descriptor = self._descriptor, None
        return descriptor

    def waited(self) -> float:
        return time.monotonic() - self.start

    def expired(self) -> bool:
        return time.monotonic() >= self.deadline

    def key_check_due(self) -> bool:
        if time.monotonic() < self.next_key_check:
            return False
        self.next_key_check = time.monotonic() + KEY_CHECK_INTERVAL
        return True

    def limit(self) -> float:
        return max(min(self.deadline, self.next_key_check) - time.monotonic(), 0)

    def check_key(self, recorded: Optional[str]) -> None:
        """Raises KeyDeletedError unless the daemon still records the path."""
        if recorded != self.reservation.path:
            raise KeyDeletedError(self.reservation.key, self.reservation.path, self.waited())

    def time_out(self) -> NotReadyError:
        return NotReadyError(self.reservation.key, self.reservation.path, self.waited(),
                             appeared=self._descriptor is not None)


def wait_until_sealed(reservation: Reservation, wait: float,
                      get_path: Callable[[str], Optional[str]]) -> int:
    """The descriptor (read-only, the caller's to close) of the file at the
    reservation's path once it exists and is sealed, waiting at most `wait`
    seconds. NotReadyError at the end of the wait, KeyDeletedError when
    `get_path` no longer gives the path, SharedFileError when the path
    cannot be opened or is not a regular file."""
    waiter = Waiter(reservation, wait)
    try:
        while True:
            descriptor = waiter.look()
            if descriptor is not None:
                return descriptor
            if waiter.expired():
                waiter.check_key(get_path(reservation.key))
                raise waiter.time_out()
            if waiter.key_check_due():
                waiter.check_key(get_path(reservation.key))
            if waiter.watch.wait(waiter.limit()) == REMOVED:
                waiter.forget_file()
                waiter.check_key(get_path(reservation.key))
    finally:
        waiter.close()


async def wait_until_sealed_async(reservation: Reservation, wait: float,
                                  get_path: Callable[[str], Awaitable[Optional[str]]]) -> int:
    """wait_until_sealed for asyncio: the watch's descriptor is read when
    the event loop says it is readable; without inotify the back-off pause
    is an asyncio.sleep. Never blocks the loop."""
    import asyncio

    loop = asyncio.get_running_loop()
    waiter = Waiter(reservation, wait)
    readable = asyncio.Event()
    descriptor = waiter.watch.fileno()
    if descriptor is not None:
        loop.add_reader(descriptor, readable.set)
    try:
        while True:
            found = waiter.look()
            if found is not None:
                return found
            if waiter.expired():
                waiter.check_key(await get_path(reservation.key))
                raise waiter.time_out()
            if waiter.key_check_due():
                waiter.check_key(await get_path(reservation.key))
            if descriptor is None:
                await asyncio.sleep(waiter.watch.poll_pause(waiter.limit()))
                continue
            try:
                await asyncio.wait_for(readable.wait(), waiter.limit())
            except asyncio.TimeoutError:
                continue
            readable.clear()
            if waiter.watch.events() == REMOVED:
                waiter.forget_file()
                waiter.check_key(await get_path(reservation.key))
    finally:
        if descriptor is not None:
            loop.remove_reader(descriptor)
        waiter.close()
