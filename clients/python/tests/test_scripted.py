"""Both clients against scripted servers: what they make of each failure."""

import os
import stat
import tempfile
import threading
import unittest

from marblecove import (
    CannotConnect,
    Client,
    ConnectionClosed,
    ErrorReply,
    InvalidKey,
    InvalidReply,
    Reservation,
    ReplyTimeout,
    ReservedFileError,
)
from scripted_server import AsyncAsBlocking, ScriptedServer, answer, free_port, shrink_client_buffers

KEY = "0f8fad5b-d9cb-469f-a165-70867728950e"
PONG = b'{"status":"Ok","message":"pong","path":null,"keys":null}\n'
CLIENTS = [("Client", Client), ("AsyncClient", AsyncAsBlocking)]


def reservation_reply(key: str, path: str) -> bytes:
    return b'{"status":"Ok","message":"%s","path":"%s","keys":null}\n' % (key.encode(), path.encode())


class ScriptedCase(unittest.TestCase):
    def with_each_client(self, script, check, timeout=5):
        """Runs check(client) with both clients, each connected to a fresh
        server that plays `script`."""
        for name, make in CLIENTS:
            with self.subTest(client=name), ScriptedServer(script) as server:
                with make("127.0.0.1", server.port, timeout) as client:
                    check(client)


class Failures(ScriptedCase):
    def test_daemon_not_running(self):
        port = free_port()
        for name, make in CLIENTS:
            with self.subTest(client=name), self.assertRaises(CannotConnect) as raised:
                make("127.0.0.1", port, 5)
            self.assertIn(f"127.0.0.1:{port}", str(raised.exception))

    def test_garbage_is_not_a_reply(self):
        def check(client):
            with self.assertRaises(InvalidReply) as raised:
                client.ping()
            self.assertEqual(raised.exception.line, b"+PONG")
            client.ping()  # the next line is still read as the next reply

        self.with_each_client(answer(b"+PONG\r\n", PONG), check)

    def test_closed_before_the_reply(self):
        def check(client):
            with self.assertRaises(ConnectionClosed):
                client.ping()
            self.assertTrue(client.closed)
            with self.assertRaises(ConnectionClosed):
                client.ping()

        for what, last_words in [("after reading", b""), ("inside a line", b'{"status":"Ok","mess')]:
            with self.subTest(what):
                self.with_each_client(answer(last_words), check)

    def test_no_reply_in_time(self):
        def silent(peer):
            while peer.read_line() is not None:
                pass

        def check(client):
            with self.assertRaises(ReplyTimeout):
                client.ping()
            self.assertTrue(client.closed)

        self.with_each_client(silent, check, timeout=0.2)

    def test_no_reply_in_time_with_commands_still_unsent(self):
        # The server neither reads nor answers. The client must give the
        # connection up when its time-out runs out, not wait for the server
        # to take the commands still queued for sending.
        for name, make in CLIENTS:
            released, gave_up = threading.Event(), []

            def deaf(peer, released=released, gave_up=gave_up):
                peer.shrink_buffers(65536)
                if not released.wait(30):
                    gave_up.append(True)

            with self.subTest(client=name), ScriptedServer(deaf) as server:
                with make("127.0.0.1", server.port, 0.5) as client:
                    shrink_client_buffers(client, 65536)
                    pipe = client.pipeline()
                    for _ in range(100):
                        pipe.get_path("k" * 20000)
                    with self.assertRaises(ReplyTimeout):
                        pipe.execute()
                    released.set()
                    self.assertEqual(gave_up, [], "the client waited for the server to give up")
                    self.assertTrue(client.closed)

    def test_error_reply(self):
        def check(client):
            with self.assertRaises(ErrorReply) as raised:
                client.delete(KEY)
            self.assertEqual(raised.exception.message, "Disk on fire")
            with self.assertRaises(ErrorReply):
                client.get_path(KEY)
            self.assertIsNone(client.get_path(KEY))

        error = b'{"status":"Error","message":"Disk on fire","path":null,"keys":null}\n'
        not_found = b'{"status":"Error","message":"Key not found","path":null,"keys":null}\n'
        self.with_each_client(answer(error, error, not_found), check)

    def test_paths_not_in_the_daemons_form_are_refused(self):
        def refused(client):
            with self.assertRaises(InvalidReply):
                client.request_path()

        other = "11111111-2222-4333-8444-555555555555"
        version_1 = "0f8fad5b-d9cb-169f-a165-70867728950e"
        for key, path in [
            (KEY, "/root/.bashrc"),
            (KEY, "/tmp/marblecove_" + other),
            (KEY.upper(), "/tmp/marblecove_" + KEY.upper()),
            (version_1, "/tmp/marblecove_" + version_1),
        ]:
            with self.subTest(key=key, path=path):
                self.with_each_client(answer(reservation_reply(key, path)), refused)

        def accepted(client):
            self.assertEqual(client.request_path(), Reservation(KEY, "/tmp/marblecove_" + KEY))

        self.with_each_client(answer(reservation_reply(KEY, "/tmp/marblecove_" + KEY)), accepted)

        def get_refused(client):
            with self.assertRaises(InvalidReply):
                client.get_path(KEY)

        get_reply = b'{"status":"Ok","message":null,"path":"/home/u/.ssh/authorized_keys","keys":null}\n'
        self.with_each_client(answer(get_reply), get_refused)

    def test_a_key_that_cannot_be_sent_is_not_sent(self):
        def check(client):
            with self.assertRaises(InvalidKey):
                client.get_path("\ud800")
            client.ping()
            self.assertEqual(client_lines(), [b'{"action":"Ping"}'])

        for name, make in CLIENTS:
            with self.subTest(client=name), ScriptedServer(answer(PONG)) as server:
                client_lines = lambda: server.received  # noqa: E731
                with make("127.0.0.1", server.port, 5) as client:
                    check(client)

    def test_shutdown_succeeds_when_the_daemon_closes(self):
        def closes(client):
            client.shutdown()
            self.assertTrue(client.closed)

        def answers(client):
            with self.assertRaises(InvalidReply):
                client.shutdown()

        # As the daemon does: it reads the Shutdown line, then its end closes.
        # (One that closed before the client looked would be one whose user
        # can no longer be established, and refused.)
        self.with_each_client(lambda peer: peer.read_line(), closes)
        self.with_each_client(answer(PONG), answers)


