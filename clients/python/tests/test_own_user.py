"""The clients trust only their own user: a program of another user that
holds the daemon's port is refused by both clients, and open_shared refuses
a recorded file that another user owns.

Playing the other user takes root (a process and a file of `nobody`);
without it these tests skip and say so.
"""

import os
import pwd
import select
import socket
import subprocess
import sys
import tempfile
import unittest

import marblecove
from marblecove.own_user import check_daemon_user
from daemon_process import DaemonProcess, skip_unless_private_network
from scripted_server import AsyncAsBlocking

OTHER_UID = 65534  # nobody
OWN_UID = os.geteuid()
# The system's interpreter runs the stand-in: one under root's home (a
# version manager's, say) is out of another user's reach.
STAND_IN_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

# A stand-in for the daemon: listens on a free loopback port and prints it,
# answers every line with pong, and prints "closed" when a connection ends.
# With the argument "leave" it sends pong at once and closes each connection
# before anything is asked: what is left of its end is no longer its socket.
STAND_IN = r"""
import socket, sys, threading
PONG = b'{"status":"Ok","message":"pong","path":null,"keys":null}\n'
listener = socket.create_server(("127.0.0.1", 0))
print(listener.getsockname()[1], flush=True)
def serve(connection):
    with connection:
        if sys.argv[1:] == ["leave"]:
            connection.sendall(PONG)
        else:
            for _ in connection.makefile("rb"):
                connection.sendall(PONG)
    print("closed", flush=True)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
"""

CLIENTS = [
    ("Client", lambda port: marblecove.Client(port=port, timeout=5)),
    ("AsyncClient", lambda port: AsyncAsBlocking(port=port, timeout=5)),
]


def can_act_as_other_user() -> bool:
    """Whether this process may give a file to OTHER_UID: root, and in a user
    namespace only where that uid is mapped."""
    if OWN_UID != 0:
        return False
    with tempfile.NamedTemporaryFile() as probe:
        try:
            os.chown(probe.name, OTHER_UID, OTHER_UID)
        except OSError:
            return False
    return True


def skip_unless_root(test):
    if not can_act_as_other_user():
        return unittest.skip(
            f"needs root (with uid {OTHER_UID} at hand), to run a process and own a file "
            "as another user")(test)
    return test


def user_text(uid: int) -> str:
    try:
        return f"{pwd.getpwuid(uid).pw_name} (uid {uid})"
    except KeyError:
        return f"uid {uid}"


class StandIn:
    """The stand-in daemon, run as `uid`; killed by pid on close()."""

    def __init__(self, uid: int, *arguments: str) -> None:
        as_user = {} if uid == OWN_UID else {"user": uid, "group": uid, "extra_groups": []}
        self.process = subprocess.Popen(
            [STAND_IN_PYTHON, "-I", "-c", STAND_IN, *arguments], cwd="/", stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, text=True, **as_user,
        )
        self.port = int(self.next_line())

    def next_line(self, limit: float = 10) -> str:
        ready, _, _ = select.select([self.process.stdout], [], [], limit)
        if not ready:
            raise AssertionError(f"the stand-in said nothing within {limit} s")
        return self.process.stdout.readline().strip()

    def close(self) -> None:
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


class StandInDaemon(unittest.TestCase):
    def serve(self, uid: int, *arguments: str) -> StandIn:
        stand_in = StandIn(uid, *arguments)
        self.addCleanup(stand_in.close)
        return stand_in

    @skip_unless_root
    def test_a_program_of_another_user_on_the_port_is_refused_and_left(self):
        stand_in = self.serve(OTHER_UID)
        for name, connect in CLIENTS:
            with self.subTest(name):
                with self.assertRaises(marblecove.ForeignDaemonError) as caught:
                    with connect(stand_in.port) as client:
                        client.ping()
                self.assertEqual(caught.exception.port, stand_in.port)
                message = str(caught.exception)
                self.assertIn(f"port {stand_in.port}", message)
                self.assertIn("another user", message)
                self.assertIn(user_text(OTHER_UID), message)
                self.assertEqual(stand_in.next_line(), "closed")

    @skip_unless_root
    def test_a_program_of_another_user_that_already_left_is_refused(self):
        # Its reply waits in the client's buffer, but its end of the
        # connection belongs to no process any more: an orphan, or a
        # time-wait record whose uid the kernel gives as 0, root's. What is
        # left says nothing of a user, and a root client must not take it
        # for its own; the listener it connected to still names who holds
        # the port.
        stand_in = self.serve(OTHER_UID, "leave")
        with socket.create_connection(("127.0.0.1", stand_in.port), timeout=5) as connection:
            self.assertEqual(stand_in.next_line(), "closed")
            with self.assertRaises(marblecove.ForeignDaemonError) as caught:
                check_daemon_user(connection, stand_in.port)
        self.assertEqual(caught.exception.owner, user_text(OTHER_UID))
        self.assertIn(f"port {stand_in.port}", str(caught.exception))

    def test_a_program_of_the_own_user_is_served(self):
        stand_in = self.serve(OWN_UID)
        for name, connect in CLIENTS:
            with self.subTest(name):
                with connect(stand_in.port) as client:
                    client.ping()
                self.assertEqual(stand_in.next_line(), "closed")


@skip_unless_root
@skip_unless_private_network
class RecordedFileOfAnotherUser(unittest.TestCase):
    def setUp(self):
        self.daemon = DaemonProcess()
        self.addCleanup(self.daemon.close)

    def test_open_shared_maps_only_files_of_the_own_user(self):
        for owner in [OWN_UID, OTHER_UID]:
            with marblecove.Client() as client, client.create_shared(4096) as made:
                made.buffer[:5] = b"plant"
                os.chown(made.path, owner, owner)
                for name, connect in CLIENTS:
                    with self.subTest(owner=owner, client=name), connect(56789) as opener:
                        if owner == OWN_UID:
                            with opener.open_shared(made.key) as read:
                                self.assertEqual(bytes(read.buffer[:5]), b"plant")
                            continue
                        with self.assertRaises(marblecove.ForeignFileError) as caught:
                            opener.open_shared(made.key)
                        self.assertIsInstance(caught.exception, marblecove.SharedFileError)
                        self.assertEqual(caught.exception.reservation.path, made.path)
                        message = str(caught.exception)
                        self.assertIn(made.path, message)
                        self.assertIn(f"belongs to {user_text(OTHER_UID)}", message)


if __name__ == "__main__":
    unittest.main()
