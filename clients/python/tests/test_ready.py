"""Sealed files and readers that wait for them, against the real daemon in
a private network namespace: a reader started before the writer creates,
fills or seals the file sees the whole sealed content and nothing earlier."""

import asyncio
import os
import signal
import stat
import subprocess
import sys
import textwrap
import time
import unittest

import marblecove
from daemon_process import DaemonProcess, skip_unless_private_network

PACKAGE_PATH = os.path.dirname(os.path.dirname(marblecove.__file__))

# Waits for KEY's sealed file, then prints its length and its bytes in hex,
# or the error's class and text.
WAITER = """
    import sys, marblecove
    with marblecove.Client() as client:
        print("waiting", flush=True)
        try:
            shared = client.open_shared(sys.argv[1], wait=float(sys.argv[2]))
        except marblecove.MarblecoveError as error:
            print(type(error).__name__, error, flush=True)
            sys.exit(0)
    print(len(shared.buffer), bytes(shared.buffer).hex(), flush=True)
"""


def start_waiter(key: str, wait: float) -> subprocess.Popen:
    process = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(WAITER), key, str(wait)],
        env=dict(os.environ, PYTHONPATH=PACKAGE_PATH), stdout=subprocess.PIPE, text=True)
    assert process.stdout.readline().strip() == "waiting"
    return process


def outcome(process: subprocess.Popen) -> str:
    line = process.stdout.readline().strip()
    process.stdout.close()
    process.wait(20)
    return line


@skip_unless_private_network
class SealedFiles(unittest.TestCase):
    def setUp(self):
        self.daemon = DaemonProcess()
        self.addCleanup(self.daemon.close)
        self.client = marblecove.Client()
        self.addCleanup(self.client.close)

    def test_seal_marks_the_file_read_only_and_the_buffer(self):
        with self.client.create_shared(4096) as shared:
            shared.buffer[:5] = b"hello"
            self.assertFalse(shared.sealed)
            shared.seal()
            shared.seal()  # twice: nothing more
            self.assertTrue(shared.sealed)
            self.assertEqual(stat.S_IMODE(os.stat(shared.path).st_mode), 0o400)
            with self.assertRaises(TypeError):
                shared.buffer[0] = 1
        with self.client.open_shared(shared.key) as reader:
            with self.assertRaises(ValueError):
                reader.seal()  # only the writer seals

    @unittest.skipUnless(sys.platform.startswith("linux"), "the pages are protected on Linux")
    def test_after_the_seal_a_write_through_an_old_view_faults(self):
        # A view taken before the seal still points at the pages: they are
        # read-only now, so the write is a SIGSEGV, never a silent change.
        run = subprocess.run([sys.executable, "-c", textwrap.dedent("""
            import marblecove
            with marblecove.Client() as client:
                shared = client.create_shared(4096)
            view = shared.buffer.cast("B")
            view[0] = 1
            shared.seal()
            print("sealed", flush=True)
            view[0] = 2
            print("written", flush=True)
        """)], env=dict(os.environ, PYTHONPATH=PACKAGE_PATH), capture_output=True, text=True,
            timeout=30)
        self.assertEqual(run.stdout, "sealed\n")
        self.assertEqual(run.returncode, -signal.SIGSEGV)

    def test_readers_wait_for_the_seal_whenever_they_start(self):
        # The reader starts before the file exists, after it exists but is
        # empty, and after it is filled: it must return only after the seal,
        # with the whole content.
        payload = bytes(range(256)) * 64
        for stage in ("before the file", "before the write", "before the seal"):
            with self.subTest(stage):
                reservation = self.client.request_path()
                waiter = start_waiter(reservation.key, 20) if stage == "before the file" else None
                time.sleep(0.1)
                shared = self.client.create_shared(len(payload), reservation)
                if stage == "before the write":
                    waiter = start_waiter(reservation.key, 20)
                time.sleep(0.1)
                shared.buffer[: len(payload) // 2] = payload[: len(payload) // 2]
                time.sleep(0.1)
                shared.buffer[len(payload) // 2:] = payload[len(payload) // 2:]
                if stage == "before the seal":
                    waiter = start_waiter(reservation.key, 20)
                time.sleep(0.2)
                self.assertIsNone(waiter.poll(), "returned before the seal")
                shared.seal()
                self.assertEqual(outcome(waiter), f"{len(payload)} {payload.hex()}")
                shared.close()

    def test_a_wait_runs_out_naming_the_key_the_path_and_the_time(self):
        reservation = self.client.request_path()
        started = time.monotonic()
        with self.assertRaises(marblecove.NotReadyError) as raised:
            self.client.open_shared(reservation.key, wait=0.3)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.assertIsInstance(raised.exception, TimeoutError)
        self.assertIn(reservation.key, str(raised.exception))
        self.assertIn(reservation.path, str(raised.exception))
        self.assertFalse(raised.exception.appeared)
        with self.client.create_shared(10, marblecove.Reservation(*self.client.request_path())) \
                as unsealed:
            with self.assertRaises(marblecove.NotReadyError) as raised:
                self.client.open_shared(unsealed.key, wait=0)
            self.assertTrue(raised.exception.appeared)

    def test_a_key_deleted_while_waiting(self):
        for stage in ("before the file", "after the file"):
            with self.subTest(stage):
                reservation = self.client.request_path()
                if stage == "after the file":
                    self.client.create_shared(10, reservation).close()
                waiter = start_waiter(reservation.key, 20)
                time.sleep(0.2)
                self.client.delete(reservation.key)
                self.assertTrue(outcome(waiter).startswith("KeyDeletedError"))

    def test_a_writer_killed_before_the_seal_leaves_the_reader_to_time_out(self):
        writer = subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent("""
                import sys, time, marblecove
                client = marblecove.Client()
                shared = client.create_shared(100)
                shared.buffer[:4] = b"half"
                print(shared.key, flush=True)
                time.sleep(60)
            """)], env=dict(os.environ, PYTHONPATH=PACKAGE_PATH), stdout=subprocess.PIPE,
            text=True)
        key = writer.stdout.readline().strip()
        writer.stdout.close()
        waiter = start_waiter(key, 1.0)
        writer.send_signal(signal.SIGKILL)
        writer.wait(10)
        self.assertTrue(outcome(waiter).startswith("NotReadyError"))

    def test_a_sealed_file_is_deleted_by_delete_and_by_ctrl_c(self):
        first = self.client.create_shared(10)
        first.seal()
        second = self.client.create_shared(10)
        second.seal()
        self.client.delete(first.key)
        self.assertFalse(os.path.exists(first.path))
        self.client.close()
        self.assertEqual(self.daemon.stop(signal.SIGINT), 0)
        self.assertFalse(os.path.exists(second.path))
        first.close()
        second.close()

    def test_the_async_client_waits_on_its_loop(self):
        async def scenario():
            async with marblecove.AsyncClient() as client:
                reservation = await client.request_path()
                reader = asyncio.ensure_future(client.open_shared(reservation.key, wait=10))
                await asyncio.sleep(0.1)
                shared = self.client.create_shared(3, reservation)
                shared.buffer[:] = b"abc"
                await asyncio.sleep(0.1)
                self.assertFalse(reader.done())
                shared.seal()
                got = await reader
                self.assertEqual(bytes(got.buffer), b"abc")
                got.close()
                shared.close()
                with self.assertRaises(marblecove.NotReadyError):
                    await client.open_shared((await client.request_path()).key, wait=0.2)

        asyncio.run(scenario())


if __name__ == "__main__":
    unittest.main()
