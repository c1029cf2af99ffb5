"""Command lines, reply records and the checks on replies, without a socket."""

import json
import unittest

from marblecove import ErrorReply, InvalidKey, InvalidReply, Reservation
from marblecove.lines import LineBuffer
from marblecove.protocol import (
    decode_reply,
    delete_result,
    encode_command,
    is_daemon_key,
    path_result,
    ping_result,
    reservation_result,
)

KEY = "0f8fad5b-d9cb-469f-a165-70867728950e"
PATH = "/tmp/marblecove_" + KEY


def reply_line(status="Ok", message=None, path=None, keys=None) -> bytes:
    record = {"status": status, "message": message, "path": path, "keys": keys}
    return json.dumps(record, separators=(",", ":")).encode()


class EncodeCommand(unittest.TestCase):
    def test_lines(self):
        cases = [
            (("Ping",), b'{"action":"Ping"}\n'),
            (("RequestPath",), b'{"action":"RequestPath"}\n'),
            (("GetPath", KEY), b'{"action":"GetPath","key":"' + KEY.encode() + b'"}\n'),
            (("Delete", ""), b'{"action":"Delete","key":""}\n'),
            # A line feed, a quote and a NUL are escaped; non-ASCII goes out as UTF-8.
            (("GetPath", 'a\n"\0é'), b'{"action":"GetPath","key":"a\\n\\"\\u0000\xc3\xa9"}\n'),
        ]
        for arguments, line in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(encode_command(*arguments), line)

    def test_a_key_that_cannot_be_sent(self):
        for key in ["\ud800", b"bytes", 7]:
            with self.subTest(key=key), self.assertRaises(InvalidKey):
                encode_command("GetPath", key)


class DecodeReply(unittest.TestCase):
    def test_reply_records(self):
        cases = [
            (b'{"status":"Ok","message":"pong","path":null,"keys":null}', ("Ok", "pong", None, None)),
            (b'{"status":"Error","message":"Key not found","path":null,"keys":null}',
             ("Error", "Key not found", None, None)),
            (b'{"status":"Ok","message":null,"path":null,"keys":["a","b"]}', ("Ok", None, None, ["a", "b"])),
            # Member order is free, other members are ignored, JSON white space is allowed.
            (b' { "keys" : [] , "x":[1,{}], "path":"/p","message":null,"status":"Ok" } ',
             ("Ok", None, "/p", [])),
        ]
        for line, fields in cases:
            with self.subTest(line=line):
                self.assertEqual(tuple(decode_reply(line)), fields)

    def test_lines_that_are_not_reply_records(self):
        lines = [
            b"",
            b"hello",
            b"+PONG",
            b"[]",
            b'"Ok"',
            b'{"status":"Ok","message":"pong","path":null}',  # a member missing
            b'{"status":"Fine","message":null,"path":null,"keys":null}',
            b'{"status":"Ok","message":1,"path":null,"keys":null}',
            b'{"status":"Ok","message":null,"path":["/p"],"keys":null}',
            b'{"status":"Ok","message":null,"path":null,"keys":"a"}',
            b'{"status":"Ok","message":null,"path":null,"keys":[1]}',
            b'{"status":"Ok","status":"Ok","message":null,"path":null,"keys":null}',
            b'{"status":"Ok","message":NaN,"path":null,"keys":null}',
            b'{"status":"Ok","message":"\\ud800","path":null,"keys":null}',  # a lone surrogate
            b'{"status":"Ok","message":"\xff","path":null,"keys":null}',  # not UTF-8
            b'{"status":"Ok","message":null,"path":null,"keys":null} x',
        ]
        for line in lines:
            with self.subTest(line=line), self.assertRaises(InvalidReply):
                decode_reply(line)


class RepliesInTheDaemonsForm(unittest.TestCase):
    def test_daemon_keys(self):
        cases = [
            (KEY, True),
            ("00000000-0000-4000-8000-000000000000", True),
            ("ffffffff-ffff-4fff-bfff-ffffffffffff", True),
            (KEY.upper(), False),
            ("0f8fad5b-d9cb-169f-a165-70867728950e", False),  # version 1
            ("0f8fad5b-d9cb-469f-c165-70867728950e", False),  # variant c
            ("0f8fad5bd9cb469fa16570867728950e", False),
            (KEY + "\n", False),
            (KEY + "0", False),
            ("", False),
        ]
        for key, expected in cases:
            with self.subTest(key=key):
                self.assertEqual(is_daemon_key(key), expected)

    def test_request_path_replies(self):
        self.assertEqual(
            reservation_result(reply_line(message=KEY, path=PATH)), Reservation(KEY, PATH)
        )
        other = "11111111-2222-4333-8444-555555555555"
        rejected = [
            (KEY, "/root/.bashrc"),
            (KEY, "/tmp/marblecove_" + other),
            (KEY, "/tmp/marblecove_" + KEY + "/x"),
            (KEY, "/tmp/marblecove_" + KEY + ".x"),
            (KEY, "/tmp/x\0/marblecove_" + KEY),
            (KEY.upper(), "/tmp/marblecove_" + KEY.upper()),
            ("../../.bashrc", "/tmp/marblecove_../../.bashrc"),
            (KEY, None),
            (None, PATH),
        ]
        for key, path in rejected:
            with self.subTest(key=key, path=path), self.assertRaises(InvalidReply):
                reservation_result(reply_line(message=key, path=path))

    def test_get_path_replies(self):
        self.assertEqual(path_result(KEY)(reply_line(path=PATH)), PATH)
        self.assertIsNone(path_result(KEY)(reply_line("Error", "Key not found")))
        # The path must be the file of the key asked for, and that key one the daemon makes.
        other = "11111111-2222-4333-8444-555555555555"
        for key, path in [(other, PATH), ("x", "/tmp/marblecove_x"), (KEY, "/etc/passwd")]:
            with self.subTest(key=key, path=path), self.assertRaises(InvalidReply):
                path_result(key)(reply_line(path=path))
        with self.assertRaises(ErrorReply):
            path_result(KEY)(reply_line("Error", "Something else"))

    def test_an_error_reply_names_the_key_it_was_about(self):
        for name, interpret in [("GetPath", path_result(KEY)), ("Delete", delete_result(KEY))]:
            with self.subTest(name), self.assertRaises(ErrorReply) as raised:
                interpret(reply_line("Error", "Disk on fire"))
            self.assertEqual((raised.exception.message, raised.exception.key), ("Disk on fire", KEY))
            self.assertEqual(str(raised.exception), f"the daemon answered: Disk on fire (key '{KEY}')")
        delete_result(KEY)(reply_line())

    def test_ping_replies(self):
        ping_result(reply_line(message="pong"))
        with self.assertRaises(InvalidReply):
            ping_result(reply_line(message="PONG"))
        with self.assertRaises(ErrorReply):
            ping_result(reply_line("Error", "pong"))


class Lines(unittest.TestCase):
    def test_bytes_are_cut_into_lines_however_they_arrive(self):
        data = b'one\r\ntwo\n\nthree\nfour'
        for size in [1, 2, 3, len(data)]:
            with self.subTest(size=size):
                buffer, lines = LineBuffer(), []
                for start in range(0, len(data), size):
                    buffer.feed(data[start : start + size])
                    while (line := buffer.next_line()) is not None:
                        lines.append(line)
                self.assertEqual(lines, [b"one", b"two", b"", b"three"])
                buffer.feed(b"\n")
                self.assertEqual(buffer.next_line(), b"four")


if __name__ == "__main__":
    unittest.main()
