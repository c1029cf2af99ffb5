"""The process at the other end of a TCP connection on this machine, on
Windows: the system's table of TCP connections names the process that owns
each end (ctypes only).
"""

from __future__ import annotations

import ctypes
import errno
import socket
from ctypes import wintypes
from typing import Tuple, Type, Union

_iphlpapi = ctypes.WinDLL("iphlpapi", use_last_error=True)

_TCP_TABLE_OWNER_PID_CONNECTIONS = 4
_MIB_TCP_STATE_ESTAB = 5
_NO_ERROR = 0
_ERROR_INSUFFICIENT_BUFFER = 122
_ATTEMPTS = 8  # the table may grow between asking for its size and reading it

_iphlpapi.GetExtendedTcpTable.argtypes = [
    wintypes.LPVOID, ctypes.POINTER(wintypes.DWORD), wintypes.BOOL, wintypes.ULONG,
    ctypes.c_int, wintypes.ULONG]
_iphlpapi.GetExtendedTcpTable.restype = wintypes.DWORD


# MIB_TCPROW_OWNER_PID and MIB_TCP6ROW_OWNER_PID. Addresses are in network
# order; a port is in network order in the low 16 bits of its DWORD.
class _Row4(ctypes.Structure):
    _fields_ = [
        ("state", wintypes.DWORD),
        ("local_address", ctypes.c_ubyte * 4),
        ("local_port", wintypes.DWORD),
        ("remote_address", ctypes.c_ubyte * 4),
        ("remote_port", wintypes.DWORD),
        ("pid", wintypes.DWORD),
    ]


class _Row6(ctypes.Structure):
    _fields_ = [
        ("local_address", ctypes.c_ubyte * 16),
        ("local_scope", wintypes.DWORD),
        ("local_port", wintypes.DWORD),
        ("remote_address", ctypes.c_ubyte * 16),
        ("remote_scope", wintypes.DWORD),
        ("remote_port", wintypes.DWORD),
        ("state", wintypes.DWORD),
        ("pid", wintypes.DWORD),
    ]


Row = Union[_Row4, _Row6]
Endpoint = Tuple[bytes, int]


def _endpoint(family: int, address: Tuple) -> Endpoint:
    host = address[0].split("%", 1)[0]  # an IPv6 scope is not part of the address
    return socket.inet_pton(family, host), address[1]


def _port(value: int) -> int:
    return socket.ntohs(value & 0xFFFF)


def _table(family: int) -> ctypes.Array:
    """The MIB_TCP(6)TABLE_OWNER_PID of the connections of `family`."""
    size = wintypes.DWORD(0)
    for _ in range(_ATTEMPTS):
        table = ctypes.create_string_buffer(max(size.value, 4))
        code = _iphlpapi.GetExtendedTcpTable(
            table, ctypes.byref(size), False, family, _TCP_TABLE_OWNER_PID_CONNECTIONS, 0)
        if code == _NO_ERROR:
            return table
        if code != _ERROR_INSUFFICIENT_BUFFER:
            raise ctypes.WinError(code)
    raise OSError(errno.EAGAIN, "the TCP table kept growing while it was read")


def peer_pid(connection: socket.socket) -> int:
    """The id of the process that owns the other end of `connection`, a
    connected TCP socket (IPv4 or IPv6) whose peer is on this machine.

    Raises OSError when the table holds no such connection: the other end
    is not on this machine, or has closed.
    """
    family = connection.family
    ours = _endpoint(family, connection.getsockname())
    theirs = _endpoint(family, connection.getpeername())
    row_type: Type[Row] = _Row4 if family == socket.AF_INET else _Row6
    table = _table(family)
    count = wintypes.DWORD.from_buffer(table).value
    # The rows follow the count; both structures are aligned to 4 bytes.
    rows = (row_type * count).from_buffer(table, ctypes.sizeof(wintypes.DWORD))
    for row in rows:
        local = bytes(row.local_address), _port(row.local_port)
        remote = bytes(row.remote_address), _port(row.remote_port)
        if local == theirs and remote == ours and row.state == _MIB_TCP_STATE_ESTAB:
            return int(row.pid)
    raise OSError(errno.ENOENT, "the system's TCP table holds no such connection")
