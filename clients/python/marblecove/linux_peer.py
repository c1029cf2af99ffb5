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
from typing import NamedTuple, Tuple

_NETLINK_SOCK_DIAG = 4
_SOCK_DIAG_BY_FAMILY = 20
_NLMSG_ERROR = 2
_NLM_F_REQUEST = 0x1
_ALL_STATES = 0xFFFFFFFF
# A cookie of all ones asks for whichever socket has the four-tuple.
_NO_COOKIE = 0xFFFFFFFF
_REPLY_LIMIT = 8192

# States and timers of <linux/tcp.h> and inet_diag.
_ESTABLISHED, _SYN_RECV, _FIN_WAIT1, _FIN_WAIT2, _TIME_WAIT = 1, 3, 4, 5, 6
_CLOSE_WAIT, _LISTEN, _NEW_SYN_RECV = 8, 10, 12
_CONNECTED = (_ESTABLISHED, _FIN_WAIT1, _FIN_WAIT2, _CLOSE_WAIT)
_TIMER_OF_CLOSED_REMAINDER = 3

_HEADER = struct.Struct("=IHHII")  # nlmsghdr: length, type, flags, sequence, port id
_REQUEST = struct.Struct("=BBBxI")  # inet_diag_req_v2: family, protocol, extensions, states
# inet_diag_sockid: ports and addresses in network order, then the interface
# and the cookie in the host's.
_SOCKET_ID = struct.Struct(">HH16s16s")
_SOCKET_ID_TAIL = struct.Struct("=III")
_MESSAGE_HEAD = struct.Struct("=BBBB")  # inet_diag_msg: family, state, timer, retransmits
_MESSAGE_TAIL = struct.Struct("=IIIII")  # expires, receive queue, send queue, uid, inode

Address = Tuple[str, int]


class Answer(NamedTuple):
    """What the kernel said about the socket asked for: its state, timer,
    owner and inode, and the ends of the socket it describes (own, then
    remote), which may not be the ones asked."""

    state: int
    timer: int
    uid: int
    inode: int
    own: Address
    remote: Address


OWNER, ASK_LISTENER, CLOSED, NOT_ASKED = "owner", "ask-listener", "closed", "not-asked"
_NO_END = ("0.0.0.0", 0)


def _is_no_end(end: Address) -> bool:
    return end[1] == 0 and end[0] in ("0.0.0.0", "::")


def judge_answer(asker: str, asked_own: Address, asked_remote: Address, answer: Answer) -> str:
    """The daemon's rule for an answer, as a client applies it (`asker` is
    "client", or "listener" for the question after the listener that accepts
    the connection; the daemon's own rule, "daemon", is here for its table).

    An answer proves an owner only when it is the socket asked for: exactly
    the two ends asked (a listener or a wildcard end is the kernel falling
    back to another socket), connected (ESTABLISHED, FIN_WAIT1, FIN_WAIT2,
    CLOSE_WAIT) and held by a process (a non-zero inode). A client may take
    the owner of the listener at the daemon's address while the kernel
    reports the connection as being accepted (SYN_RECV, NEW_SYN_RECV, or
    ESTABLISHED without an inode in the accept queue): ask-listener; and that
    listener's own answer, or the kernel's fallback to it under SYN cookies,
    is an owner when it is LISTEN at exactly that address with no remote end.
    """
    listener_here = (answer.state == _LISTEN and answer.inode != 0 and answer.own == asked_own
                     and _is_no_end(answer.remote))
    if asker != "daemon" and listener_here:
        return OWNER
    if asker == "listener" or (answer.own, answer.remote) != (asked_own, asked_remote):
        return NOT_ASKED
    if answer.state in (_SYN_RECV, _NEW_SYN_RECV) or (answer.state == _ESTABLISHED and
                                                       answer.inode == 0):
        return ASK_LISTENER if asker == "client" else NOT_ASKED
    if (answer.state == _TIME_WAIT or answer.timer == _TIMER_OF_CLOSED_REMAINDER or
            answer.inode == 0):
        return CLOSED
    return OWNER if answer.state in _CONNECTED else NOT_ASKED


def _address_bytes(family: int, address: Address) -> bytes:
    host = address[0].split("%", 1)[0]  # an IPv6 scope is not part of the address
    return socket.inet_pton(family, host).ljust(16, b"\0")


