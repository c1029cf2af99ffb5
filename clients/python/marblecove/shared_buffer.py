"""Reserved files mapped into memory: what create_shared and open_shared return."""

from __future__ import annotations

import errno
import io
import mmap
import os
import stat
import sys
from types import TracebackType
from typing import Optional, Type

from .errors import ForeignFileError, ReservedFileError, SharedFileError
from .own_user import file_other_owner
from .reservation import Reservation

# A region of this size or more asks for 2 MiB pages (MADV_HUGEPAGE, Linux):
# a tmpfs mounted with huge=advise then gives them, one fault for 2 MiB
# instead of 512.
_HUGE_PAGE_SIZE = 2 << 20
_HUGEPAGE = getattr(mmap, "MADV_HUGEPAGE", None)
# Bring the pages of a mapping in at once, readable or writable, after the
# huge-page advice (Linux 5.14; the mmap module names them from Python 3.13
# on). Before them, MAP_POPULATE (Python 3.10 on) populates for reading only,
# and only at the mmap, before any advice.
_POPULATE_READ = getattr(mmap, "MADV_POPULATE_READ", 22)
_POPULATE_WRITE = getattr(mmap, "MADV_POPULATE_WRITE", 23)
_MAP_POPULATE = getattr(mmap, "MAP_POPULATE", 0)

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
        self.sealed = False
        self._file: Optional[int] = None  # the writer's descriptor, kept for seal()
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

    def seal(self) -> None:
        """Declares the content complete and final: the file becomes
        read-only (mode 0400 on Linux, the read-only attribute on Windows)
        through the writer's own descriptor, and the mapping read-only
        (Linux: its pages, so that a write through any array over them
        faults; elsewhere `buffer` becomes a read-only view). Readers waiting
        in open_shared(key, wait=...) then map it. A seal is a promise
        between the programs of one user, not a protection against them; the
        daemon's Delete and Ctrl+C still delete the file. Only the buffer
        create_shared made can be sealed (ValueError otherwise); sealing
        twice does nothing. SharedFileError when the system refuses."""
        from .seal import protect_read_only, seal_descriptor

        if self.sealed:
            return
        if self._file is None:
            raise ValueError("only the buffer create_shared made can be sealed")
        try:
            # The pages first: once the mark is on the file a reader may map
            # it, and nothing should write here any more.
            if self._mapping is not None:
                protect_read_only(self._mapping, len(self._mapping))
            seal_descriptor(self._file)
        except OSError as error:
            raise SharedFileError(Reservation(self.key, self.path), error) from error
        os.close(self._file)
        self._file = None
        self.sealed = True
        self.writable = False
        if self._view is not None:
            self._view = self._view.toreadonly()

    def close(self) -> None:
        """Unmaps the file; it stays on disk. Raises BufferError, and stays
        open, while something made from `buffer` (an array, a slice, a cast,
        another memoryview of it) still uses the memory; `buffer` itself is
        released then, and a fresh one given by the next use."""
        if self._file is not None:
            os.close(self._file)
            self._file = None
        if self._view is None:
            return
        try:
            self._view.release()  # BufferError while an array holds this view
        except BufferError as error:
            raise self._in_use() from error
        if self._mapping is not None:
            try:
                self._mapping.close()  # BufferError while a view made from it lives
            except BufferError as error:
                self._view = memoryview(self._mapping)
                raise self._in_use() from error
            self._mapping = None
        self._view = None

    def _in_use(self) -> BufferError:
        # mmap and memoryview say only "exported pointers exist": name the
        # cause and the cure.
        return BufferError(
            f"the shared buffer {self.key} cannot be unmapped: an object made from its"
            " buffer still uses the memory (a numpy array from numpy.frombuffer(shared.buffer),"
            " a slice, a cast or another memoryview of it); `del` that object and every view"
            " of it, then close() again or leave the `with` block. The buffer stays open and"
            " usable meanwhile")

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


def _map(descriptor: int, size: int, writable: bool, populate: Optional[int]) -> Optional[mmap.mmap]:
    """Maps `size` bytes of the file shared, asks for huge pages, then brings
    the pages in with `populate` (an madvise advice; None: not at all). A
    populate that fails (a full file system) fails quietly: the page is then
    faulted in at its first touch. A kernel older than 5.14 refuses the
    advice (EINVAL), and the file is mapped again with MAP_POPULATE."""
    if size == 0:
        return None  # an empty file cannot be mapped
    if os.name == "nt":
        access = mmap.ACCESS_WRITE if writable else mmap.ACCESS_READ
        return mmap.mmap(descriptor, size, access=access)
    protection = mmap.PROT_READ | (mmap.PROT_WRITE if writable else 0)
    flags = mmap.MAP_SHARED
    while True:
        mapping = mmap.mmap(descriptor, size, flags=flags, prot=protection)
        if _HUGEPAGE is not None and size >= _HUGE_PAGE_SIZE:
            try:
                mapping.madvise(_HUGEPAGE)
            except OSError:
                pass  # no transparent huge pages in this kernel: a hint lost
        if populate is None or flags & _MAP_POPULATE:
            return mapping
        try:
            mapping.madvise(populate)
            return mapping
        except OSError as error:
            if error.errno != errno.EINVAL or not _MAP_POPULATE:
                return mapping
        mapping.close()
        flags |= _MAP_POPULATE