class Pipelines(ScriptedCase):
    def test_commands_go_out_before_any_reply_comes_back(self):
        count = 300
        reservation = Reservation(KEY, "/t/marblecove_" + KEY)

        def answer_when_all_arrived(peer):
            # A client that waited for each reply would time out here.
            lines = [peer.read_line() for _ in range(count)]
            peer.send(b"".join(PONG if b"Ping" in line else reservation_reply(*reservation) for line in lines))

        def check(client):
            pipe = client.pipeline()
            for index in range(count):
                pipe.ping() if index % 2 else pipe.request_path()
            self.assertEqual(pipe.execute(), [reservation, None] * (count // 2))

        self.with_each_client(answer_when_all_arrived, check, timeout=5)

    def test_a_long_pipeline_never_stalls(self):
        # The server answers each line before it reads the next, as the
        # daemon does. Commands and replies each far exceed what the socket
        # buffers hold (made small on both sides, since the kernel would
        # grow them to megabytes): a client that sent everything before
        # reading would wait for ever with the server.
        count, size = 100, 20000
        key = "k" * size
        error = b'{"status":"Error","message":"%s","path":null,"keys":null}\n' % (b"m" * size)

        def answer_each_at_once(peer):
            peer.shrink_buffers(65536)
            while peer.read_line() is not None:
                peer.send(error)

        def check(client):
            shrink_client_buffers(client, 65536)
            pipe = client.pipeline(raise_on_error=False)
            for _ in range(count):
                pipe.get_path(key)
            results = pipe.execute()
            self.assertEqual(len(results), count)
            self.assertTrue(all(isinstance(result, ErrorReply) for result in results))

        self.with_each_client(answer_each_at_once, check, timeout=5)

    def test_a_failed_call_in_a_pipeline(self):
        bad = reservation_reply(KEY, "/root/.bashrc")
        error = b'{"status":"Error","message":"no","path":null,"keys":null}\n'

        def errors_in_place(client):
            results = client.pipeline(raise_on_error=False).ping().request_path().delete(KEY).execute()
            self.assertIsNone(results[0])
            self.assertIsInstance(results[1], InvalidReply)
            self.assertIsInstance(results[2], ErrorReply)
            client.ping()

        def first_error_raised(client):
            # Raised after every reply was read, so the connection stays in step.
            with self.assertRaises(InvalidReply):
                client.pipeline().request_path().ping().execute()
            client.ping()

        self.with_each_client(answer(PONG, bad, error, PONG), errors_in_place)
        self.with_each_client(answer(bad, PONG, PONG), first_error_raised)


class ReservedFile(ScriptedCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.directory.name, "marblecove_" + KEY)

    def tearDown(self):
        self.directory.cleanup()

    def test_creates_a_file_only_the_owner_may_use(self):
        def check(client):
            reservation, file = client.create_reserved_file()
            with file:
                file.write(b"data")
            self.assertEqual(reservation, Reservation(KEY, self.path))
            self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o600)
            with open(self.path, "rb") as written:
                self.assertEqual(written.read(), b"data")
            os.remove(self.path)

        self.with_each_client(answer(reservation_reply(KEY, self.path)), check)

    def test_never_follows_or_opens_what_is_at_the_path(self):
        target = os.path.join(self.directory.name, "target")

        def plant_file():
            with open(self.path, "wb") as file:
                file.write(b"theirs")

        def check(client):
            with self.assertRaises(ReservedFileError) as raised:
                client.create_reserved_file()
            self.assertEqual(raised.exception.reservation.key, KEY)

        for what, plant in [
            ("a link", lambda: os.symlink(target, self.path)),
            ("a dangling link", lambda: os.symlink(target + "-missing", self.path)),
            ("a file", plant_file),
        ]:
            with self.subTest(what):
                with open(target, "wb") as file:
                    file.write(b"precious")
                plant()
                self.with_each_client(answer(reservation_reply(KEY, self.path)), check)
                with open(target, "rb") as file:
                    self.assertEqual(file.read(), b"precious")
                self.assertFalse(os.path.exists(target + "-missing"))
                os.remove(self.path)


if __name__ == "__main__":
    unittest.main()
