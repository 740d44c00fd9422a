"""Reopening by menu command during a stream with the process's handles and threads flat. (A
device that vanishes and comes back: serial_reconnect_test.py.)"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402
from serial_support import *  # noqa: E402,F401,F403


class Reopening(unittest.TestCase):
    def test_reopen_by_menu_during_a_stream_keeps_handles_and_threads_flat(self):
        config = e2e.configuration(R1=hexed(b"PING\r"), A1=hexed(b"PONG\r\n"))
        with e2e.Harness() as h:
            com1, app, wid = start(h, config)
            stream = Streamer(com1)
            try:
                # Warm up: Wine makes some objects on first use.
                code, out = e2e.probe(h, "commands", 20, BAUD_19200, BAUD_9600, timeout=120)
                self.assertEqual(code, 0, out)
                before = counts(h)
                began = time.monotonic()
                samples = []
                for _ in range(4):
                    code, out = e2e.probe(h, "commands", REOPENS // 4, BAUD_19200, BAUD_9600,
                                          timeout=600)
                    self.assertEqual(code, 0, out)
                    samples.append(counts(h))
                spent = time.monotonic() - began
                after = samples[-1]
            finally:
                stream.stop()
            measure("%d reopenings by menu during a stream in %.1f s: (handles, threads) %r "
                    "after 20, then %r after each quarter (%d bytes streamed)"
                    % (REOPENS, spent, before, samples, stream.sent))
            # Flat: a leak of one handle or thread per opening would add 250 each quarter.
            # Wine's own helpers (a thread pool worker, the thread polling a pending comm
            # event wait) come and go, and what Wine makes once on first use stays: the end
            # may lie a little above the fewest seen.
            self.assertLessEqual(after[0], min(c[0] for c in [before] + samples) + 2,
                                 "handles over the reopenings")
            self.assertLessEqual(after[1], min(c[1] for c in [before] + samples) + 1,
                                 "threads over the reopenings")
            # The link still answers.
            com1.drain(quiet=0.5)
            com1.write(b"PING\r")
            self.assertTrue(com1.read_until(lambda b: b.endswith(b"PONG\r\n"), timeout=15))


if __name__ == "__main__":
    unittest.main(verbosity=2)
