"""A loopback server on a free port that plays a script instead of the daemon."""

from __future__ import annotations

import asyncio
import socket
import threading
from typing import Any, Callable, List, Optional


class Peer:
    """The server's side of one connection, as a script sees it."""

    def __init__(self, connection: socket.socket, received: List[bytes]) -> None:
        self._connection = connection
        self._pending = b""
        self.received = received

    def read_line(self) -> Optional[bytes]:
        """The next command line, without its line feed; None at the end."""
        while b"\n" not in self._pending:
            data = self._connection.recv(65536)
            if not data:
                return None
            self._pending += data
        line, self._pending = self._pending.split(b"\n", 1)
        self.received.append(line)
        return line

    def shrink_buffers(self, size: int) -> None:
        """Makes the kernel hold little for this connection either way."""
        self._connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, size)
        self._connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, size)

    def send(self, data: bytes) -> None:
        self._connection.sendall(data)


class ScriptedServer:
    """Listens on 127.0.0.1 at a free port; plays `script(peer)` on each connection.

    `received` holds every command line read, in order.
    """

    def __init__(self, script: Callable[[Peer], Any]) -> None:
        self._script = script
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port: int = self._listener.getsockname()[1]
        self.received: List[bytes] = []
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self) -> ScriptedServer:
        self._thread.start()
        return self

    def __exit__(self, *exc_info: Any) -> None:
        # Wakes the accept below with a connection of our own, then joins.
        self._stopping = True
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=5).close()
        except OSError:
            pass
        self._thread.join(10)
        self._listener.close()

    _stopping = False

    def _serve(self) -> None:
        while True:
            connection, _ = self._listener.accept()
            if self._stopping:
                connection.close()
                return
            with connection:
                try:
                    self._script(Peer(connection, self.received))
                except OSError:
                    pass  # the client went away: the script ends there


def answer(*replies: bytes) -> Callable[[Peer], None]:
    """A script that answers each command line with the next reply, then closes."""

    def script(peer: Peer) -> None:
        for reply in replies:
            if peer.read_line() is None:
                return
            peer.send(reply)

    return script


def shrink_client_buffers(client: Any, size: int) -> None:
    """Makes the kernel hold little for a connected client's socket either way."""
    if isinstance(client, AsyncAsBlocking):
        sock = client.client._writer.get_extra_info("socket")
    else:
        sock = client._socket
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, size)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, size)


def free_port() -> int:
    """A loopback port on which nothing listens: connecting is refused."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class AsyncAsBlocking:
    """An AsyncClient driven through blocking calls on a loop of its own, so
    that one table of cases tests both clients."""

    def __init__(self, host: str = "127.0.0.1", port: int = 0, timeout: Optional[float] = 5) -> None:
        from marblecove import AsyncClient

        self._loop = asyncio.new_event_loop()
        self.client = AsyncClient(host, port, timeout)
        try:
            self.run(self.client.connect())
        except BaseException:
            self._loop.close()
            raise

    def run(self, coroutine: Any) -> Any:
        return self._loop.run_until_complete(coroutine)

    def __getattr__(self, name: str) -> Any:
        method = getattr(self.client, name)
        if not callable(method):
            return method
        if name == "pipeline":
            return lambda *arguments, **options: _BlockingPipeline(self, method(*arguments, **options))
        return lambda *arguments: self.run(method(*arguments))

    def close(self) -> None:
        self.run(self.client.close())
        self._loop.close()

    def __enter__(self) -> AsyncAsBlocking:
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()


class _BlockingPipeline:
    def __init__(self, owner: AsyncAsBlocking, pipeline: Any) -> None:
        self._owner = owner
        self._pipeline = pipeline

    def __getattr__(self, name: str) -> Any:
        method = getattr(self._pipeline, name)
        if name == "execute":
            return lambda: self._owner.run(method())

        def queue(*arguments: Any) -> _BlockingPipeline:
            method(*arguments)
            return self

        return queue
