"""Back-to-back requests and answers through the real program: every answer whole, none
missing, none extra, in ASCII with one pair and in HEX with nine."""
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
from serial_support import *  # noqa: E402,F401,F403


class AnswerSoak(unittest.TestCase):
    """The peer sends the next request as soon as the whole answer has arrived: the reader
    must go on answering, every answer whole, none missing and none extra."""

    def soak(self, mode, pairs):
        values = {"Mode": mode}
        requests, answers = [], []
        for n in range(1, pairs + 1):
            request = b"Q%d\r" % n
            answer = b"ANSWER %d " % n + b"0123456789" * 3 + b"\r\n"
            values["R%d" % n] = hexed(request)
            values["A%d" % n] = hexed(answer)
            requests.append(request)
            answers.append(answer)
        with e2e.Harness() as h:
            com1, app, wid = start(h, e2e.configuration(**values))
            began = time.monotonic()
            for i in range(REQUESTS):
                k = i % pairs
                com1.write(requests[k])
                try:
                    got = com1.read(len(answers[k]), timeout=15)
                except TimeoutError as e:
                    self.fail("%s: no whole answer to request %d of %d (%s); the program %s"
                              % (mode, i + 1, REQUESTS, e,
                                 "runs" if app.running() else "ended"))
                self.assertEqual(got, answers[k], "%s: answer %d" % (mode, i + 1))
            spent = time.monotonic() - began
            self.assertEqual(com1.drain(quiet=1.0), b"", "%s: an answer too many" % mode)
            self.assertTrue(app.running())
            measure("answer soak %s, %d pair(s): %d of %d answers whole in %.1f s "
                    "(%.2f ms a round trip)" % (mode, pairs, REQUESTS, REQUESTS, spent,
                                                1000 * spent / REQUESTS))

    def test_ascii_one_pair(self):
        self.soak("ASCII", 1)

    def test_hex_nine_pairs(self):
        self.soak("HEX", 9)


if __name__ == "__main__":
    unittest.main(verbosity=2)
