"""The blocking client: one connection to the daemon, held by a `Client`."""

from __future__ import annotations

import io
import selectors
import socket
from types import TracebackType
from typing import Any, List, Optional, Tuple, Type, Union

from . import protocol
from .arrays import SharedArray, create_array, open_array
from .errors import (
    CannotConnect,
    ConnectionClosed,
    ErrorReply,
    InvalidReply,
    MarblecoveError,
    ReplyTimeout,
)
from .lines import LineBuffer
from .own_user import check_daemon_user
from .pipeline import CommandQueue, interpret_all
from .protocol import Reservation
from .reserved_file import open_reserved
from .ready import wait_until_sealed
from .shared_buffer import (
    SharedBuffer,
    check_size,
    create_shared_buffer,
    map_opened_buffer,
    open_shared_buffer,
)

DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 56789
DEFAULT_TIMEOUT = 10.0
_CHUNK = 1 << 16


class Client:
    """A blocking client of the daemon over one TCP connection.

    Connects when made (raising CannotConnect, or ForeignDaemonError when
    the program on the port is not the current user's), and closes when
    used as a context manager and the block ends, or on `close()`.
    `timeout` (seconds, None for none) bounds the connect and each wait for
    the daemon; when it runs out the call raises ReplyTimeout and the
    connection is given up.
    One call at a time: a client must not be shared between threads
    without a lock.
    """

    def __init__(
        self,
        host: str = DEFAULT_HOST,
        port: int = DEFAULT_PORT,
        timeout: Optional[float] = DEFAULT_TIMEOUT,
    ) -> None:
        self.host = host
        self.port = port
        self.timeout = timeout
        self._replies = LineBuffer()
        try:
            connection = socket.create_connection((host, port), timeout=timeout)
        except OSError as error:
            raise CannotConnect(f"cannot connect to {host}:{port}: {error}") from error
        try:
            check_daemon_user(connection, port)
        except BaseException:
            connection.close()
            raise
        self._socket: Optional[socket.socket] = connection
        self._socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._socket.setblocking(False)
        self._selector = selectors.DefaultSelector()
        self._selector.register(self._socket, selectors.EVENT_READ)

    def __enter__(self) -> Client:
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        return self._socket is None

    def close(self) -> None:
        """Closes the connection; later calls raise ConnectionClosed."""
        if self._socket is not None:
            self._selector.close()
            self._socket.close()
            self._socket = None

    def ping(self) -> None:
        """Returns on the daemon's "pong"."""
        self._call(protocol.encode_command("Ping"), protocol.ping_result)

    def request_path(self) -> Reservation:
        """Reserves a fresh file name; the caller creates the file."""
        return self._call(protocol.encode_command("RequestPath"), protocol.reservation_result)

    def create_reserved_file(self) -> Tuple[Reservation, io.BufferedRandom]:
        """Reserves a name and creates its file (mode 0600), never following a
        link or opening a file already at the path: ReservedFileError then.
        Returns the reservation and the new file, open for reading and writing.
        """
        reservation = self.request_path()
        return reservation, open_reserved(reservation)

    def create_shared(self, size: int,
                      reservation: Union[Reservation, str, None] = None) -> SharedBuffer:
        """Reserves a name and creates its file as create_reserved_file()
        does, `size` bytes of zeros with their space reserved on the file
        system (a full one raises ReservedFileError here, never a SIGBUS at
        a later write), and maps it writable. When the new file cannot be
        sized or mapped, the key is deleted again and ReservedFileError
        raised. A size of 0 gives an empty buffer.

        With `reservation` (from request_path, or its key), the file is created for
        that name instead, whose key may already be in a reader's hands
        (waiting in open_shared(key, wait=...)); it is never created over a
        file already there.
        """
        check_size(size)
        if reservation is None:
            reservation, file = self.create_reserved_file()
        else:
            if isinstance(reservation, str):
                path = self.get_path(reservation)
                if path is None:
                    raise ErrorReply(protocol.KEY_NOT_FOUND, reservation)
                reservation = Reservation(reservation, path)
            file = open_reserved(reservation)
        with file:
            try:
                return create_shared_buffer(reservation, file, size)
            except BaseException:
                # No other process knows the key yet: the file must not stay.
                try:
                    self.delete(reservation.key)
                except MarblecoveError:
                    pass
                raise

    def open_shared(self, key: str, writable: bool = False,
                    wait: Optional[float] = None) -> SharedBuffer:
        """Maps the whole file recorded under `key`, read-only unless
        `writable`. Raises ErrorReply ("Key not found") for an unknown key
        and SharedFileError when the path is a link (never followed), not a
        regular file, or cannot be opened or mapped.

        With `wait` (seconds), first waits that long at most for the file to
        exist and be sealed (SharedBuffer.seal), then maps it read-only
        (`writable` must be False): NotReadyError (a TimeoutError) when it
        is not sealed in time, KeyDeletedError when the key is deleted
        meanwhile. Event-driven on Linux (see marblecove.ready); 0 looks once.
        """
        path = self.get_path(key)
        if path is None:
            raise ErrorReply(protocol.KEY_NOT_FOUND, key)
        if wait is None:
            return open_shared_buffer(Reservation(key, path), writable)
        if writable:
            raise ValueError("a sealed file is opened read-only: wait= goes without writable=")
        reservation = Reservation(key, path)
        descriptor = wait_until_sealed(reservation, wait, self.get_path)
        shared = map_opened_buffer(reservation, descriptor, writable=False)
        shared.sealed = True
        return shared

    def create_array(self, shape: Any, dtype: Any, order: str = "C",
                     reservation: Union[Reservation, str, None] = None) -> SharedArray:
        """A new shared array of `shape` and `dtype` (anything numpy takes),
        zero-filled, stored as a .npy file: see marblecove.arrays. Needs
        numpy (ImportError saying so otherwise). `reservation` as for
        create_shared."""
        return create_array(self, shape, dtype, order, reservation)

    def open_array(self, key: str, wait: Optional[float] = None) -> Any:
        """The read-only numpy array stored under `key`, waiting at most
        `wait` seconds for it to be sealed as open_shared does: see
        marblecove.arrays."""
        return open_array(self, key, wait)

    def get_path(self, key: str) -> Optional[str]:
        """The path recorded under `key`; None when the daemon does not know it."""
        return self._call(protocol.encode_command("GetPath", key), protocol.path_result(key))

    def list_keys(self) -> List[str]:
        """Every recorded key, in the daemon's order."""
        return self._call(protocol.encode_command("ListKeys"), protocol.keys_result)

    def delete(self, key: str) -> None:
        """Forgets `key` and deletes its file; succeeds whether or not it was known."""
        self._call(protocol.encode_command("Delete", key), protocol.delete_result(key))

    def shutdown(self) -> None:
        """Ends the daemon at once, leaving every file in place.

        Returns when the daemon closes the connection, as it does instead of
        replying; the client is closed afterwards.
        """
        if self._socket is None:
            raise ConnectionClosed("the connection is closed")
        try:
            line = self._exchange(protocol.encode_command("Shutdown"), 1)[0]
        except ReplyTimeout:
            raise
        except ConnectionClosed:
            return
        self.close()
        raise InvalidReply("the daemon answered Shutdown instead of exiting", line)

    def pipeline(self, raise_on_error: bool = True) -> Pipeline:
        """A pipeline on this connection: queue calls, then `execute()`."""
        return Pipeline(self, raise_on_error)

    def _call(self, line: bytes, interpret: protocol.Interpret[Any]) -> Any:
        return interpret(self._exchange(line, 1)[0])

    def _exchange(self, payload: bytes, count: int) -> List[bytes]:
        """Sends `payload` and returns the next `count` reply lines.

        Sends and reads at once, so that a long pipeline never stalls with
        both sides waiting for the other to read. Any failure closes the
        connection, since a reply could otherwise be read as the next one's.
        """
        if self._socket is None:
            raise ConnectionClosed("the connection is closed")
        try:
            return self._send_and_read(self._socket, memoryview(payload), count)
        except BaseException:
            self.close()
            raise

    def _send_and_read(self, sock: socket.socket, unsent: memoryview, count: int) -> List[bytes]:
        lines: List[bytes] = []
        while len(lines) < count:
            line = self._replies.next_line()
            if line is not None:
                lines.append(line)
                continue
            wanted = selectors.EVENT_READ | (selectors.EVENT_WRITE if unsent else 0)
            self._selector.modify(sock, wanted)
            ready = self._selector.select(self.timeout)
            if not ready:
                raise ReplyTimeout(f"no reply within {self.timeout} s")
            events = ready[0][1]
            try:
                if events & selectors.EVENT_WRITE:
                    unsent = unsent[sock.send(unsent[:_CHUNK]) :]
                if events & selectors.EVENT_READ:
                    data = sock.recv(_CHUNK)
                    if not data:
                        raise ConnectionClosed("the daemon closed the connection without a reply")
                    self._replies.feed(data)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError as error:
                raise ConnectionClosed(f"the connection failed: {error}") from error
        return lines


class Pipeline(CommandQueue):
    """Calls queued on a Client and sent together by `execute()`.

    `execute()` returns each call's result in order (None for ping and
    delete). Usable as a context manager that executes nothing by itself.
    """

    def __init__(self, client: Client, raise_on_error: bool) -> None:
        super().__init__()
        self._client = client
        self._raise_on_error = raise_on_error

    def __enter__(self) -> Pipeline:
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self._take()

    def execute(self) -> List[Any]:
        payload, interprets = self._take()
        if not interprets:
            return []
        lines = self._client._exchange(payload, len(interprets))
        return interpret_all(lines, interprets, self._raise_on_error)
