"""The asyncio client: the calls of `Client`, as coroutines."""

from __future__ import annotations

import asyncio
import io
import socket
from types import TracebackType
from typing import Any, List, Optional, Tuple, Type

from . import protocol
from .client import DEFAULT_HOST, DEFAULT_PORT, DEFAULT_TIMEOUT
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
from .ready import wait_until_sealed_async
from .shared_buffer import (
    SharedBuffer,
    check_size,
    create_shared_buffer,
    map_opened_buffer,
    open_shared_buffer,
)

_CHUNK = 1 << 16


class AsyncClient:
    """An asyncio client of the daemon over one TCP connection.

    `async with AsyncClient() as client:` connects (raising CannotConnect,
    or ForeignDaemonError as Client does) and closes at the end of the
    block; `await connect()` and `await close()` do the same by hand. `timeout` (seconds, None for none) bounds
    the connect and each wait for the daemon; when it runs out the call
    raises ReplyTimeout and the connection is given up. Calls from several
    tasks on one client take turns.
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
        self._reader: Optional[asyncio.StreamReader] = None
        self._writer: Optional[asyncio.StreamWriter] = None
        self._replies = LineBuffer()
        self._turn: Optional[asyncio.Lock] = None  # made in connect(), on the running loop

    async def __aenter__(self) -> AsyncClient:
        await self.connect()
        return self

    async def __aexit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        await self.close()

    @property
    def closed(self) -> bool:
        return self._writer is None

    async def connect(self) -> None:
        try:
            self._reader, self._writer = await asyncio.wait_for(
                asyncio.open_connection(self.host, self.port), self.timeout
            )
        except (OSError, asyncio.TimeoutError) as error:
            raise CannotConnect(f"cannot connect to {self.host}:{self.port}: {error}") from error
        connection = self._writer.get_extra_info("socket")
        try:
            check_daemon_user(connection, self.port)
        except BaseException:
            self._abort()
            raise
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._replies = LineBuffer()
        self._turn = asyncio.Lock()

    async def close(self) -> None:
        """Closes the connection; later calls raise ConnectionClosed."""
        writer, self._writer, self._reader = self._writer, None, None
        if writer is not None:
            writer.close()
            try:
                await writer.wait_closed()
            except OSError:
                pass  # the peer reset the connection: it is closed all the same

    def _abort(self) -> None:
        """Drops the connection at once, with whatever was not yet sent: a
        graceful close would wait for a peer that may never read."""
        writer, self._writer, self._reader = self._writer, None, None
        if writer is not None:
            writer.transport.abort()

    async def ping(self) -> None:
        await self._call(protocol.encode_command("Ping"), protocol.ping_result)

    async def request_path(self) -> Reservation:
        return await self._call(protocol.encode_command("RequestPath"), protocol.reservation_result)

    async def create_reserved_file(self) -> Tuple[Reservation, io.BufferedRandom]:
        """As Client.create_reserved_file."""
        reservation = await self.request_path()
        return reservation, open_reserved(reservation)

    async def create_shared(self, size: int) -> SharedBuffer:
        """As Client.create_shared. Sizing and mapping the file run in the
        loop's default executor, so that populating a large mapping does
        not hold up the loop."""
        check_size(size)
        reservation, file = await self.create_reserved_file()
        with file:
            try:
                return await asyncio.get_running_loop().run_in_executor(
                    None, create_shared_buffer, reservation, file, size
                )
            except BaseException:
                try:
                    await self.delete(reservation.key)
                except MarblecoveError:
                    pass
                raise

    async def open_shared(self, key: str, writable: bool = False,
                          wait: Optional[float] = None) -> SharedBuffer:
        """As Client.open_shared; opening and mapping run in the default
        executor. With `wait`, the wait for the seal runs on the event loop
        (the watch's descriptor is one more reader of the loop)."""
        path = await self.get_path(key)
        if path is None:
            raise ErrorReply(protocol.KEY_NOT_FOUND, key)
        loop = asyncio.get_running_loop()
        if wait is None:
            return await loop.run_in_executor(
                None, open_shared_buffer, Reservation(key, path), writable
            )
        if writable:
            raise ValueError("a sealed file is opened read-only: wait= goes without writable=")
        reservation = Reservation(key, path)
        descriptor = await wait_until_sealed_async(reservation, wait, self.get_path)
        shared = await loop.run_in_executor(None, map_opened_buffer, reservation, descriptor, False)
        shared.sealed = True
        return shared

    async def open_array(self, key: str, wait: Optional[float] = None) -> Any:
        """As Client.open_array."""
        from .arrays import array_of

        return array_of(await self.open_shared(key, wait=wait))

    async def get_path(self, key: str) -> Optional[str]:
        return await self._call(protocol.encode_command("GetPath", key), protocol.path_result(key))

    async def list_keys(self) -> List[str]:
        return await self._call(protocol.encode_command("ListKeys"), protocol.keys_result)

    async def delete(self, key: str) -> None:
        await self._call(protocol.encode_command("Delete", key), protocol.delete_result(key))

    async def shutdown(self) -> None:
        """As Client.shutdown: returns when the daemon closes the connection."""
        if self._writer is None:
            raise ConnectionClosed("the connection is closed")
        try:
            line = (await self._exchange(protocol.encode_command("Shutdown"), 1))[0]
        except ReplyTimeout:
            raise
        except ConnectionClosed:
            return
        await self.close()
        raise InvalidReply("the daemon answered Shutdown instead of exiting", line)

    def pipeline(self, raise_on_error: bool = True) -> AsyncPipeline:
        """A pipeline on this connection: queue calls, then `await execute()`."""
        return AsyncPipeline(self, raise_on_error)

    async def _call(self, line: bytes, interpret: protocol.Interpret[Any]) -> Any:
        return interpret((await self._exchange(line, 1))[0])

    async def _exchange(self, payload: bytes, count: int) -> List[bytes]:
        """Sends `payload` and returns the next `count` reply lines. Any
        failure or cancellation closes the connection, since a reply could
        otherwise be read as the next one's."""
        if self._turn is None:
            raise ConnectionClosed("the connection is closed")
        async with self._turn:
            if self._writer is None or self._reader is None:
                raise ConnectionClosed("the connection is closed")
            try:
                return await self._send_and_read(self._reader, self._writer, payload, count)
            except asyncio.TimeoutError:
                self._abort()
                raise ReplyTimeout(f"no reply within {self.timeout} s") from None
            except BaseException:
                self._abort()
                raise

    async def _send_and_read(
        self,
        reader: asyncio.StreamReader,
        writer: asyncio.StreamWriter,
        payload: bytes,
        count: int,
    ) -> List[bytes]:
        # The transport sends the payload while the replies are read, so a
        # long pipeline never stalls with both sides waiting to write.
        try:
            writer.write(payload)
            lines: List[bytes] = []
            while len(lines) < count:
                line = self._replies.next_line()
                if line is not None:
                    lines.append(line)
                    continue
                data = await asyncio.wait_for(reader.read(_CHUNK), self.timeout)
                if not data:
                    raise ConnectionClosed("the daemon closed the connection without a reply")
                self._replies.feed(data)
            await asyncio.wait_for(writer.drain(), self.timeout)
        except asyncio.TimeoutError:
            raise
        except OSError as error:
            raise ConnectionClosed(f"the connection failed: {error}") from error
        return lines


class AsyncPipeline(CommandQueue):
    """Calls queued on an AsyncClient and sent together by `await execute()`."""

    def __init__(self, client: AsyncClient, raise_on_error: bool) -> None:
        super().__init__()
        self._client = client
        self._raise_on_error = raise_on_error

    async def execute(self) -> List[Any]:
        payload, interprets = self._take()
        if not interprets:
            return []
        lines = await self._client._exchange(payload, len(interprets))
        return interpret_all(lines, interprets, self._raise_on_error)
