"""Shared numpy arrays: one array per shared file, stored as a .npy file.

The file is numpy's own .npy form, written and read with numpy.lib.format
(format version 1.0, or 2.0 for a header too large for it; the data aligned
to 64 bytes as numpy aligns it), so that the file carries its shape and
dtype, numpy.load(path, mmap_mode="r") opens it, and the C++ client's
open_array reads it (and writes files this module reads).

    with client.create_array((1000, 3), "<f8") as shared:
        shared.array[:] = values
        shared.seal()                 # another process: client.open_array(key, wait=10)

numpy stays optional for the rest of the package: these calls raise
ImportError, saying to install it, without it.
"""

from __future__ import annotations

import io
import math
from types import TracebackType
from typing import TYPE_CHECKING, Any, Optional, Type

from .errors import MarblecoveError, NotAnArrayError

if TYPE_CHECKING:
    from .shared_buffer import SharedBuffer


def _numpy() -> Any:
    try:
        import numpy
    except ImportError as error:
        raise ImportError(
            "shared arrays need numpy: install it (pip install numpy, or the system's "
            "python3-numpy package)") from error
    return numpy


class SharedArray:
    """A new shared array: `key` and `path` name its file, `array` is the
    writable ndarray over the mapping (no copy). `seal()` declares it
    complete (the file read-only, `array` read-only), after which readers
    waiting in open_array(key, wait=...) get it; `close()`, or the end of a
    `with` block, unmaps it (BufferError while other arrays made from
    `array` still use the memory). The file stays until its key is deleted.
    """

    def __init__(self, shared: SharedBuffer, array: Any) -> None:
        self.key = shared.key
        self.path = shared.path
        self.array = array
        self._shared = shared

    @property
    def sealed(self) -> bool:
        return self._shared.sealed

    def seal(self) -> None:
        """As SharedBuffer.seal; `array` becomes read-only too."""
        self._shared.seal()
        if self.array is not None:
            self.array.flags.writeable = False

    def close(self) -> None:
        array, self.array = self.array, None
        del array
        try:
            self._shared.close()
        except BufferError:
            raise BufferError("the shared array is still in use: arrays or views made from "
                              "`array` hold its memory; delete them first") from None

    def __enter__(self) -> SharedArray:
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def __repr__(self) -> str:
        what = "closed" if self.array is None else f"{self.array.shape} {self.array.dtype.str}"
        return f"<SharedArray {self.key} {what}>"


def header_bytes(shape: tuple, dtype: Any, fortran_order: bool = False) -> bytes:
    """The .npy header numpy writes for an array of `shape` and `dtype`:
    version 1.0 unless it needs 2.0."""
    numpy = _numpy()
    form = numpy.lib.format
    fields = {"descr": form.dtype_to_descr(numpy.dtype(dtype)), "fortran_order": fortran_order,
              "shape": shape}
    out = io.BytesIO()
    try:
        form.write_array_header_1_0(out, fields)
    except ValueError:  # too large for version 1.0's 16-bit length
        out = io.BytesIO()
        form.write_array_header_2_0(out, fields)
    return out.getvalue()


def create_array(client: Any, shape: Any, dtype: Any, order: str = "C",
                 reservation: Any = None) -> SharedArray:
    """Reserves a name through `client` and creates a zero-filled shared
    array of `shape` (a tuple, () for a 0-d array, or one length) and
    `dtype` (anything numpy.dtype takes), in C order or, with order="F",
    Fortran order, in a fresh name's file or in `reservation`'s (from
    request_path). Object dtypes cannot be shared (NotAnArrayError)."""
    numpy = _numpy()
    dtype = numpy.dtype(dtype)
    if dtype.hasobject:
        raise NotAnArrayError(f"an array of {dtype} holds Python objects and cannot be shared")
    if order not in ("C", "F"):
        raise ValueError(f"order is 'C' or 'F', not {order!r}")
    shape = tuple(int(length) for length in shape) if isinstance(shape, (tuple, list)) else (
        int(shape),)
    if any(length < 0 for length in shape):
        raise ValueError(f"negative dimensions are not allowed: {shape}")
    header = header_bytes(shape, dtype, fortran_order=order == "F")
    shared = client.create_shared(len(header) + math.prod(shape) * dtype.itemsize, reservation)
    try:
        shared.buffer[:len(header)] = header
        array = numpy.ndarray(shape, dtype, buffer=shared.buffer, offset=len(header), order=order)
    except BaseException:
        shared.close()
        try:
            client.delete(shared.key)
        except MarblecoveError:
            pass
        raise
    return SharedArray(shared, array)


class _ViewReader:
    """A file-like reader over a memoryview, for numpy.lib.format's header
    readers: they read only the header, and nothing is copied but that."""

    def __init__(self, view: memoryview) -> None:
        self._view = view
        self.position = 0

    def read(self, size: int = -1) -> bytes:
        end = len(self._view) if size < 0 else min(self.position + size, len(self._view))
        piece = bytes(self._view[self.position:end])
        self.position = end
        return piece


def array_of(shared: SharedBuffer) -> Any:
    """The read-only ndarray over a mapped .npy file: its exact shape, no
    copy; it keeps the mapping alive as long as it lives. NotAnArrayError
    for a file this module does not read."""
    numpy = _numpy()
    form = numpy.lib.format
    mapping = shared._mapping
    view = shared.buffer
    reader = _ViewReader(view)
    try:
        version = form.read_magic(reader)
        if version == (1, 0):
            shape, fortran_order, dtype = form.read_array_header_1_0(reader)
        elif version == (2, 0):
            shape, fortran_order, dtype = form.read_array_header_2_0(reader)
        else:
            raise ValueError(f".npy format version {version[0]}.{version[1]} is not read here "
                             "(only 1.0 and 2.0)")
    except ValueError as error:
        raise NotAnArrayError(str(error), shared.path) from error
    if dtype.hasobject:
        raise NotAnArrayError(f"an array of {dtype} holds Python objects", shared.path)
    offset = reader.position
    size = math.prod(shape) * dtype.itemsize
    if len(view) - offset != size:
        raise NotAnArrayError(f"the header promises {size} bytes of data and the file holds "
                              f"{len(view) - offset}", shared.path)
    del view
    # Over the mmap itself: the array's base holds the mapping, so it stays
    # mapped as long as the array (and its views) live.
    return numpy.ndarray(shape, dtype, buffer=mapping, offset=offset,
                         order="F" if fortran_order else "C")


def open_array(client: Any, key: str, wait: Optional[float] = None) -> Any:
    """The array stored under `key` as a read-only ndarray over the mapping
    (exact shape, no copy, the mapping kept alive as long as the array);
    with `wait`, first waits that long at most for it to be sealed, as
    Client.open_shared does."""
    _numpy()
    shared = client.open_shared(key, wait=wait)
    try:
        return array_of(shared)
    except BaseException:
        shared.close()
        raise
