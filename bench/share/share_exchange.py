"""share_exchange.py: the Python sides of the exchange that `make bench-share`
times (scripts/bench-share), with the same modes and output as the C++
share_exchange, plus the same exchange through multiprocessing.shared_memory:

    limit N | produce N | consume | shm-produce N | shm-consume

Time stamps are time.monotonic_ns(), the system-wide monotonic clock, as in
the C++ program. Needs numpy: filling and summing 1 GiB word by word in pure
Python would measure the interpreter, not the exchange.
"""

import sys
import time
from multiprocessing import resource_tracker, shared_memory

import numpy

import marblecove

PATTERN = 0x0101010101010101


def anonymous_kib() -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    return -1


def fill(buffer) -> None:
    numpy.frombuffer(buffer, numpy.uint64).fill(PATTERN)


def total(buffer) -> int:
    return int(numpy.frombuffer(buffer, numpy.uint64).sum(dtype=numpy.uint64))


def wait_for_end_of_input() -> None:
    for _ in sys.stdin:
        pass


def limit(size: int) -> None:
    start = time.monotonic_ns()
    words = numpy.empty(size // 8, numpy.uint64)
    words.fill(PATTERN)
    result = int(words.sum(dtype=numpy.uint64))
    print(time.monotonic_ns() - start, result)


def produce(size: int) -> None:
    start = time.monotonic_ns()
    with marblecove.Client() as client:
        shared = client.create_shared(size)
    fill(shared.buffer)
    print(shared.key, start, flush=True)
    wait_for_end_of_input()


def consume() -> None:
    with marblecove.Client() as client:
        key = sys.stdin.readline().strip()
        before = anonymous_kib()
        shared = client.open_shared(key)
    result = total(shared.buffer)
    end = time.monotonic_ns()
    print(end, result, anonymous_kib() - before, flush=True)


def shm_produce(size: int) -> None:
    start = time.monotonic_ns()
    block = shared_memory.SharedMemory(create=True, size=size)
    fill(block.buf)
    print(block.name, start, flush=True)
    wait_for_end_of_input()
    block.close()
    block.unlink()


def shm_consume() -> None:
    name = sys.stdin.readline().strip()
    before = anonymous_kib()
    block = shared_memory.SharedMemory(name=name)
    result = total(block.buf)
    end = time.monotonic_ns()
    print(end, result, anonymous_kib() - before, flush=True)
    # Up to Python 3.12 attaching registers the block with this process's
    # resource tracker, which would delete it at exit under the producer.
    resource_tracker.unregister(block._name, "shared_memory")
    block.close()


def main() -> None:
    mode, arguments = sys.argv[1], [int(a) for a in sys.argv[2:]]
    actions = {
        "limit": limit,
        "produce": produce,
        "consume": consume,
        "shm-produce": shm_produce,
        "shm-consume": shm_consume,
    }
    actions[mode](*arguments)


if __name__ == "__main__":
    main()
