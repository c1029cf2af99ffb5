"""What an answer of the kernel's socket diagnostics proves, from the table
that the daemon's own rule is tested with (peer_answers_linux.txt)."""

import os
import socket
import sys
import unittest

from marblecove.linux_peer import Answer, judge_answer, peer_uid

TABLE = os.path.join(os.path.dirname(__file__), "peer_answers_linux.txt")
LOOPBACK = "127.0.0.1"
NO_END = ("0.0.0.0", 0)


def asked_by(asker):
    """The socket asked for, as (own end, remote end)."""
    if asker == "daemon":
        return (LOOPBACK, 40000), (LOOPBACK, 56789)
    if asker == "listener":
        return (LOOPBACK, 56789), NO_END
    return (LOOPBACK, 56789), (LOOPBACK, 40000)


def answered_ends(kind, own, remote):
    return {
        "exact": (own, remote),
        "listener": (own, NO_END),
        "wildcard": (("0.0.0.0", own[1]), NO_END),
        "port": (own, (remote[0], 40001)),
        "swapped": (remote, own),
    }[kind]


class JudgeAnswer(unittest.TestCase):
    def test_answers_recorded_from_the_kernel(self):
        rows = 0
        with open(TABLE, encoding="utf-8") as table:
            for line in table:
                if not line.strip() or line.startswith("#"):
                    continue
                asker, state, timer, inode, ends, verdict = line.split()[:6]
                own, remote = asked_by(asker)
                answer_own, answer_remote = answered_ends(ends, own, remote)
                answer = Answer(int(state), int(timer), 1000, int(inode), answer_own,
                                answer_remote)
                with self.subTest(line=line.strip()):
                    self.assertEqual(judge_answer(asker, own, remote, answer), verdict)
                rows += 1
        self.assertGreater(rows, 0, "an empty table proves nothing")


@unittest.skipUnless(sys.platform.startswith("linux") and os.geteuid() == 0,
                     "needs root on Linux, to listen as another user")
class ClosedEndOfAnotherUsersListener(unittest.TestCase):
    def test_names_the_listeners_user(self):
        # A daemon of another user refuses a client and closes at once: the
        # client finds the daemon's end closed, which proves nothing about
        # the connection, but the listener still says who holds the port.
        port_read, port_write = os.pipe()
        done_read, done_write = os.pipe()
        child = os.fork()
        if child == 0:
            try:
                os.setgid(65534)
                os.setuid(65534)
                with socket.socket() as listener:
                    listener.bind(("127.0.0.1", 0))
                    listener.listen()
                    os.write(port_write, listener.getsockname()[1].to_bytes(2, "little"))
                    listener.accept()[0].close()
                    os.read(done_read, 1)
            finally:
                os._exit(0)
        try:
            port = int.from_bytes(os.read(port_read, 2), "little")
            with socket.create_connection(("127.0.0.1", port)) as connection:
                self.assertEqual(connection.recv(1), b"", "the listener's side did not close")
                self.assertEqual(peer_uid(connection), 65534)
        finally:
            os.write(done_write, b"x")
            os.waitpid(child, 0)
            for end in (port_read, port_write, done_read, done_write):
                os.close(end)


if __name__ == "__main__":
    unittest.main()
