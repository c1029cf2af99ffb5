#!/usr/bin/env python3
"""New connections while one client walks the registry back to back.

usage: probe_intake.py BENCH OFFSET [SECONDS]

Opens OFFSET idle connections (so that the walker lands on another worker),
starts the walker (BENCH -t list -c 1, on core 12), then every 20 ms
connects, sends a Ping, reads the pong and closes, for SECONDS (default 8).
Prints how many probes ran and their latency, connect to pong: p50, p90,
the slowest, and how many took over 50 ms. Run it on a core of its own,
against a daemon that already holds the keys.
"""
import socket
import subprocess
import sys
import time

ADDRESS = ("127.0.0.1", 56789)
PING = b'{"action":"Ping"}\n'


def probe():
    start = time.monotonic()
    with socket.create_connection(ADDRESS) as connection:
        connection.sendall(PING)
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = connection.recv(4096)
            if not chunk:
                raise RuntimeError("connection closed before the pong")
            reply += chunk
    return time.monotonic() - start


def main():
    bench, offset = sys.argv[1], int(sys.argv[2])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 8.0
    idle = [socket.create_connection(ADDRESS) for _ in range(offset)]
    walker = subprocess.Popen(
        ["taskset", "-c", "12", bench, "-t", "list", "-c", "1", "-d", str(int(seconds) + 1)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    time.sleep(0.5)  # the first walk is under way
    latencies = []
    start = time.monotonic()
    slot = start
    while time.monotonic() - start < seconds:
        latencies.append(probe())
        slot += 0.020
        pause = slot - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        else:
            slot = time.monotonic()
    walks = walker.communicate()[0].decode().strip()
    for connection in idle:
        connection.close()
    latencies.sort()
    count = len(latencies)
    over = sum(1 for latency in latencies if latency > 0.050)
    print(f"offset {offset}: {count} probes, p50 {latencies[count // 2] * 1e3:.2f} ms, "
          f"p90 {latencies[int(count * 0.9)] * 1e3:.2f} ms, slowest {latencies[-1] * 1e3:.1f} ms, "
          f"over 50 ms {over} ({100 * over / count:.0f} %)")
    print("  walker:", walks.splitlines()[0] if walks else "(no output)")


if __name__ == "__main__":
    main()
