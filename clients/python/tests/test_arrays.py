"""Shared arrays across the two clients, against the real daemon in a
private network namespace: .npy files written by one language open in the
other and in numpy.load, with their shapes, element types and orders."""

import os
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

NUMPY_REQUIRED = os.environ.get("MARBLECOVE_REQUIRE_NUMPY") == "1"
ARRAY_TOOL = os.environ.get("MARBLECOVE_ARRAY_TOOL", "")
PACKAGE_PATH = os.path.dirname(os.path.dirname(marblecove.__file__))

# (dtype, shape, order): widths, both byte orders, 0-d, empty, Fortran order.
CASES = [
    ("<f8", (3, 4), "C"),
    (">i4", (5,), "C"),
    ("|u1", (), "C"),
    ("<c16", (2, 0, 3), "C"),
    ("|b1", (7,), "C"),
    ("<f2", (2, 3, 4), "C"),
    (">u8", (1,), "C"),
    ("<i2", (4, 3), "F"),
    (">f4", (2, 5), "F"),
]


def tool(*arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run([ARRAY_TOOL, *arguments], capture_output=True, text=True, timeout=60)


def pattern(size: int) -> bytes:
    return bytes(i % 251 for i in range(size))


@unittest.skipIf(numpy is None and not NUMPY_REQUIRED,
                 "numpy is not installed (scripts/install-deps installs it)")
@unittest.skipUnless(ARRAY_TOOL, "MARBLECOVE_ARRAY_TOOL is not set (ctest sets it)")
@skip_unless_private_network
class SharedArrays(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(numpy, "numpy is required (scripts/install-deps installs it)")
        self.daemon = DaemonProcess()
        self.addCleanup(self.daemon.close)
        self.client = marblecove.Client()
        self.addCleanup(self.client.close)

    def test_python_writes_and_cpp_reads(self):
        for dtype, shape, order in CASES:
            with self.subTest(dtype=dtype, shape=shape, order=order):
                values = (numpy.arange(int(numpy.prod(shape))) * 7 % 200).reshape(shape, order=order)
                with self.client.create_array(shape, dtype, order=order) as shared:
                    shared.array[...] = values.astype(dtype)
                    shared.seal()
                    with self.assertRaises(ValueError):
                        shared.array[...] = 0  # read-only once sealed
                # The file holds the elements in the array's own order.
                expected = numpy.asarray(values, dtype=dtype, order=order).tobytes(order="A")
                run = tool("read", shared.key, "5")
                self.assertEqual(run.returncode, 0, run.stderr)
                shape_text = "x".join(map(str, shape)) or "-"
                self.assertEqual(run.stdout.split(), [dtype, shape_text, order, expected.hex() or "-"])

    def test_cpp_writes_and_python_and_numpy_read(self):
        for dtype, shape, _ in CASES:
            with self.subTest(dtype=dtype, shape=shape):
                run = tool("write", dtype, *map(str, shape))
                self.assertEqual(run.returncode, 0, run.stderr)
                key = run.stdout.strip()
                array = self.client.open_array(key, wait=5)
                self.assertEqual((array.dtype.str, array.shape), (dtype, shape))
                self.assertFalse(array.flags.writeable)
                data = pattern(array.nbytes)
                if dtype == "|b1":  # numpy reads any non-zero byte as True
                    self.assertEqual(array.tolist(), [byte != 0 for byte in data])
                else:
                    self.assertEqual(array.tobytes(), data)
                loaded = numpy.load(self.client.get_path(key), mmap_mode="r")
                self.assertEqual((loaded.dtype.str, loaded.shape), (dtype, shape))
                self.assertTrue(numpy.array_equal(loaded, array))

    def test_the_array_keeps_its_mapping_alive(self):
        with self.client.create_array((1000,), "<u4") as shared:
            shared.array[:] = numpy.arange(1000)
            shared.seal()
            key = shared.key
        array = self.client.open_array(key)
        view = array[10:20]
        del array
        self.assertEqual(view.tolist(), list(range(10, 20)))

    def test_cpp_refuses_what_it_does_not_understand(self):
        header_v3 = b"\x93NUMPY\x03\x00" + (118).to_bytes(4, "little") + (
            b"{'descr': '<f8', 'fortran_order': False, 'shape': (1,), }".ljust(117) + b"\n")
        native = b"\x93NUMPY\x01\x00" + (118).to_bytes(2, "little") + (
            b"{'descr': '=f8', 'fortran_order': False, 'shape': (1,), }".ljust(117) + b"\n")
        for name, content, reason in [
            ("version 3.0", header_v3 + bytes(8), "version 3.0"),
            ("native byte order", native + bytes(8), "element type '=f8'"),
            ("short data", native.replace(b"=f8", b"<f8") + bytes(4), "promises 8 bytes"),
            ("no magic", b"just text", "magic"),
        ]:
            with self.subTest(name):
                with self.client.create_shared(len(content)) as shared:
                    shared.buffer[:] = content
                    shared.seal()
                run = tool("read", shared.key, "1")
                self.assertEqual(run.returncode, 1)
                self.assertIn("not a shared array", run.stderr)
                self.assertIn(reason, run.stderr)
        with self.client.create_array((2,), [("a", "<i4"), ("b", "<f8")]) as structured:
            structured.seal()
        run = tool("read", structured.key, "1")
        self.assertIn("not a plain type string", run.stderr)
        with self.client.create_shared(4) as text:
            text.buffer[:] = b"text"
            text.seal()
        with self.assertRaises(marblecove.NotAnArrayError):
            self.client.open_array(text.key)

    def test_cpp_refuses_an_element_type_it_cannot_store(self):
        for dtype in ("<f16", "=i4", "<U3", "|O", "<i8x"):
            with self.subTest(dtype):
                run = tool("write", dtype, "3")
                self.assertEqual(run.returncode, 1)
                self.assertIn("not a shared array", run.stderr)
        self.assertEqual(self.client.list_keys(), [])

    def test_a_reader_waits_before_the_file_exists(self):
        reader = subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent("""
                import sys, marblecove
                with marblecove.Client() as client:
                    key = client.request_path().key
                    print(key, flush=True)
                    array = client.open_array(key, wait=20)
                print(array.dtype.str, array.shape, int(array.sum()), flush=True)
            """)], env=dict(os.environ, PYTHONPATH=PACKAGE_PATH), stdout=subprocess.PIPE,
            text=True)
        key = reader.stdout.readline().strip()
        # The reader reserved the name and waits: the file is made only now.
        writer = subprocess.run(
            [sys.executable, "-c", textwrap.dedent("""
                import sys, time, marblecove
                time.sleep(0.3)
                with marblecove.Client() as client:
                    with client.create_array((4,), "<i8", reservation=sys.argv[1]) as shared:
                        shared.array[:] = [1, 2, 3, 4]
                        time.sleep(0.2)
                        shared.seal()
            """), key], env=dict(os.environ, PYTHONPATH=PACKAGE_PATH), timeout=30)
        self.assertEqual(writer.returncode, 0)
        self.assertEqual(reader.stdout.readline().strip(), "<i8 (4,) 10")
        reader.stdout.close()
        reader.wait(10)


class WithoutNumpy(unittest.TestCase):
    def test_create_array_says_to_install_numpy(self):
        run = subprocess.run(
            [sys.executable, "-c", textwrap.dedent("""
                import sys
                sys.modules["numpy"] = None  # as if it were not installed
                import marblecove
                from marblecove.arrays import create_array
                try:
                    create_array(None, (3,), "<f8")
                except ImportError as error:
                    print(error)
            """)], env=dict(os.environ, PYTHONPATH=PACKAGE_PATH), capture_output=True, text=True,
            timeout=30)
        self.assertIn("shared arrays need numpy: install it", run.stdout)


if __name__ == "__main__":
    unittest.main()