def _request(family: int, local: Address, remote: Address, sequence: int) -> bytes:
    """A request for the one TCP socket whose own address is `local` and
    whose peer is `remote` (a zero remote end: the listener at `local`)."""
    body = (
        _REQUEST.pack(family, socket.IPPROTO_TCP, 0, _ALL_STATES)
        + _SOCKET_ID.pack(local[1], remote[1], _address_bytes(family, local),
                          _address_bytes(family, remote))
        + _SOCKET_ID_TAIL.pack(0, _NO_COOKIE, _NO_COOKIE)
    )
    header = _HEADER.pack(_HEADER.size + len(body), _SOCK_DIAG_BY_FAMILY, _NLM_F_REQUEST,
                          sequence, 0)
    return header + body


def _host(family: int, raw: bytes) -> str:
    return socket.inet_ntop(family, raw[:4] if family == socket.AF_INET else raw)


def _answer_in_reply(family: int, reply: bytes) -> Answer:
    if len(reply) < _HEADER.size:
        raise OSError(errno.EPROTO, "a short socket diagnostics reply")
    _, kind, _, _, _ = _HEADER.unpack_from(reply)
    if kind == _NLMSG_ERROR and len(reply) >= _HEADER.size + 4:
        code = -struct.unpack_from("=i", reply, _HEADER.size)[0]
        if code == errno.ENOENT:
            raise OSError(code, "it closed its end before it could be checked")
        raise OSError(code, f"socket diagnostics: {os.strerror(code)}")
    expected = _HEADER.size + _MESSAGE_HEAD.size + _SOCKET_ID.size + _SOCKET_ID_TAIL.size
    if kind != _SOCK_DIAG_BY_FAMILY or len(reply) < expected + _MESSAGE_TAIL.size:
        raise OSError(errno.EPROTO, "an unexpected socket diagnostics reply")
    _, state, timer, _ = _MESSAGE_HEAD.unpack_from(reply, _HEADER.size)
    own_port, remote_port, own, remote = _SOCKET_ID.unpack_from(
        reply, _HEADER.size + _MESSAGE_HEAD.size)
    _, _, _, uid, inode = _MESSAGE_TAIL.unpack_from(reply, expected)
    return Answer(state, timer, uid, inode, (_host(family, own), own_port),
                  (_host(family, remote), remote_port))


def _ask(diagnostics: socket.socket, family: int, local: Address, remote: Address,
         sequence: int) -> Answer:
    diagnostics.sendto(_request(family, local, remote, sequence), (0, 0))
    while True:
        reply = diagnostics.recv(_REPLY_LIMIT)
        if len(reply) >= _HEADER.size and _HEADER.unpack_from(reply)[3] == sequence:
            return _answer_in_reply(family, reply)


def peer_uid(connection: socket.socket) -> int:
    """The uid that owns the socket at the other end of `connection`, a
    connected TCP socket (IPv4 or IPv6) whose peer is on this machine, by
    the rule of judge_answer.

    Raises OSError when the kernel cannot tell: ENOENT when the other end is
    not a socket of this machine's network namespace, or is already gone;
    ENOTCONN when it has closed, or the kernel answered for another socket.
    Waits only for the kernel's answers.
    """
    family = connection.family
    ours, theirs = connection.getsockname()[:2], connection.getpeername()[:2]
    ours = (ours[0].split("%", 1)[0], ours[1])
    theirs = (theirs[0].split("%", 1)[0], theirs[1])
    with socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM | socket.SOCK_CLOEXEC,
                       _NETLINK_SOCK_DIAG) as diagnostics:
        diagnostics.settimeout(5)
        answer = _ask(diagnostics, family, theirs, ours, 1)
        verdict = judge_answer("client", theirs, ours, answer)
        no_end = ("::", 0) if family == socket.AF_INET6 else _NO_END
        if verdict == ASK_LISTENER:
            answer = _ask(diagnostics, family, theirs, no_end, 2)
            verdict = judge_answer("listener", theirs, no_end, answer)
        if verdict == OWNER:
            return answer.uid
        if verdict == CLOSED:
            # A daemon of another user closes a client's connection at once,
            # so a client mostly finds the daemon's end closed. The
            # connection is refused either way; the listener's owner, when
            # it is another user, only names who holds the port. Never taken
            # as this user's: a closed end proves nothing for a connection.
            try:
                listener = _ask(diagnostics, family, theirs, no_end, 3)
            except OSError:
                listener = None
            if (listener is not None
                    and judge_answer("listener", theirs, no_end, listener) == OWNER
                    and listener.uid != os.geteuid()):
                return listener.uid
            raise OSError(errno.ENOTCONN, "it closed its end before it could be checked")
        raise OSError(errno.ENOTCONN, "the system answered for another socket")
