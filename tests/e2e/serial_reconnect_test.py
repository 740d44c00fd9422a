"""Reconnecting when the device comes back: the device (a socat pty pair) vanishes and a new one
comes on the same path, again and again during a stream; the program says so in its title
without a message box, tries the port about twice a second with nothing spinning and nothing
leaking, and carries on by itself once the device is back (the summary title, answers to the
new device, DTR and RTS as set, the matching re-armed). Choosing another port, or Exit, ends
the waiting at once. TALVO_SOAK_RECONNECTS raises the cycles (tests/soak.sh)."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402
from serial_support import *  # noqa: E402,F401,F403

WM_COMMAND = 273
CMD_DTR = 40042
# The program's answer to "PING\r": proof that bytes from the device arrive after its return,
# reach the matcher, and that the answer goes out through the new opening.
# Settings of the line other than the defaults, so that an opening with other settings than
# the one lost shows.
CONFIG = dict(R1=hexed(b"PING\r"), A1=hexed(b"PONG\r\n"), Baud=19200, Data_bits=7,
              Parity="EVEN", Stop_bits=2, DTR="ON", RTS="OFF")
SUMMARY = e2e.PROGRAM_TITLE + " " * 16 + "COM1  19200-E-7-2" + " " * 8 + "DTR = ON, RTS = OFF"
LINE = {"rate": 19200, "data_bits": 7, "parity": "EVEN", "stop_bits": 2}


def wait_title(h, wid, title, timeout, what):
    e2e.wait_for(lambda: h.window_name(wid) == title, timeout,
                 "%s (title %r)" % (what, h.window_name(wid)), interval=0.02)


def answered(peer, timeout=15):
    peer.write(b"PING\r")
    return peer.read_until(lambda b: b.endswith(b"PONG\r\n"), timeout=timeout)


class Reconnecting(unittest.TestCase):
    def test_the_terminal_resumes_after_every_return_during_a_stream(self):
        with e2e.Harness() as h:
            com1, app, wid = start(h, e2e.configuration(**CONFIG))
            wait_title(h, wid, SUMMARY, 20, "the summary")
            stream = Streamer(com1)
            lost_for = []
            back_in = []
            samples = []
            began = time.monotonic()
            try:
                for cycle in range(RECONNECTS):
                    vanish(com1)
                    gone = time.monotonic()
                    wait_title(h, wid, lost_title(1), 20, "the lost-port title in cycle %d" % cycle)
                    lost_for.append(time.monotonic() - gone)
                    come_back(com1)
                    back = time.monotonic()
                    wait_title(h, wid, SUMMARY, 20, "the summary again in cycle %d" % cycle)
                    back_in.append(time.monotonic() - back)
                    # Bytes the device sends after its return arrive (and are answered).
                    self.assertTrue(answered(com1), "no answer after the return in cycle %d"
                                    % cycle)
                    if cycle in (2, RECONNECTS // 2, RECONNECTS - 1):  # 2: Wine's first uses
                        samples.append(counts(h))
            finally:
                stream.stop()
            spent = time.monotonic() - began
            self.assertTrue(app.running(), "the program ended")
            self.assertEqual(boxes(h), [], "a message box for the lost device")
            # The same settings and DTR and RTS as set, on the device that came back last.
            com1.wait_lines(dtr=1, rts=0, timeout=20)
            line = com1.termios()
            self.assertEqual({k: line[k] for k in LINE}, LINE, "the line after the returns")
            measure("%d vanish-and-return cycles during a stream in %.1f s: the lost-port title "
                    "%.2f s (largest %.2f s) after the device went, the summary %.2f s (largest "
                    "%.2f s) after it came back, on average; (handles, threads) %r after cycles 3, "
                    "%d and %d; %d bytes streamed"
                    % (RECONNECTS, spent, sum(lost_for) / len(lost_for), max(lost_for),
                       sum(back_in) / len(back_in), max(back_in), samples, RECONNECTS // 2 + 1,
                       RECONNECTS, stream.sent))
            # Flat: a leak of one handle or thread per cycle (or per try) would add dozens.
            # Wine's own helpers come and go: the end may lie a little above the fewest seen.
            self.assertLessEqual(samples[-1][0], min(c[0] for c in samples) + 2,
                                 "handles over the cycles")
            self.assertLessEqual(samples[-1][1], min(c[1] for c in samples) + 1,
                                 "threads over the cycles")

    def test_waiting_costs_nothing_and_choosing_another_port_ends_it(self):
        with e2e.Harness() as h:
            com2 = h.add_port(2)
            com3 = h.add_port(3)
            com1, app, wid = start(h, e2e.configuration(**CONFIG))
            vanish(com3)  # present at the start, gone when it is chosen
            vanish(com1)
            wait_title(h, wid, lost_title(1), 20, "the lost-port title")
            # The window is not blocked: no box (and the commands below are answered at once).
            self.assertEqual(boxes(h), [])
            # About twice a second a try, with nothing spinning and nothing left per try.
            first = counts(h)
            cpu = cpu_seconds(app.pid)
            time.sleep(5.0)
            idle = (cpu_seconds(app.pid) - cpu) / 5.0
            later = counts(h)
            measure("waiting for the lost port: %.1f %% of a core; (handles, threads) %r, then "
                    "%r after 5 s of tries" % (100 * idle, first, later))
            self.assertLess(idle, 0.25, "the program spins while it waits")
            self.assertLessEqual(later[0], first[0] + 2, "handles grow with the tries")
            self.assertLessEqual(later[1], first[1] + 1, "threads grow with the tries")
            self.assertEqual(h.window_name(wid), lost_title(1))
            # DTR off and on again: the summary this asks for still says the port is lost.
            code, out = e2e.probe(h, "commands", 2, CMD_DTR)
            self.assertEqual(code, 0, out)
            self.assertEqual(h.window_name(wid), lost_title(1))
            # Choosing another port ends the waiting, even when that one does not open (COM3
            # has gone too): COM1 is left alone when it returns.
            code, out = e2e.probe(h, "commands", 1, CMD_PORT_FIRST + 2)
            self.assertEqual(code, 0, out)
            wait_title(h, wid, SUMMARY.replace("COM1", "COM3"), 20, "the COM3 summary")
            come_back(com1)
            time.sleep(2.0)  # four tries' worth
            self.assertFalse(com1.opened_by(app), "COM1 was opened after another port was chosen")
            self.assertEqual(h.window_name(wid), SUMMARY.replace("COM1", "COM3"))
            # And a port that opens: COM2.
            code, out = e2e.probe(h, "commands", 1, CMD_PORT_FIRST + 1)
            self.assertEqual(code, 0, out)
            wait_title(h, wid, SUMMARY.replace("COM1", "COM2"), 20, "the COM2 summary")
            e2e.wait_for(lambda: com2.opened_by(app), 20, "COM2 to be opened")
            self.assertTrue(answered(com2), "no answer on COM2")
            self.assertFalse(com1.opened_by(app), "COM1 is open beside COM2")

    def test_matching_starts_afresh_and_exit_while_waiting_ends_the_program(self):
        with e2e.Harness() as h:
            com1, app, wid = start(h, e2e.configuration(**CONFIG))
            self.assertTrue(answered(com1))
            # Half a request before the loss does not combine with the rest after the return.
            com1.write(b"PI")
            time.sleep(0.5)
            vanish(com1)
            wait_title(h, wid, lost_title(1), 20, "the lost-port title")
            come_back(com1)
            wait_title(h, wid, SUMMARY, 20, "the summary again")
            com1.write(b"NG\r")
            self.assertEqual(com1.drain(quiet=1.5), b"", "answered half a request from before")
            self.assertTrue(answered(com1), "no answer after the return")
            # Exit while waiting: the program ends within the usual bound, with exit code 0.
            vanish(com1)
            wait_title(h, wid, lost_title(1), 20, "the lost-port title again")
            code, out = e2e.probe(h, "post", WM_COMMAND, CMD_EXIT)
            self.assertEqual(code, 0, out)
            began = time.monotonic()
            result = app.wait(30)
            self.assertIsNotNone(result, "the program still runs 30 s after Exit while waiting")
            self.assertEqual(result, 0, app.errors()[-2000:])
            measure("Exit while waiting for the lost port: process gone %.2f s after the command"
                    % (time.monotonic() - began))


if __name__ == "__main__":
    unittest.main(verbosity=2)
