"""Shared buffers against the real daemon, in a private network namespace:
zero copies, and a lifetime that no client process can break."""

import asyncio
import errno
import os
import signal
import subprocess
import sys
import textwrap
import unittest

import marblecove
from daemon_process import DaemonProcess, skip_unless_private_network

try:
    import numpy
except ImportError:  # scripts/install-deps installs python3-numpy
    numpy = None

# The project's own test run sets this: there a missing numpy is a failure,
# never a skip.
NUMPY_REQUIRED = os.environ.get("MARBLECOVE_REQUIRE_NUMPY") == "1"

PACKAGE_PATH = os.path.dirname(os.path.dirname(marblecove.__file__))


def python(code: str, *arguments: str) -> subprocess.Popen:
    """Another Python process running `code`, with this package on its path;
    its standard output is a pipe, read line by line."""
    environment = dict(os.environ, PYTHONPATH=PACKAGE_PATH)
    return subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(code), *arguments],
        env=environment, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
    )


def communicate_line(process: subprocess.Popen, line: str = "") -> str:
    """Sends `line` (when given) and returns the next line the process prints."""
    if line:
        process.stdin.write(line + "\n")
        process.stdin.flush()
    return process.stdout.readline().strip()


# A consumer: maps KEY, says what it read, then waits for a word: "exit"
# (normal end), "read" (reads once more and says what), or is killed.
CONSUMER = """
    import sys, marblecove
    with marblecove.Client() as client:
        shared = client.open_shared(sys.argv[1])
    print(bytes(shared.buffer[:8]).hex(), flush=True)
    for word in sys.stdin:
        if word.strip() == "read":
            print(bytes(shared.buffer[:8]).hex(), len(shared.buffer), flush=True)
        elif word.strip() == "exit":
            break
"""


