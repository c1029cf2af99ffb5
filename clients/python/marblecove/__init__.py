"""Client of the marblecoved daemon, which hands out names for files shared
through the temporary directory, remembers which key names which file, and
deletes them.

    with marblecove.Client() as client:
        reservation, file = client.create_reserved_file()
        with client.create_shared(1 << 20) as shared:
            shared.buffer[:5] = b"hello"   # another process: client.open_shared(key)
"""

from .aio import AsyncClient, AsyncPipeline
from .client import DEFAULT_HOST, DEFAULT_PORT, DEFAULT_TIMEOUT, Client, Pipeline
from .errors import (
    CannotConnect,
    ConnectionClosed,
    ErrorReply,
    ForeignDaemonError,
    ForeignFileError,
    InvalidKey,
    InvalidReply,
    KeyDeletedError,
    MarblecoveError,
    NotAnArrayError,
    NotReadyError,
    ReplyTimeout,
    ReservedFileError,
    SharedFileError,
)
from .protocol import is_daemon_key
from .reservation import Reservation
from .arrays import SharedArray
from .shared_buffer import SharedBuffer

__version__ = "0.1.0"

__all__ = [
    "AsyncClient",
    "AsyncPipeline",
    "CannotConnect",
    "Client",
    "ConnectionClosed",
    "DEFAULT_HOST",
    "DEFAULT_PORT",
    "DEFAULT_TIMEOUT",
    "ErrorReply",
    "ForeignDaemonError",
    "ForeignFileError",
    "InvalidKey",
    "InvalidReply",
    "KeyDeletedError",
    "MarblecoveError",
    "NotAnArrayError",
    "NotReadyError",
    "Pipeline",
    "ReplyTimeout",
    "Reservation",
    "ReservedFileError",
    "SharedArray",
    "SharedBuffer",
    "SharedFileError",
    "is_daemon_key",
]