def _without_holes(status: os.stat_result) -> bool:
    """Whether the file's blocks cover its length: bringing in the page of a
    hole allocates it on a tmpfs, so only such a file is populated."""
    blocks = getattr(status, "st_blocks", None)
    return blocks is not None and blocks * 512 >= status.st_size


# The file systems that keep their files in memory: where populating a new
# file's pages is the work filling them would do anyway. On a disk it would
# only dirty the whole file for writeback.
_MEMORY_FILE_SYSTEMS = ("tmpfs", "hugetlbfs")


def _file_system_type(status: os.stat_result) -> str:
    """The type of the mounted file system that holds a file of `status`
    (from /proc/self/mountinfo, by device number); "" where unknown. The
    os module has statvfs, but not the type that statfs reports."""
    device = f"{os.major(status.st_dev)}:{os.minor(status.st_dev)}"
    try:
        with open("/proc/self/mountinfo", encoding="utf-8", errors="replace") as mounts:
            for line in mounts:
                fields = line.split()
                if len(fields) > 2 and fields[2] == device and "-" in fields:
                    return fields[fields.index("-") + 1]
    except OSError:
        pass
    return ""


def _check_room(descriptor: int, size: int) -> None:
    """Raises ENOSPC when `size` bytes cannot fit in what the file's file
    system has free, before a page is touched. A file system that reports no
    blocks (a tmpfs mounted without a size limit) has no limit to check."""
    facts = os.fstatvfs(descriptor)
    block = facts.f_frsize or facts.f_bsize or 1
    if facts.f_blocks and -(-size // block) > facts.f_bavail:
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))


def create_shared_buffer(reservation: Reservation, file: io.BufferedRandom, size: int) -> SharedBuffer:
    """Makes the reservation's new, empty `file` (from open_reserved) `size`
    bytes of zeros with their space reserved, and maps it writable. The
    caller closes `file` afterwards; the mapping does not need it.

    A size that cannot fit fails at once, before a page is allocated. On a
    tmpfs or hugetlbfs the pages are put in place, so that filling them
    takes no fault per page: the length first, the huge-page advice, the
    pages, and the reservation (posix_fallocate) last, since before the
    advice it would allocate the pages small (a tmpfs mounted huge=advise);
    there it reports the space another writer took since the check. On a
    disk the reservation comes first and nothing is populated. Where
    posix_fallocate is missing (Windows) only the length is set.

    Raises ReservedFileError when the file cannot be sized or mapped (EFBIG
    for a size beyond what a file can hold, ENOSPC for one that cannot fit).
    """
    mapping = None
    descriptor = file.fileno()
    try:
        if size > sys.maxsize:
            raise OSError(errno.EFBIG, os.strerror(errno.EFBIG))
        reserve = size > 0 and hasattr(os, "posix_fallocate")
        in_memory = True
        if reserve:
            _check_room(descriptor, size)
            in_memory = _file_system_type(os.fstat(descriptor)) in _MEMORY_FILE_SYSTEMS
        if reserve and not in_memory:
            os.posix_fallocate(descriptor, 0, size)
            mapping = _map(descriptor, size, writable=True, populate=None)
        else:
            if size:
                os.ftruncate(descriptor, size)
            mapping = _map(descriptor, size, writable=True, populate=_POPULATE_WRITE)
            if reserve:
                os.posix_fallocate(descriptor, 0, size)
    except OSError as error:
        if mapping is not None:
            mapping.close()
        raise ReservedFileError(reservation, error) from error
    shared = SharedBuffer(reservation, mapping, writable=True)
    shared._file = os.dup(file.fileno())  # for seal(), through the same open file
    return shared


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
    return map_opened_buffer(reservation, descriptor, writable)


def map_opened_buffer(reservation: Reservation, descriptor: int, writable: bool) -> SharedBuffer:
    """open_shared_buffer's mapping of the file it opened on `descriptor`,
    which this call closes."""
    try:
        status = os.fstat(descriptor)
        owner = file_other_owner(descriptor, status)
        if owner is not None:
            raise ForeignFileError(reservation, owner)
        if not stat.S_ISREG(status.st_mode):
            raise OSError(errno.EINVAL, "not a regular file", reservation.path)
        populate = _POPULATE_READ if _without_holes(status) else None
        mapping = _map(descriptor, status.st_size, writable, populate)
    except OSError as error:
        raise SharedFileError(reservation, error) from error
    finally:
        os.close(descriptor)
    return SharedBuffer(reservation, mapping, writable)
