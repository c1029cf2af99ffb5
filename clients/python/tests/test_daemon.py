"""Both clients against the real daemon, in a private network namespace."""

import asyncio
import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import marblecove
from daemon_process import DaemonProcess, skip_unless_private_network

# The Python client's page of the documentation, with its file example.
CLIENTS_PAGE = Path(__file__).resolve().parents[3] / "docs" / "clients.md"


@skip_unless_private_network
class WithTheDaemon(unittest.TestCase):
    def setUp(self):
        self.daemon = DaemonProcess()
        self.addCleanup(self.daemon.close)

    def test_every_call(self):
        with marblecove.Client() as client:
            client.ping()
            key, path = client.request_path()
            self.assertTrue(marblecove.is_daemon_key(key))
            self.assertEqual(path, os.path.join(self.daemon.temp_dir, "marblecove_" + key))
            self.assertEqual(client.get_path(key), path)
            self.assertEqual(client.list_keys(), [key])
            Path(path).write_bytes(b"shared")
            client.delete(key)
            self.assertFalse(os.path.exists(path))
            self.assertIsNone(client.get_path(key))
            self.assertEqual(client.list_keys(), [])
            client.delete(key)  # an unknown key is no error
            self.assertIsNone(client.get_path("not a key"))

    def test_create_reserved_file(self):
        with marblecove.Client() as client:
            reservation, file = client.create_reserved_file()
            with file:
                file.write(b"shared")
            self.assertEqual(stat.S_IMODE(os.stat(reservation.path).st_mode), 0o600)
            self.assertEqual(client.get_path(reservation.key), reservation.path)
            client.delete(reservation.key)
            self.assertFalse(os.path.exists(reservation.path))

    def test_thousands_of_reservations_in_one_pipeline(self):
        count = 5000
        with marblecove.Client() as client:
            pipe = client.pipeline()
            for _ in range(count):
                pipe.request_path()
            reservations = pipe.execute()
            keys = {reservation.key for reservation in reservations}
            self.assertEqual(len(keys), count)
            self.assertEqual(set(client.list_keys()), keys)
            pipe = client.pipeline()
            for key in keys:
                pipe.get_path(key)
            self.assertEqual(pipe.execute(), [client.get_path(key) for key in keys])
            pipe = client.pipeline()
            for key in keys:
                pipe.delete(key)
            self.assertEqual(pipe.execute(), [None] * count)
            self.assertEqual(client.list_keys(), [])

    def test_async_client(self):
        async def exchange():
            async with marblecove.AsyncClient() as client:
                await client.ping()
                reservation, file = await client.create_reserved_file()
                file.close()
                self.assertEqual(await client.get_path(reservation.key), reservation.path)
                # Calls from several tasks on one client take turns.
                paths = await asyncio.gather(*(client.request_path() for _ in range(50)))
                pipe = client.pipeline()
                for _ in range(2000):
                    pipe.request_path()
                reservations = await pipe.execute()
                keys = set(await client.list_keys())
                self.assertEqual(len(keys), 1 + 50 + 2000)
                self.assertTrue({r.key for r in paths + reservations} <= keys)
                await client.delete(reservation.key)
                self.assertFalse(os.path.exists(reservation.path))

        asyncio.run(exchange())

    def test_shutdown_ends_the_daemon(self):
        with marblecove.Client() as client:
            client.request_path()
            client.shutdown()
        self.assertEqual(self.daemon.process.wait(10), 0)

    def test_readme_example(self):
        # The example of docs/clients.md, run as written: one process reserves
        # and writes a file, another finds it by key, reads it and deletes it.
        text = CLIENTS_PAGE.read_text()
        every_block = dict(re.findall(r"```python\n# (\w+\.py)\n(.*?)```", text, re.S))
        blocks = {name: every_block[name] for name in ("reader.py", "writer.py")}
        with tempfile.TemporaryDirectory() as directory:
            for name, code in blocks.items():
                Path(directory, name).write_text(code)
            environment = dict(os.environ, PYTHONPATH=str(Path(marblecove.__file__).parents[1]))
            run = dict(cwd=directory, env=environment, capture_output=True, text=True, timeout=60)
            writer = subprocess.run([sys.executable, "writer.py"], **run)
            self.assertEqual(writer.returncode, 0, writer.stderr)
            key = writer.stdout.strip()
            with marblecove.Client() as client:
                path = client.get_path(key)
            self.assertTrue(os.path.exists(path))
            reader = subprocess.run([sys.executable, "reader.py", key], **run)
            self.assertEqual(reader.returncode, 0, reader.stderr)
            self.assertIn("shared through", reader.stdout)
            self.assertFalse(os.path.exists(path))
            with marblecove.Client() as client:
                self.assertEqual(client.list_keys(), [])


if __name__ == "__main__":
    unittest.main()
