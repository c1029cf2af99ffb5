#!/usr/bin/env python3
"""Clients of the daemon at 127.0.0.1:56789 that the CLI never is, for the
checks under wine, where the daemon's peer lookup cannot rely on wine's
connection table. Prints one line per finding; exits 1 if any is wrong.

usage: raw_clients.py concurrent | half-close | no-line-feed
"""

import json
import socket
import sys
import threading

ADDRESS = ("127.0.0.1", 56789)
PONG = b'{"status":"Ok","message":"pong","path":null,"keys":null}\n'


def exchange(data: bytes, half_close: bool) -> bytes:
    with socket.create_connection(ADDRESS, timeout=10) as connection:
        connection.sendall(data)
        if half_close:
            connection.shutdown(socket.SHUT_WR)
        received = b""
        while True:
            chunk = connection.recv(4096)
            if not chunk:
                return received
            received += chunk
            if not half_close and received.count(b"\n") >= data.count(b"\n"):
                return received


def reserve_get_delete(results: list, index: int) -> None:
    try:
        reply = json.loads(exchange(b'{"action":"RequestPath"}\n', False))
        key = reply["message"]
        got = json.loads(exchange(json.dumps({"action": "GetPath", "key": key}).encode() + b"\n",
                                  False))
        deleted = json.loads(exchange(json.dumps({"action": "Delete", "key": key}).encode() +
                                      b"\n", False))
        results[index] = (reply["status"] == "Ok" and got["path"] == reply["path"] and
                          deleted["message"] == "Deleted")
    except (OSError, ValueError, KeyError) as error:
        print(f"client {index}: {error}", file=sys.stderr)


def main() -> int:
    case = sys.argv[1]
    if case == "concurrent":
        results = [False] * 50
        threads = [threading.Thread(target=reserve_get_delete, args=(results, i))
                   for i in range(len(results))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print(f"{results.count(True)} of {len(results)} clients served")
        return 0 if all(results) else 1
    if case == "half-close":
        got = exchange(b'{"action":"Ping"}\n', True)
    elif case == "no-line-feed":
        got = exchange(b'{"action":"Ping"}', True)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    print(got.decode(errors="replace").rstrip("\n") or "(nothing)")
    return 0 if got == PONG else 1


if __name__ == "__main__":
    sys.exit(main())
