"""What an answer of the kernel's socket diagnostics proves, from the table
that the daemon's own rule is tested with (peer_answers_linux.txt)."""

import os
import unittest

from marblecove.linux_peer import Answer, judge_answer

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


if __name__ == "__main__":
    unittest.main()
