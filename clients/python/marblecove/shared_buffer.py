"""Reserved files mapped into memory: what create_shared and open_shared return."""

from __future__ import annotations

import errno
import io
import mmap
import os
import stat
from types import TracebackType
from typing import Optional, Type

from .errors import ForeignFileError, ReservedFileError, SharedFileError
from .own_user import file_other_owner
from .reservation import Reservation

# MAP_POPULATE fills the page tables in one pass (Linux, Python 3.10 on):
# touching the fresh pages of a shared file mapping one fault at a time costs
# more than the data itself.
_POPULATE = getattr(mmap, "MAP_POPULATE", 0)

# O_NOFOLLOW fails on a link; O_NONBLOCK keeps the open of a named pipe from
# waiting for a writer (it is refused in any case).
_OPEN_FLAGS = (
    getattr(os, "O_NOFOLLOW", 0)
    | getattr(os, "O_CLOEXEC", 0)
    | getattr(os, "O_NONBLOCK", 0)
    | getattr(os, "O_NOCTTY", 0)
    | getattr(os, "O_BINARY", 0)
)


class SharedBuffer:
    """A reserved file mapped into memory, shared with every process that
    maps it: what one writes through `buffer`, the others read, no copy made.

    `key` and `path` name the file; `buffer` is a memoryview of all of it
    (read-only unless writable), e.g. `numpy.frombuffer(shared.buffer,
    numpy.uint64)` is an array over the same memory. `close()`, or the end
    of a `with` block, unmaps it; the file stays until the daemon is asked
    to delete its key, or stops on Ctrl+C, whoever made or opened it and
    however that process ends. `close()` raises BufferError while objects
    made from `buffer` (arrays, slices kept elsewhere) still use the memory.
    """

    def __init__(self, reservation: Reservation, mapping: Optional[mmap.mmap], writable: bool):
        self.key = reservation.key
        self.path = reservation.path
        self.writable = writable
        self._mapping = mapping
        if mapping is not None:
            self._view: Optional[memoryview] = memoryview(mapping)
        else:
            self._view = memoryview(bytearray() if writable else b"")

    @property
    def buffer(self) -> memoryview:
        if self._view is None:
            raise ValueError("the shared buffer is closed")
        return self._view

    @property
    def closed(self) -> bool:
        return self._view is None

    def __len__(self) -> int:
        return 0 if self._view is None else len(self._view)

    def close(self) -> None:
        """Unmaps the file; it stays on disk. Raises BufferError (and stays
        open) while something made from `buffer` still uses the memory."""
        if self._view is None:
            return
        self._view.release()
        self._view = None
        if self._mapping is not None:
            self._mapping.close()
            self._mapping = None

    def __enter__(self) -> SharedBuffer:
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._view is None else f"{len(self._view)} bytes"
        return f"<SharedBuffer {self.key} {state}>"


def _map(descriptor: int, size: int, writable: bool) -> Optional[mmap.mmap]:
    if size == 0:
        return None  # an empty file cannot be mapped
    if os.name == "nt":
        access = mmap.ACCESS_WRITE if writable else mmap.ACCESS_READ
        return mmap.mmap(descriptor, size, access=access)
    protection = mmap.PROT_READ | (mmap.PROT_WRITE if writable else 0)
    return mmap.mmap(descriptor, size, flags=mmap.MAP_SHARED | _POPULATE, prot=protection)


def _reserve_space(descriptor: int, size: int) -> None:
    """Makes the file `size` bytes long with its space allocated, so that a
    full file system fails here rather than killing a later write through
    the mapping with SIGBUS. Where posix_fallocate is missing (Windows) only
    the length is set."""
    if size == 0:
        return
    if hasattr(os, "posix_fallocate"):
        os.posix_fallocate(descriptor, 0, size)
    else:
        os.ftruncate(descriptor, size)


def create_shared_buffer(reservation: Reservation, file: io.BufferedRandom, size: int) -> SharedBuffer:
    """Makes the reservation's new, empty `file` (from open_reserved) `size`
    bytes of zeros with their space reserved, and maps it writable. The
    caller closes `file` afterwards; the mapping does not need it.

    Raises ReservedFileError when the file cannot be sized or mapped.
    """
    try:
        _reserve_space(file.fileno(), size)
        mapping = _map(file.fileno(), size, writable=True)
    except OSError as error:
        raise ReservedFileError(reservation, error) from error
    return SharedBuffer(reservation, mapping, writable=True)


def check_size(size: int) -> None:
    """Raises ValueError unless `size` is a whole number of bytes."""
    if not isinstance(size, int) or isinstance(size, bool) or size < 0:
        raise ValueError(f"a size is a whole number of bytes, not {size!r}")


def open_shared_buffer(reservation: Reservation, writable: bool) -> SharedBuffer:
    """Maps the whole regular file at the reservation's path.

    Never follows a link at the path and refuses anything but a regular
    file: SharedFileError, as for any other failure to open or map it; a
    file another user owns raises ForeignFileError, a SharedFileError.
    """
    flags = _OPEN_FLAGS | (os.O_RDWR if writable else os.O_RDONLY)
    try:
        if not hasattr(os, "O_NOFOLLOW") and os.path.islink(reservation.path):
            raise OSError(errno.ELOOP, os.strerror(errno.ELOOP), reservation.path)
        descriptor = os.open(reservation.path, flags)
    except OSError as error:
        raise SharedFileError(reservation, error) from error
    try:
        status = os.fstat(descriptor)
        owner = file_other_owner(descriptor, status)
        if owner is not None:
            raise ForeignFileError(reservation, owner)
        if not stat.S_ISREG(status.st_mode):
            raise OSError(errno.EINVAL, "not a regular file", reservation.path)
        mapping = _map(descriptor, status.st_size, writable)
    except OSError as error:
        raise SharedFileError(reservation, error) from error
    finally:
        os.close(descriptor)
    return SharedBuffer(reservation, mapping, writable)
