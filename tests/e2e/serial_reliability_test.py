"""The serial link holding up under load, with the real program: back-to-back requests and
answers, exit and port changes with a device that takes nothing, reopening during a stream with
the process's handles and threads flat, and a device that vanishes mid-stream.

Counts can be raised for a long run (tests/soak.sh sets them):
  TALVO_SOAK_REQUESTS  requests of each answer soak (10000)
  TALVO_SOAK_REOPENS   reopenings by menu command during a stream (200)
Figures are printed as "MEASURE ..." lines.
"""
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

WM_CLOSE = 16
WM_COMMAND = 273
BAUD_9600 = 40024
BAUD_19200 = 40026
REQUESTS = int(os.environ.get("TALVO_SOAK_REQUESTS", "10000"))
REOPENS = int(os.environ.get("TALVO_SOAK_REOPENS", "200"))


def measure(text):
    print("MEASURE " + text)
    sys.stdout.flush()


def hexed(data):
    return "".join("%02X" % b for b in data)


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


def counts(h):
    """(handles, threads) of the program, as the probe sees them from inside Wine."""
    code, out = e2e.probe(h, "counts")
    if code != 0:
        raise AssertionError("talvo_probe counts failed: %r" % out)
    handles, threads = out.split()[:2]
    return int(handles), int(threads)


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


class DeviceTakingNothing(unittest.TestCase):
    """R1 = "A" answered with 112 bytes, and a peer that sends 800 single "A" 12 ms apart and
    never reads: the answers fill the line until a write stays pending."""

    def start_stuck(self, h):
        config = e2e.configuration(R1="41", A1=hexed(bytes(range(48, 48 + 112))))
        com1, app, wid = start(h, config)
        sender = threading.Thread(target=self.send_requests, args=(com1,), daemon=True)
        self.sent = 0
        sender.start()
        return com1, app, wid, sender

    def send_requests(self, com1):
        for _ in range(800):
            try:
                com1.write(b"A")
            except (OSError, TimeoutError):
                return
            self.sent += 1
            time.sleep(0.012)

    def test_exit_ends_the_process(self):
        with e2e.Harness() as h:
            com1, app, wid, sender = self.start_stuck(h)
            e2e.wait_for(lambda: self.sent >= 700, 60, "700 requests sent")
            began = time.monotonic()
            code, out = e2e.probe(h, "post", WM_CLOSE)
            self.assertEqual(code, 0, out)
            result = app.wait(30)
            spent = time.monotonic() - began
            self.assertIsNotNone(result, "the program still runs 30 s after WM_CLOSE")
            self.assertEqual(result, 0, app.errors()[-2000:])
            sender.join(30)
            taken = len(com1.drain(quiet=1.0, timeout=60))
            measure("exit (WM_CLOSE) with a device taking nothing: process gone in %.2f s "
                    "(requests sent: %d, answer bytes the line held: %d)"
                    % (spent, self.sent, taken))

    def test_port_change_and_alt_f4(self):
        with e2e.Harness() as h:
            com1, app, wid, sender = self.start_stuck(h)
            e2e.wait_for(lambda: self.sent >= 700, 60, "700 requests sent")
            # A rate change closes and reopens the port with a write pending.
            began = time.monotonic()
            code, out = e2e.probe(h, "command", BAUD_19200, timeout=60)
            spent = time.monotonic() - began
            self.assertEqual(code, 0, out)
            e2e.wait_for(lambda: "19200" in h.window_name(wid), 10, "the new rate in the title")
            measure("rate change with a device taking nothing: %.2f s" % spent)
            sender.join(30)
            began = time.monotonic()
            h.key(wid, "alt+F4")
            result = app.wait(30)
            self.assertIsNotNone(result, "the program still runs 30 s after Alt+F4")
            measure("exit (Alt+F4) after that: process gone in %.2f s"
                    % (time.monotonic() - began))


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
                code, out = e2e.probe(h, "commands", REOPENS, BAUD_19200, BAUD_9600,
                                      timeout=600)
                spent = time.monotonic() - began
                self.assertEqual(code, 0, out)
                after = counts(h)
            finally:
                stream.stop()
            measure("%d reopenings by menu during a stream in %.1f s: handles %d -> %d, "
                    "threads %d -> %d (%d bytes streamed)"
                    % (REOPENS, spent, before[0], after[0], before[1], after[1], stream.sent))
            self.assertEqual(after, before, "(handles, threads) before and after")
            # The link still answers.
            com1.drain(quiet=0.5)
            com1.write(b"PING\r")
            self.assertTrue(com1.read_until(lambda b: b.endswith(b"PONG\r\n"), timeout=15))

    def test_exit_during_a_stream(self):
        with e2e.Harness() as h:
            com1, app, wid = start(h, e2e.configuration())
            stream = Streamer(com1, pause=0.001)
            try:
                time.sleep(2)
                began = time.monotonic()
                code, out = e2e.probe(h, "post", WM_CLOSE)
                self.assertEqual(code, 0, out)
                result = app.wait(30)
                spent = time.monotonic() - began
            finally:
                stream.stop()
            self.assertEqual(result, 0, app.errors()[-2000:])
            measure("exit (WM_CLOSE) during a stream: process gone in %.2f s" % spent)


