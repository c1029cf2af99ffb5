"""The user of the program at the other end of a TCP connection on this
machine, on Linux: the kernel's socket diagnostics (NETLINK_SOCK_DIAG)
describe the other end's socket, its owner's uid included.

Standard library only; the structures are those of <linux/inet_diag.h>.
"""

from __future__ import annotations

import errno
import os
import socket
import struct
from typing import Tuple

_NETLINK_SOCK_DIAG = 4
_SOCK_DIAG_BY_FAMILY = 20
_NLMSG_ERROR = 2
_NLM_F_REQUEST = 0x1
_TCP_ESTABLISHED = 1
# A cookie of all ones asks for whichever socket has the four-tuple.
_NO_COOKIE = 0xFFFFFFFF
_REPLY_LIMIT = 8192

_HEADER = struct.Struct("=IHHII")  # nlmsghdr: length, type, flags, sequence, port id
_REQUEST = struct.Struct("=BBBxI")  # inet_diag_req_v2: family, protocol, extensions, states
# inet_diag_sockid: ports and addresses in network order, then the interface
# and the cookie in the host's.
_SOCKET_ID = struct.Struct(">HH16s16s")
_SOCKET_ID_TAIL = struct.Struct("=III")
_MESSAGE_HEAD = struct.Struct("=BBBB")  # inet_diag_msg: family, state, timer, retransmits
_MESSAGE_TAIL = struct.Struct("=IIIII")  # expires, receive queue, send queue, uid, inode

Address = Tuple[str, int]


def _address_bytes(family: int, address: Address) -> bytes:
    host = address[0].split("%", 1)[0]  # an IPv6 scope is not part of the address
    return socket.inet_pton(family, host).ljust(16, b"\0")


def _request(family: int, local: Address, remote: Address, sequence: int) -> bytes:
    """A request for the one established TCP socket whose own address is
    `local` and whose peer is `remote`."""
    body = (
        _REQUEST.pack(family, socket.IPPROTO_TCP, 0, 1 << _TCP_ESTABLISHED)
        + _SOCKET_ID.pack(local[1], remote[1], _address_bytes(family, local),
                          _address_bytes(family, remote))
        + _SOCKET_ID_TAIL.pack(0, _NO_COOKIE, _NO_COOKIE)
    )
    header = _HEADER.pack(_HEADER.size + len(body), _SOCK_DIAG_BY_FAMILY, _NLM_F_REQUEST,
                          sequence, 0)
    return header + body


def _uid_in_reply(reply: bytes, local: Address, remote: Address) -> int:
    if len(reply) < _HEADER.size:
        raise OSError(errno.EPROTO, "a short socket diagnostics reply")
    _, kind, _, _, _ = _HEADER.unpack_from(reply)
    if kind == _NLMSG_ERROR and len(reply) >= _HEADER.size + 4:
        code = -struct.unpack_from("=i", reply, _HEADER.size)[0]
        if code == errno.ENOENT:
            raise OSError(code, "the other end is no socket of this machine")
        raise OSError(code, f"socket diagnostics: {os.strerror(code)}")
    expected = _HEADER.size + _MESSAGE_HEAD.size + _SOCKET_ID.size + _SOCKET_ID_TAIL.size
    if kind != _SOCK_DIAG_BY_FAMILY or len(reply) < expected + _MESSAGE_TAIL.size:
        raise OSError(errno.EPROTO, "an unexpected socket diagnostics reply")
    _, state, _, _ = _MESSAGE_HEAD.unpack_from(reply, _HEADER.size)
    own_port, peer_port, _, _ = _SOCKET_ID.unpack_from(reply, _HEADER.size + _MESSAGE_HEAD.size)
    if (own_port, peer_port) != (local[1], remote[1]):
        raise OSError(errno.EPROTO, "socket diagnostics described another socket")
    # An end that has closed belongs to no process: an orphan, or a
    # time-wait record, whose uid reads 0 whoever owned it.
    if state != _TCP_ESTABLISHED:
        raise OSError(errno.ENOTCONN, "the other end has closed the connection")
    return _MESSAGE_TAIL.unpack_from(reply, expected)[3]


def peer_uid(connection: socket.socket) -> int:
    """The uid that owns the socket at the other end of `connection`, a
    connected TCP socket (IPv4 or IPv6) whose peer is on this machine.

    Raises OSError when the kernel cannot tell: ENOENT when the other end is
    not a socket of this machine's network namespace, or is already gone.
    Waits only for the kernel's answer.
    """
    ours, theirs = connection.getsockname(), connection.getpeername()
    sequence = 1
    request = _request(connection.family, theirs, ours, sequence)
    with socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM | socket.SOCK_CLOEXEC,
                       _NETLINK_SOCK_DIAG) as diagnostics:
        diagnostics.settimeout(5)
        diagnostics.sendto(request, (0, 0))
        while True:
            reply = diagnostics.recv(_REPLY_LIMIT)
            if len(reply) >= _HEADER.size and _HEADER.unpack_from(reply)[3] == sequence:
                return _uid_in_reply(reply, theirs, ours)
