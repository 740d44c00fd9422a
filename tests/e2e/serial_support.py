"""Helpers of the serial link's end-to-end tests (tests/e2e/serial_*_test.py): the program
(the exe under Wine or the native one, tests/e2e/program.py) started on a virtual COM1 with a
configuration of the test's own, a stream of lines from the device, the program's handles
(descriptors) and threads, its message boxes, and its CPU time. Counts can be raised for a long run (tests/soak.sh sets them):
  TALVO_SOAK_REQUESTS  requests of each answer soak (10000)
  TALVO_SOAK_REOPENS   reopenings by menu command during a stream (1000)
  TALVO_SOAK_RECONNECTS  vanish-and-return cycles of the reconnect test (50)
Figures are printed as "MEASURE ..." lines.
"""
import os
import re
import subprocess
import sys
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402

WM_DESTROY = 2
WM_CLOSE = 16
WM_COMMAND = 273
WM_KEYDOWN = 256
VK_F1 = 112
BAUD_9600 = 40024
BAUD_19200 = 40026
REQUESTS = int(os.environ.get("TALVO_SOAK_REQUESTS", "10000"))
REOPENS = int(os.environ.get("TALVO_SOAK_REOPENS", "1000"))
RECONNECTS = int(os.environ.get("TALVO_SOAK_RECONNECTS", "50"))
CMD_PORT_FIRST = 40001
CMD_EXIT = 40055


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
    """(COM1's peer, the process, the main window) of the program started with `config`."""
    com1 = com or h.add_port(1)
    talvo = program.start(h, config)
    app = talvo.proc
    wid = talvo.window()
    e2e.wait_for(lambda: com1.opened_by(app), 20, "COM1 to be opened")
    return com1, app, wid


def cpu_seconds(pid):
    """User plus system time of one process so far, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def native_counts(pid):
    """(descriptors, threads) of a native process: the entries of /proc/PID/fd and
    /proc/PID/task."""
    return (len(os.listdir("/proc/%d/fd" % pid)), len(os.listdir("/proc/%d/task" % pid)))


def counts(h, samples=4):
    """(handles, threads) of the program: for the exe as the probe sees them from inside Wine,
    for the native program its descriptors and threads. The least of a few looks, since
    helpers come and go with a handle each: Wine's (the thread that polls a pending comm event
    wait, a thread pool worker), and the pty shim's record files, open for a moment during a
    modem-line request."""
    seen = []
    for _ in range(samples):
        if program.native():
            seen.append(native_counts(h.program.proc.pid))
        else:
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


def lost_title(com=1):
    """The title while the program waits for a lost port."""
    return " %s    COMM PORT LOST: waiting for COM%d" % (e2e.PROGRAM_TITLE, com)


def vanish(peer):
    """The device goes, as a USB adapter pulled out: socat ends, both ptys with it, and the
    links are removed (the path is missing until come_back)."""
    peer._socat.terminate()
    peer._socat.wait(10)
    for name in ("_keeper", "_fd"):
        fd = getattr(peer, name)
        setattr(peer, name, -1)
        if fd >= 0:
            os.close(fd)
    for path in (peer.device, peer.peer_device):
        if os.path.lexists(path):
            os.unlink(path)


def come_back(peer):
    """A new device on the same path: a new socat pair with the same links (new ptys, so the
    pty shim's records of the peer follow the new pty number)."""
    log = open(peer.device + "-socat.log", "ab")
    peer._socat = subprocess.Popen(
        ["socat", "pty,raw,echo=0,link=" + peer.device, "pty,raw,echo=0,link=" + peer.peer_device],
        stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    log.close()
    e2e.wait_for(lambda: os.path.exists(peer.device) and os.path.exists(peer.peer_device), 15,
                 "socat's new ptys", interval=0.01)
    keeper = os.open(peer.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    fd = os.open(peer.peer_device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    for f in (keeper, fd):
        attrs = termios.tcgetattr(f)
        attrs[0] = attrs[1] = attrs[3] = 0
        attrs[6][termios.VMIN] = 0
        attrs[6][termios.VTIME] = 0
        termios.tcsetattr(f, termios.TCSANOW, attrs)
    pts = int(re.fullmatch(r"/dev/pts/(\d+)", os.path.realpath(peer.device)).group(1))
    run_dir = os.path.dirname(peer.lines_path)
    # A pty number comes round again: what the shim recorded for an earlier pty of that number
    # goes, so the records are the new opening's.
    for kind in ("lines", "flushes", "termios"):
        path = os.path.join(run_dir, "pts%d.%s" % (pts, kind))
        if os.path.exists(path):
            os.unlink(path)
    peer.pts = pts
    peer.lines_path = os.path.join(run_dir, "pts%d.lines" % pts)
    peer.icount_path = os.path.join(run_dir, "pts%d.icount" % pts)
    peer.termios_path = os.path.join(run_dir, "pts%d.termios" % pts)
    peer.flushes_path = os.path.join(run_dir, "pts%d.flushes" % pts)
    peer._counts = [0, 0, 0]
    peer._pending = b""
    peer._keeper = keeper
    peer._fd = fd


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