class VanishingDevice(unittest.TestCase):
    def test_device_gone_mid_stream_then_back(self):
        config = e2e.configuration(R1=hexed(b"PING\r"), A1=hexed(b"PONG\r\n"))
        with e2e.Harness() as h:
            com1, app, wid = start(h, config)
            stream = Streamer(com1)
            time.sleep(1.5)
            # The device goes: socat ends and with it both ptys.
            com1._socat.send_signal(signal.SIGTERM)
            com1._socat.wait(10)
            stream.stop()
            self.assertTrue(app.running(), "the program ended with its device")
            # The user is told: the terminal is not silently dead.
            lost = e2e.PROGRAM_TITLE + "|COMM PORT LOST"
            e2e.wait_for(lambda: lost in boxes(h), 20, "the lost-port message (%r)" % boxes(h))
            # Idle with the device gone: no busy loop.
            cpu = cpu_seconds(app.pid)
            time.sleep(4.0)
            idle = (cpu_seconds(app.pid) - cpu) / 4.0
            measure("CPU with the device gone: %.1f %% of a core" % (100 * idle))
            self.assertLess(idle, 0.5, "the program spins with its device gone")
            code, out = e2e.probe(h, "send", 0)  # WM_NULL: the window still answers
            self.assertEqual(code, 0, out)
            # A new device on the same path, then a reopen by menu.
            os.close(com1._keeper)
            os.close(com1._fd)
            com1._keeper = com1._fd = -1
            for path in (com1.device, com1.peer_device):
                if os.path.lexists(path):
                    os.unlink(path)
            log = open(os.path.join(h.run_dir, "com1-socat2.log"), "wb")
            socat = subprocess.Popen(
                ["socat", "pty,raw,echo=0,link=" + com1.device,
                 "pty,raw,echo=0,link=" + com1.peer_device],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
            try:
                e2e.wait_for(lambda: os.path.exists(com1.device) and
                             os.path.exists(com1.peer_device), 15, "the new device")
                fd = os.open(com1.peer_device, os.O_RDWR | os.O_NOCTTY)
                keeper = os.open(com1.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                try:
                    import termios
                    for f in (fd, keeper):
                        attrs = termios.tcgetattr(f)
                        attrs[0] = attrs[1] = attrs[3] = 0
                        termios.tcsetattr(f, termios.TCSANOW, attrs)
                    code, out = e2e.probe(h, "commands", 1, BAUD_19200)
                    self.assertEqual(code, 0, out)
                    # Reopening answered the message for the user.
                    e2e.wait_for(lambda: lost not in boxes(h), 20, "the message to go")
                    os.write(fd, b"PING\r")
                    got = b""
                    deadline = time.monotonic() + 15
                    while not got.endswith(b"PONG\r\n") and time.monotonic() < deadline:
                        import select
                        if select.select([fd], [], [], 0.2)[0]:
                            got += os.read(fd, 100)
                    self.assertTrue(got.endswith(b"PONG\r\n"), "the new device got %r" % got)
                finally:
                    os.close(fd)
                    os.close(keeper)
            finally:
                socat.terminate()
                socat.wait(10)
                log.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
