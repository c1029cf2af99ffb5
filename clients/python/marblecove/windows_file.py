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

_kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
_advapi32 = ctypes.WinDLL("advapi32", use_last_error=True)

_TOKEN_QUERY = 0x0008
_TOKEN_USER_CLASS = 1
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


_kernel32.GetCurrentProcess.restype = wintypes.HANDLE
_kernel32.CloseHandle.argtypes = [wintypes.HANDLE]
_kernel32.LocalFree.argtypes = [wintypes.HLOCAL]
_kernel32.LocalFree.restype = wintypes.HLOCAL
_kernel32.CreateFileW.argtypes = [
    wintypes.LPCWSTR, wintypes.DWORD, wintypes.DWORD, ctypes.POINTER(_SecurityAttributes),
    wintypes.DWORD, wintypes.DWORD, wintypes.HANDLE,
]
_kernel32.CreateFileW.restype = wintypes.HANDLE
_advapi32.OpenProcessToken.argtypes = [
    wintypes.HANDLE, wintypes.DWORD, ctypes.POINTER(wintypes.HANDLE)]
_advapi32.GetTokenInformation.argtypes = [
    wintypes.HANDLE, ctypes.c_int, wintypes.LPVOID, wintypes.DWORD,
    ctypes.POINTER(wintypes.DWORD)]
_advapi32.ConvertSidToStringSidW.argtypes = [
    wintypes.LPVOID, ctypes.POINTER(wintypes.LPWSTR)]
_advapi32.ConvertStringSecurityDescriptorToSecurityDescriptorW.argtypes = [
    wintypes.LPCWSTR, wintypes.DWORD, ctypes.POINTER(wintypes.LPVOID),
    ctypes.POINTER(wintypes.ULONG)]


def _failed() -> OSError:
    return ctypes.WinError(ctypes.get_last_error())


def _current_user_sid() -> str:
    """The current user's SID in its text form (S-1-5-21-...)."""
    token = wintypes.HANDLE()
    if not _advapi32.OpenProcessToken(
            _kernel32.GetCurrentProcess(), _TOKEN_QUERY, ctypes.byref(token)):
        raise _failed()
    try:
        size = wintypes.DWORD()
        _advapi32.GetTokenInformation(token, _TOKEN_USER_CLASS, None, 0, ctypes.byref(size))
        buffer = ctypes.create_string_buffer(size.value)
        if not _advapi32.GetTokenInformation(
                token, _TOKEN_USER_CLASS, buffer, size, ctypes.byref(size)):
            raise _failed()
    finally:
        _kernel32.CloseHandle(token)
    # TOKEN_USER begins with the SID's address.
    sid = ctypes.cast(buffer, ctypes.POINTER(wintypes.LPVOID))[0]
    text = wintypes.LPWSTR()
    if not _advapi32.ConvertSidToStringSidW(sid, ctypes.byref(text)):
        raise _failed()
    try:
        return str(text.value)
    finally:
        _kernel32.LocalFree(ctypes.cast(text, wintypes.HLOCAL))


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
            owner_only_descriptor(_current_user_sid()), _SDDL_REVISION_1,
            ctypes.byref(descriptor), None):
        raise _failed()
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
            raise _failed()
    finally:
        _kernel32.LocalFree(ctypes.cast(descriptor, wintypes.HLOCAL))
    try:
        return msvcrt.open_osfhandle(handle, os.O_NOINHERIT)
    except BaseException:
        _kernel32.CloseHandle(handle)
        raise
