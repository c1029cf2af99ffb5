"""Creating a new file for the current user alone on Windows (ctypes only).

A mode such as 0o600 means nothing to Windows: a new file takes the access
entries its folder passes on, which may let other users in. The file is
therefore created with a security descriptor of its own: the current user
as owner and a protected DACL (nothing inherited) that grants that user
alone full access.
"""

from __future__ import annotations

import ctypes
import msvcrt
import os
from ctypes import wintypes

from .windows_security import advapi32 as _advapi32
from .windows_security import current_user_sid, failed
from .windows_security import kernel32 as _kernel32

_SDDL_REVISION_1 = 1
_GENERIC_READ = 0x80000000
_GENERIC_WRITE = 0x40000000
_CREATE_NEW = 1
_FILE_SHARE_READ = 0x1
_FILE_SHARE_WRITE = 0x2
_FILE_SHARE_DELETE = 0x4
_FILE_ATTRIBUTE_TEMPORARY = 0x100
_FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000
_INVALID_HANDLE_VALUE = wintypes.HANDLE(-1).value


class _SecurityAttributes(ctypes.Structure):
    _fields_ = [
        ("nLength", wintypes.DWORD),
        ("lpSecurityDescriptor", wintypes.LPVOID),
        ("bInheritHandle", wintypes.BOOL),
    ]


_kernel32.CreateFileW.argtypes = [
    wintypes.LPCWSTR, wintypes.DWORD, wintypes.DWORD, ctypes.POINTER(_SecurityAttributes),
    wintypes.DWORD, wintypes.DWORD, wintypes.HANDLE,
]
_kernel32.CreateFileW.restype = wintypes.HANDLE
_advapi32.ConvertStringSecurityDescriptorToSecurityDescriptorW.argtypes = [
    wintypes.LPCWSTR, wintypes.DWORD, ctypes.POINTER(wintypes.LPVOID),
    ctypes.POINTER(wintypes.ULONG)]


def owner_only_descriptor(sid: str) -> str:
    """The security descriptor, in SDDL: `sid` owns the file, and a protected
    DACL grants `sid` alone full access."""
    return f"O:{sid}D:P(A;;FA;;;{sid})"


def create_new_file(path: str) -> int:
    """Creates `path` as a new file for the current user alone and returns a
    C run-time descriptor open for reading and writing, not inherited by
    child processes.

    Fails with FileExistsError when anything, a link included, is at `path`
    (a link is never followed), with another OSError otherwise."""
    descriptor = wintypes.LPVOID()
    if not _advapi32.ConvertStringSecurityDescriptorToSecurityDescriptorW(
            owner_only_descriptor(current_user_sid()), _SDDL_REVISION_1,
            ctypes.byref(descriptor), None):
        raise failed()
    try:
        attributes = _SecurityAttributes(ctypes.sizeof(_SecurityAttributes), descriptor, False)
        # Other processes may read, write and delete the file while it is
        # open (the daemon's Delete included, also while it is mapped); a
        # temporary file stays in the cache rather than being written out.
        handle = _kernel32.CreateFileW(
            path, _GENERIC_READ | _GENERIC_WRITE,
            _FILE_SHARE_READ | _FILE_SHARE_WRITE | _FILE_SHARE_DELETE,
            ctypes.byref(attributes), _CREATE_NEW,
            _FILE_ATTRIBUTE_TEMPORARY | _FILE_FLAG_OPEN_REPARSE_POINT, None)
        if handle == _INVALID_HANDLE_VALUE:
            raise failed()
    finally:
        _kernel32.LocalFree(ctypes.cast(descriptor, wintypes.HLOCAL))
    try:
        return msvcrt.open_osfhandle(handle, os.O_NOINHERIT)
    except BaseException:
        _kernel32.CloseHandle(handle)
        raise
