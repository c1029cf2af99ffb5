"""The seal of a shared file: its writer's mark that the content is complete
and final, kept on the file itself, so that any process reads it from the
file it opened, with no second look at the path.

The mark is the file's read-only state: mode 0400 on Linux, set through the
writer's descriptor (fchmod); the read-only attribute on Windows, set
through its handle. It is a promise between the programs of one user, not
a protection against them: the file's owner can make it writable again.
"""

from __future__ import annotations

import ctypes
import os
import stat
import sys

_WRITE_BITS = stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH


def is_sealed(status: os.stat_result) -> bool:
    """Whether a file, as fstat describes it, bears the seal. On Windows
    Python derives the write bits from the read-only attribute."""
    return status.st_mode & _WRITE_BITS == 0


def seal_descriptor(descriptor: int) -> None:
    """Marks the open file read-only through the descriptor; OSError when
    the system refuses."""
    if os.name == "nt":
        _seal_windows(descriptor)
    else:
        os.fchmod(descriptor, stat.S_IRUSR)


def protect_read_only(mapping: object, size: int) -> None:
    """Makes a writable mmap's pages read-only in this process (Linux:
    mprotect), so that a later write through any view of it faults; nothing
    elsewhere, where only the buffer's own views are made read-only."""
    if not size or not sys.platform.startswith("linux"):
        return
    libc = ctypes.CDLL(None, use_errno=True)
    # from_buffer pins the mapping for a moment: the address is all it gives.
    anchor = ctypes.c_char.from_buffer(mapping)  # type: ignore[arg-type]
    address = ctypes.addressof(anchor)
    del anchor
    libc.mprotect.argtypes = (ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int)
    if libc.mprotect(address, size, 1) != 0:  # PROT_READ
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error))


def _seal_windows(descriptor: int) -> None:
    import msvcrt
    from ctypes import wintypes

    class BasicInfo(ctypes.Structure):
        _fields_ = [
            ("creation", ctypes.c_longlong),
            ("last_access", ctypes.c_longlong),
            ("last_write", ctypes.c_longlong),
            ("change", ctypes.c_longlong),
            ("attributes", wintypes.DWORD),
        ]

    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)  # type: ignore[attr-defined]
    handle = wintypes.HANDLE(msvcrt.get_osfhandle(descriptor))  # type: ignore[attr-defined]
    file_basic_info = 0
    info = BasicInfo()
    if not kernel32.GetFileInformationByHandleEx(handle, file_basic_info, ctypes.byref(info),
                                                 ctypes.sizeof(info)):
        raise ctypes.WinError(ctypes.get_last_error())  # type: ignore[attr-defined]
    # Zero times leave them as they are: only the attributes change.
    sealed = BasicInfo(attributes=info.attributes | 0x1)  # FILE_ATTRIBUTE_READONLY
    if not kernel32.SetFileInformationByHandle(handle, file_basic_info, ctypes.byref(sealed),
                                               ctypes.sizeof(sealed)):
        raise ctypes.WinError(ctypes.get_last_error())  # type: ignore[attr-defined]