@skip_unless_private_network
class SharedBuffers(unittest.TestCase):
    def setUp(self):
        self.daemon = DaemonProcess()
        self.addCleanup(self.daemon.close)
        self.client = marblecove.Client()
        self.addCleanup(self.client.close)

    def test_what_one_writes_the_other_reads(self):
        with self.client.create_shared(3 * 4096 + 5) as made:
            self.assertTrue(marblecove.is_daemon_key(made.key))
            self.assertEqual(made.path, self.client.get_path(made.key))
            self.assertEqual(len(made.buffer), 3 * 4096 + 5)
            self.assertEqual(bytes(made.buffer), bytes(3 * 4096 + 5))  # zeros
            made.buffer[-5:] = b"tail!"
            with self.client.open_shared(made.key) as read:
                self.assertTrue(read.buffer.readonly)
                self.assertEqual(bytes(read.buffer[-5:]), b"tail!")
                made.buffer[0:2] = b"hi"  # seen through the other mapping at once
                self.assertEqual(bytes(read.buffer[:2]), b"hi")
                with self.assertRaises(TypeError):
                    read.buffer[0] = 1
            with self.client.open_shared(made.key, writable=True) as written:
                written.buffer[2:4] = b"!!"
            self.assertEqual(bytes(made.buffer[:4]), b"hi!!")
        self.assertTrue(made.closed)
        with self.assertRaises(ValueError):
            made.buffer
        self.assertTrue(os.path.isfile(made.path))  # closing unmaps; the file stays

    def test_size_zero_is_an_empty_buffer(self):
        with self.client.create_shared(0) as made:
            self.assertEqual(len(made.buffer), 0)
            self.assertEqual(os.path.getsize(made.path), 0)
            with self.client.open_shared(made.key) as read:
                self.assertEqual(bytes(read.buffer), b"")

    def test_sizes_that_are_not_byte_counts_are_refused_before_reserving(self):
        for size in (-1, 1.5, "10", True):
            with self.subTest(size=size), self.assertRaises(ValueError):
                self.client.create_shared(size)
        self.assertEqual(self.client.list_keys(), [])

    def test_an_unknown_key_is_an_error_reply(self):
        with self.assertRaises(marblecove.ErrorReply) as raised:
            self.client.open_shared("0f8fad5b-d9cb-469f-a165-70867728950e")
        self.assertEqual(raised.exception.message, "Key not found")

    def test_only_a_regular_file_is_opened_and_a_link_never_followed(self):
        target = os.path.join(self.daemon.temp_dir, "target")
        with open(target, "wb") as file:
            file.write(b"not to be read")
        cases = [
            ("link", lambda path: os.symlink(target, path), errno.ELOOP),
            ("fifo", os.mkfifo, errno.EINVAL),
            ("directory", os.mkdir, errno.EISDIR),  # opened for writing
        ]
        for name, plant, expected in cases:
            with self.subTest(name):
                key, path = self.client.request_path()
                plant(path)
                with self.assertRaises(marblecove.SharedFileError) as raised:
                    self.client.open_shared(key, writable=True)
                self.assertEqual(raised.exception.errno, expected)
        with open(target, "rb") as file:
            self.assertEqual(file.read(), b"not to be read")

    @unittest.skipIf(numpy is None and not NUMPY_REQUIRED,
                     "numpy is not installed (scripts/install-deps installs it)")
    def test_numpy_sees_the_mapping_without_a_copy(self):
        self.assertIsNotNone(numpy, "numpy is required (scripts/install-deps installs it)")
        with self.client.create_shared(8 * 1024) as made:
            words = numpy.frombuffer(made.buffer, numpy.uint64)
            words[:] = numpy.arange(1024, dtype=numpy.uint64)
            with self.client.open_shared(made.key) as read:
                seen = numpy.frombuffer(read.buffer, numpy.uint64)
                self.assertEqual(int(seen.sum()), 1023 * 1024 // 2)
                words[7] = 12345  # no copy: the other array sees the write
                self.assertEqual(int(seen[7]), 12345)
                self.assertFalse(seen.flags.writeable)
                # The memory is in use by an array: closing now would leave
                # it pointing at nothing, so it is refused.
                with self.assertRaises(BufferError):
                    read.close()
                del seen
            del words

    def test_async_client(self):
        async def exchange():
            async with marblecove.AsyncClient() as client:
                made = await client.create_shared(4096)
                made.buffer[:3] = b"abc"
                read = await client.open_shared(made.key)
                self.assertEqual(bytes(read.buffer[:3]), b"abc")
                read.close()
                made.close()
                with self.assertRaises(marblecove.ErrorReply):
                    await client.open_shared("0f8fad5b-d9cb-469f-a165-70867728950e")
                return made

        made = asyncio.run(exchange())
        self.assertEqual(self.client.list_keys(), [made.key])


def can_make_mount_namespace() -> bool:
    try:
        return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0
    except OSError:
        return False


@skip_unless_private_network
class FullFileSystem(unittest.TestCase):
    def setUp(self):
        self.daemon = DaemonProcess()
        self.addCleanup(self.daemon.close)

    @unittest.skipUnless(can_make_mount_namespace(), "needs a mount namespace (root)")
    def test_a_full_file_system_fails_at_creation_and_leaves_nothing(self):
        # A process of its own, in a mount namespace where a 1 MiB tmpfs
        # covers the daemon's directory: asking for more fails at creation
        # instead of killing a later write with SIGBUS, and nothing outside
        # the test fills up.
        code = textwrap.dedent(
            """
            import errno, marblecove
            with marblecove.Client() as client:
                try:
                    client.create_shared(2 << 20)
                except marblecove.ReservedFileError as error:
                    print(errno.errorcode[error.errno], client.list_keys())
            """
        )
        run = subprocess.run(
            ["unshare", "-m", "--propagation", "private", "sh", "-c",
             'mount -t tmpfs -o size=1m marblecove-test "$0" && exec "$@"',
             self.daemon.temp_dir, sys.executable, "-c", code],
            env=dict(os.environ, PYTHONPATH=PACKAGE_PATH), capture_output=True, text=True, timeout=60,
        )
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        # The key is deleted again. (The daemon's Delete acts in its own
        # mount namespace, so the child's tmpfs is no place to look for the file.)
        self.assertEqual(run.stdout, "ENOSPC []\n")


@skip_unless_private_network
class Lifetime(unittest.TestCase):
    """Each process ends as it may; the file lives until a Delete or Ctrl+C."""

    def setUp(self):
        self.daemon = DaemonProcess()
        self.addCleanup(self.daemon.close)
        self.client = marblecove.Client()
        self.addCleanup(self.client.close)

    def consumer(self, key: str) -> subprocess.Popen:
        process = python(CONSUMER, key)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        self.addCleanup(process.stdin.close)
        self.addCleanup(process.stdout.close)
        return process

    def test_a_consumer_that_exits_or_is_killed_deletes_nothing(self):
        for ending in ("exit", "kill"):
            with self.subTest(ending), self.client.create_shared(4096) as made:
                made.buffer[:8] = b"producer"
                consumer = self.consumer(made.key)
                self.assertEqual(communicate_line(consumer), b"producer".hex())
                if ending == "exit":
                    consumer.stdin.write("exit\n")
                    consumer.stdin.close()
                    self.assertEqual(consumer.wait(30), 0)
                else:
                    consumer.kill()
                    self.assertEqual(consumer.wait(30), -signal.SIGKILL)
                self.assertIn(made.key, self.client.list_keys())
                self.assertTrue(os.path.isfile(made.path))
                self.assertEqual(bytes(made.buffer[:8]), b"producer")
                with self.client.open_shared(made.key) as again:
                    self.assertEqual(bytes(again.buffer[:8]), b"producer")

    def test_a_killed_producer_leaves_the_file_recorded_until_ctrl_c(self):
        producer = python(
            """
            import sys, time, marblecove
            with marblecove.Client() as client:
                shared = client.create_shared(4096)
            shared.buffer[:8] = b"orphaned"
            print(shared.key, flush=True)
            time.sleep(60)
            """
        )
        self.addCleanup(producer.stdout.close)
        self.addCleanup(producer.stdin.close)
        key = communicate_line(producer)
        producer.kill()
        self.assertEqual(producer.wait(30), -signal.SIGKILL)
        path = self.client.get_path(key)
        self.assertEqual(self.client.list_keys(), [key])
        with self.client.open_shared(key) as read:
            self.assertEqual(bytes(read.buffer[:8]), b"orphaned")
        self.client.close()
        self.assertEqual(self.daemon.stop(), 0)  # Ctrl+C
        self.assertFalse(os.path.exists(path))

    def test_delete_while_another_process_has_it_mapped(self):
        with self.client.create_shared(2 * 4096) as made:
            made.buffer[:8] = b"mappedby"
        consumer = self.consumer(made.key)
        self.assertEqual(communicate_line(consumer), b"mappedby".hex())
        self.client.delete(made.key)
        # The name is gone at once; the consumer's mapping still reads the
        # bytes (Linux keeps a file's pages until its last mapping goes).
        self.assertFalse(os.path.exists(made.path))
        self.assertEqual(self.client.list_keys(), [])
        self.assertEqual(communicate_line(consumer, "read"), b"mappedby".hex() + " 8192")
