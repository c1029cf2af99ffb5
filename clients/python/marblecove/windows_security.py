"""Users on Windows, through ctypes only: the current user's SID, and whether
a process or an open file belongs to another user.
"""

from __future__ import annotations

import ctypes
from ctypes import wintypes
from typing import Optional

# The package's one handle on each library: the argument types set here
# hold for windows_file.py too.
kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
advapi32 = ctypes.WinDLL("advapi32", use_last_error=True)

_TOKEN_QUERY = 0x0008
_TOKEN_USER_CLASS = 1
_PROCESS_QUERY_LIMITED_INFORMATION = 0x1000
_SE_FILE_OBJECT = 1
_OWNER_SECURITY_INFORMATION = 0x1
_NAME_LIMIT = 256

kernel32.GetCurrentProcess.restype = wintypes.HANDLE
kernel32.OpenProcess.argtypes = [wintypes.DWORD, wintypes.BOOL, wintypes.DWORD]
kernel32.OpenProcess.restype = wintypes.HANDLE
kernel32.CloseHandle.argtypes = [wintypes.HANDLE]
kernel32.LocalFree.argtypes = [wintypes.HLOCAL]
kernel32.LocalFree.restype = wintypes.HLOCAL
advapi32.OpenProcessToken.argtypes = [
    wintypes.HANDLE, wintypes.DWORD, ctypes.POINTER(wintypes.HANDLE)]
advapi32.GetTokenInformation.argtypes = [
    wintypes.HANDLE, ctypes.c_int, wintypes.LPVOID, wintypes.DWORD,
    ctypes.POINTER(wintypes.DWORD)]
advapi32.ConvertSidToStringSidW.argtypes = [
    wintypes.LPVOID, ctypes.POINTER(wintypes.LPWSTR)]
advapi32.EqualSid.argtypes = [wintypes.LPVOID, wintypes.LPVOID]
advapi32.LookupAccountSidW.argtypes = [
    wintypes.LPCWSTR, wintypes.LPVOID, wintypes.LPWSTR, ctypes.POINTER(wintypes.DWORD),
    wintypes.LPWSTR, ctypes.POINTER(wintypes.DWORD), ctypes.POINTER(ctypes.c_int)]
advapi32.GetSecurityInfo.argtypes = [
    wintypes.HANDLE, ctypes.c_int, wintypes.DWORD, ctypes.POINTER(wintypes.LPVOID),
    ctypes.POINTER(wintypes.LPVOID), ctypes.POINTER(wintypes.LPVOID),
    ctypes.POINTER(wintypes.LPVOID), ctypes.POINTER(wintypes.LPVOID)]
advapi32.GetSecurityInfo.restype = wintypes.DWORD


def failed() -> OSError:
    """The OSError of the last failed call on this thread."""
    return ctypes.WinError(ctypes.get_last_error())


def _token_user(process: int) -> ctypes.Array:
    """The TOKEN_USER record of `process`'s token; it begins with the
    address of the user's SID, which points into the record itself."""
    token = wintypes.HANDLE()
    if not advapi32.OpenProcessToken(process, _TOKEN_QUERY, ctypes.byref(token)):
        raise failed()
    try:
        size = wintypes.DWORD()
        advapi32.GetTokenInformation(token, _TOKEN_USER_CLASS, None, 0, ctypes.byref(size))
        record = ctypes.create_string_buffer(size.value)
        if not advapi32.GetTokenInformation(
                token, _TOKEN_USER_CLASS, record, size, ctypes.byref(size)):
            raise failed()
    finally:
        kernel32.CloseHandle(token)
    return record


def _user_sid(record: ctypes.Array) -> int:
    return ctypes.cast(record, ctypes.POINTER(wintypes.LPVOID))[0]


def _sid_text(sid: int) -> str:
    text = wintypes.LPWSTR()
    if not advapi32.ConvertSidToStringSidW(sid, ctypes.byref(text)):
        raise failed()
    try:
        return str(text.value)
    finally:
        kernel32.LocalFree(ctypes.cast(text, wintypes.HLOCAL))


def _account_text(sid: int) -> str:
    """"DOMAIN\\name (S-1-5-...)", or the SID alone when it names no account
    this machine knows."""
    name = ctypes.create_unicode_buffer(_NAME_LIMIT)
    domain = ctypes.create_unicode_buffer(_NAME_LIMIT)
    name_size, domain_size = wintypes.DWORD(_NAME_LIMIT), wintypes.DWORD(_NAME_LIMIT)
    use = ctypes.c_int()
    if advapi32.LookupAccountSidW(None, sid, name, ctypes.byref(name_size), domain,
                                   ctypes.byref(domain_size), ctypes.byref(use)):
        return f"{domain.value}\\{name.value} ({_sid_text(sid)})"
    return _sid_text(sid)


def current_user_sid() -> str:
    """The current user's SID in its text form (S-1-5-21-...)."""
    record = _token_user(kernel32.GetCurrentProcess())  # holds the SID: keep it alive
    return _sid_text(_user_sid(record))


def _other_user(sid: int) -> Optional[str]:
    """None when `sid` is the current user's; that user's text otherwise."""
    own = _token_user(kernel32.GetCurrentProcess())
    if advapi32.EqualSid(sid, _user_sid(own)):
        return None
    return _account_text(sid)


def process_other_user(pid: int) -> Optional[str]:
    """None when process `pid` runs as the current user, the user's text when
    it runs as another. Raises OSError when that cannot be established (a
    process of another user usually denies the query: access denied)."""
    process = kernel32.OpenProcess(_PROCESS_QUERY_LIMITED_INFORMATION, False, pid)
    if not process:
        raise failed()
    try:
        record = _token_user(process)
        return _other_user(_user_sid(record))
    finally:
        kernel32.CloseHandle(process)


def file_other_owner(handle: int) -> Optional[str]:
    """None when the current user owns the file open on `handle` (which needs
    READ_CONTROL, as any handle opened for reading has), its owner's text
    when another user or a group owns it. Raises OSError on failure."""
    owner = wintypes.LPVOID()
    descriptor = wintypes.LPVOID()
    code = advapi32.GetSecurityInfo(handle, _SE_FILE_OBJECT, _OWNER_SECURITY_INFORMATION,
                                     ctypes.byref(owner), None, None, None,
                                     ctypes.byref(descriptor))
    if code != 0:
        raise ctypes.WinError(code)
    try:
        if not owner.value:
            raise OSError(0, "the file has no owner")
        return _other_user(owner.value)
    finally:
        kernel32.LocalFree(ctypes.cast(descriptor, wintypes.HLOCAL))
