"""The sharing examples of the README and of docs/sharing.md, run as written
against the real daemon, in a private network namespace."""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import marblecove
from daemon_process import DaemonProcess, skip_unless_private_network

README = Path(__file__).resolve().parents[3] / "README.md"
SHARING_PAGE = Path(__file__).resolve().parents[3] / "docs" / "sharing.md"
# The C++ example, compiled from the README by the build (tests/client).
CPP_EXAMPLE = os.environ.get("MARBLECOVE_README_SHARE_EXAMPLE", "")
HANDOVER_EXAMPLE = os.environ.get("MARBLECOVE_README_HANDOVER_EXAMPLE", "")

try:
    import numpy  # noqa: F401  (the Python example uses it)
except ImportError:
    numpy = None

# The project's own test run sets this: there a missing numpy is a failure,
# never a skip.
NUMPY_REQUIRED = os.environ.get("MARBLECOVE_REQUIRE_NUMPY") == "1"


@skip_unless_private_network
class ReadmeSharingExamples(unittest.TestCase):
    def setUp(self):
        self.daemon = DaemonProcess()
        self.addCleanup(self.daemon.close)
        self.run_options = dict(capture_output=True, text=True, timeout=60,
                                env=dict(os.environ, PYTHONPATH=str(Path(marblecove.__file__).parents[1])))

    def run_ok(self, command, **options):
        run = subprocess.run(command, **self.run_options, **options)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        return run.stdout

    def assert_nothing_recorded(self):
        with marblecove.Client() as client:
            self.assertEqual(client.list_keys(), [])
        self.assertEqual(os.listdir(self.daemon.temp_dir), [])

    @unittest.skipUnless(CPP_EXAMPLE, "MARBLECOVE_README_SHARE_EXAMPLE is not set (ctest sets it)")
    def test_cpp_example(self):
        key = self.run_ok([CPP_EXAMPLE, "put"]).strip()
        self.assertTrue(marblecove.is_daemon_key(key))
        with marblecove.Client() as client, client.open_shared(key) as shared:
            # The other language opens the same file.
            self.assertEqual(len(shared.buffer), 1 << 20)
            self.assertEqual(bytes(shared.buffer[:28]), b"Large data, shared in place.")
        self.assertEqual(self.run_ok([CPP_EXAMPLE, "get", key]), "Large data, shared in place.\n")
        self.assert_nothing_recorded()

    @unittest.skipIf(numpy is None and not NUMPY_REQUIRED,
                     "numpy is not installed (scripts/install-deps installs it)")
    def test_python_example(self):
        self.assertIsNotNone(numpy, "numpy is required (scripts/install-deps installs it)")
        text = README.read_text()
        blocks = dict(re.findall(r"```python\n# (share_\w+\.py)\n(.*?)```", text, re.S))
        self.assertEqual(sorted(blocks), ["share_reader.py", "share_writer.py"])
        with tempfile.TemporaryDirectory() as directory:
            for name, code in blocks.items():
                Path(directory, name).write_text(code)
            key = self.run_ok([sys.executable, "share_writer.py"], cwd=directory).strip()
            self.assertTrue(marblecove.is_daemon_key(key))
            output = self.run_ok([sys.executable, "share_reader.py", key], cwd=directory)
        self.assertEqual(output, "499999500000\n")
        self.assert_nothing_recorded()

    @unittest.skipUnless(HANDOVER_EXAMPLE,
                         "MARBLECOVE_README_HANDOVER_EXAMPLE is not set (ctest sets it)")
    @unittest.skipIf(numpy is None and not NUMPY_REQUIRED,
                     "numpy is not installed (scripts/install-deps installs it)")
    def test_handover_examples_with_the_consumer_first(self):
        self.assertIsNotNone(numpy, "numpy is required (scripts/install-deps installs it)")
        blocks = dict(re.findall(r"```python\n# (handover_\w+\.py)\n(.*?)```",
                                 SHARING_PAGE.read_text(), re.S))
        self.assertEqual(sorted(blocks), ["handover_consumer.py", "handover_producer.py"])
        with tempfile.TemporaryDirectory() as directory:
            for name, code in blocks.items():
                Path(directory, name).write_text(code)
            programs = {
                "C++": ([HANDOVER_EXAMPLE, "consume"], [HANDOVER_EXAMPLE, "produce"]),
                "Python": ([sys.executable, "handover_consumer.py"],
                           [sys.executable, "handover_producer.py"]),
            }
            for consumer_language, (consumer, _) in programs.items():
                for producer_language, (_, producer) in programs.items():
                    with self.subTest(consumer=consumer_language, producer=producer_language):
                        with marblecove.Client() as client:
                            key = client.request_path().key
                        waiting = subprocess.Popen(consumer + [key], cwd=directory, text=True,
                                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                                   env=self.run_options["env"])
                        # The consumer is well into its wait before the file exists.
                        time.sleep(0.5)
                        self.assertIsNone(waiting.poll())
                        self.run_ok(producer + [key], cwd=directory)
                        output, errors = waiting.communicate(timeout=60)
                        self.assertEqual((waiting.returncode, errors), (0, ""))
                        self.assertEqual(output, "3 x 4 <f8 sum 33\n")
                        with marblecove.Client() as client:
                            client.delete(key)
        self.assert_nothing_recorded()


if __name__ == "__main__":
    unittest.main()
