"""Helpers of the serial link's end-to-end tests (tests/e2e/serial_*_test.py): the program
started on a virtual COM1 with a configuration of the test's own, a stream of lines from the
device, the program's handles, threads and message boxes as the probe sees them, and its CPU
time. Counts can be raised for a long run (tests/soak.sh sets them):
  TALVO_SOAK_REQUESTS  requests of each answer soak (10000)
  TALVO_SOAK_REOPENS   reopenings by menu command during a stream (1000)
Figures are printed as "MEASURE ..." lines.
"""
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

WM_DESTROY = 2
WM_CLOSE = 16
WM_COMMAND = 273
WM_KEYDOWN = 256
VK_F1 = 112
BAUD_9600 = 40024
BAUD_19200 = 40026
REQUESTS = int(os.environ.get("TALVO_SOAK_REQUESTS", "10000"))
REOPENS = int(os.environ.get("TALVO_SOAK_REOPENS", "1000"))


def measure(text):
    print("MEASURE " + text)
    sys.stdout.flush()


def hexed(data):
    return "".join("%02X" % b for b in data)


def string_lines(key, data):
    """Configuration lines for a prepared string of any length: as the program writes it, one
    line per 32 bytes, each appending to the string (one line holds at most 53 bytes)."""
    return b"".join(b"%s = %s\r\n" % (key.encode(), hexed(data[i:i + 32]).encode())
                    for i in range(0, len(data), 32))


def start(h, config, com=None):
    com1 = com or h.add_port(1)
    app = h.start(e2e.private_program(h, config))
    wid = h.window_id(app, name="T A L V O")
    e2e.wait_for(lambda: com1.opened_by(app), 20, "COM1 to be opened")
    return com1, app, wid


def cpu_seconds(pid):
    """User plus system time of one process so far, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def counts(h, samples=4):
    """(handles, threads) of the program, as the probe sees them from inside Wine: the least of
    a few looks, since Wine's own helpers (the thread that polls a pending comm event wait, a
    thread pool worker) come and go with a handle each."""
    seen = []
    for _ in range(samples):
        code, out = e2e.probe(h, "counts")
        if code != 0:
            raise AssertionError("talvo_probe counts failed: %r" % out)
        handles, threads = out.split()[:2]
        seen.append((int(handles), int(threads)))
        time.sleep(0.1)
    return min(c[0] for c in seen), min(c[1] for c in seen)


def boxes(h):
    """The "CAPTION|TEXT" of every message box the program shows."""
    code, out = e2e.probe(h, "boxes")
    if code != 0:
        raise AssertionError("talvo_probe boxes failed: %r" % out)
    return out.splitlines()


class Streamer:
    """Sends lines to the program from a thread until stopped; pty errors (the device gone)
    only pause it."""

    def __init__(self, peer, pause=0.002):
        self.peer = peer
        self.pause = pause
        self.sent = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        line = b"0123456789abcdefghijklmnopqrstuvwxyz" * 2 + b"\r\n"
        while not self._stop.is_set():
            try:
                self.peer.write(line * 4)
                self.sent += len(line) * 4
            except (OSError, TimeoutError):
                time.sleep(0.05)
            time.sleep(self.pause)

    def stop(self):
        self._stop.set()
        self._thread.join(30)


class AnswerSoakCase(unittest.TestCase):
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
