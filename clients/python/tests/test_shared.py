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

    def test_an_unknown_key_is_an_error_reply_that_names_it(self):
        key = "0f8fad5b-d9cb-469f-a165-70867728950e"
        with self.assertRaises(marblecove.ErrorReply) as raised:
            self.client.open_shared(key)
        self.assertEqual((raised.exception.message, raised.exception.key), ("Key not found", key))
        self.assertIn(key, str(raised.exception))

    def test_a_size_no_file_can_hold_is_the_clients_error_and_leaves_no_key(self):
        for size in (2**63, 2**64 + 1):
            with self.subTest(size=size):
                with self.assertRaises(marblecove.ReservedFileError) as raised:
                    self.client.create_shared(size)
                self.assertEqual(raised.exception.errno, errno.EFBIG)
                self.assertEqual(self.client.list_keys(), [])

    def test_close_refuses_while_a_view_lives_and_unmaps_when_it_is_gone(self):
        # Whatever was made from `buffer` pins the memory: close() raises and
        # the buffer stays open and usable; once the view is gone, close()
        # unmaps (the file leaves this process's maps).
        makers = [
            ("slice", lambda buffer: buffer[4:8]),
            ("cast", lambda buffer: buffer.cast("Q")),
            ("memoryview", memoryview),
        ]
        if numpy is not None:
            makers.append(("numpy array", lambda buffer: numpy.frombuffer(buffer, numpy.uint8)))
        elif NUMPY_REQUIRED:
            self.fail("numpy is required (scripts/install-deps installs it)")
        for name, make in makers:
            with self.subTest(name):
                shared = self.client.create_shared(4096)
                # Leaving a `with` block closes: refused the same way, and
                # the message names the buffer, the cause and the cure.
                with self.assertRaisesRegex(
                        BufferError, f"the shared buffer {shared.key} cannot be unmapped: an"
                        " object made from its buffer still uses the memory .*`del` that"):
                    with shared:
                        view = make(shared.buffer)
                self.assertFalse(shared.closed)
                shared.buffer[4:8] = b"live"
                self.assertIn(b"live", bytes(view))
                self.assertIn(shared.path, mapped_paths())
                with self.assertRaises(BufferError):
                    shared.close()  # still refused: nothing half-closed the first time
                del view
                shared.close()
                self.assertTrue(shared.closed)
                self.assertNotIn(shared.path, mapped_paths())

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


def mapped_paths() -> str:
    with open("/proc/self/maps") as maps:
        return maps.read()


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


# Prints, for each mapping of `path` in this process, its size in KiB and
# how much of it is mapped in 2 MiB pages.
PAGES_OF = """
def pages_of(path):
    sizes, inside = [], False
    with open("/proc/self/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if "-" in fields[0] and not fields[0].endswith(":"):
                inside = fields[-1] == path
            elif inside and fields[0] == "ShmemPmdMapped:":
                sizes.append(int(fields[1]))
    return sizes
"""


@skip_unless_private_network
@unittest.skipUnless(can_make_mount_namespace(), "needs a mount namespace (root)")
class OnTmpfs(unittest.TestCase):
    """A client in a mount namespace of its own where a tmpfs mounted with
    the options of a case covers the daemon's directory."""

    def setUp(self):
        self.daemon = DaemonProcess()
        self.addCleanup(self.daemon.close)

    def run_on_tmpfs(self, options: str, code: str) -> str:
        run = subprocess.run(
            ["unshare", "-m", "--propagation", "private", "sh", "-c",
             'mount -t tmpfs -o "$0" marblecove-test "$1" && exec "$2" -c "$3"',
             options, self.daemon.temp_dir, sys.executable, PAGES_OF + textwrap.dedent(code)],
            env=dict(os.environ, PYTHONPATH=PACKAGE_PATH), capture_output=True, text=True, timeout=60,
        )
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        return run.stdout

    def test_opening_a_sparse_file_allocates_nothing(self):
        # On a tmpfs, populating a shared mapping allocated a page for every
        # hole, and the space stayed with the file: here 64 MiB on a 16 MiB
        # file system.
        code = """
            import os, marblecove
            with marblecove.Client() as client:
                for writable in (False, True):
                    key, path = client.request_path()
                    with open(path, "wb") as file:
                        file.truncate(64 << 20)
                    with client.open_shared(key, writable=writable) as shared:
                        print(writable, len(shared.buffer), os.stat(path).st_blocks)
            """
        self.assertEqual(self.run_on_tmpfs("size=16m", code),
                         f"False {64 << 20} 0\nTrue {64 << 20} 0\n")

    def test_a_region_that_cannot_fit_fails_without_filling_the_file_system(self):
        # Populating first filled the whole tmpfs, and every other writer
        # there met a full file system, until the reservation failed. A
        # second process samples the use of the tmpfs throughout the call
        # (this one holds the interpreter's lock inside it).
        watch = textwrap.dedent("""
            import os, select, sys
            most = 0
            print("ready", flush=True)
            while not select.select([sys.stdin], [], [], 0)[0]:
                facts = os.statvfs(sys.argv[1])
                most = max(most, (facts.f_blocks - facts.f_bfree) * facts.f_frsize)
            print(most)
            """)
        code = f"""
            import errno, subprocess, sys, marblecove
            watcher = subprocess.Popen([sys.executable, "-c", {watch!r}, {self.daemon.temp_dir!r}],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            watcher.stdout.readline()
            with marblecove.Client() as client:
                try:
                    client.create_shared(2 << 30)
                    print("created")
                except marblecove.ReservedFileError as error:
                    print(errno.errorcode[error.errno])
                most = int(watcher.communicate("done")[0])
                print(most < (4 << 20), client.list_keys())
            """
        for options in ("size=512m", "size=512m,huge=advise"):
            with self.subTest(options):
                self.assertEqual(self.run_on_tmpfs(options, code), "ENOSPC\nTrue []\n")

    def test_regions_of_two_mebibytes_or_more_are_mapped_in_huge_pages(self):
        # Unasked with huge=within_size; with huge=advise because the client
        # asks (MADV_HUGEPAGE) before the pages exist. Both the writer's
        # mapping and a reader's.
        code = """
            import marblecove
            with marblecove.Client() as client:
                made = client.create_shared(8 << 20)
                made.buffer[-1:] = b"x"
                read = client.open_shared(made.key)
                print(bytes(read.buffer[-1:]).decode(), pages_of(made.path))
            """
        for options in ("huge=advise", "huge=within_size"):
            with self.subTest(options):
                self.assertEqual(self.run_on_tmpfs("size=64m," + options, code),
                                 "x [8192, 8192]\n")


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
