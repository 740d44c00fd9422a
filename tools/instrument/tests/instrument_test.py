"""The simulated instrument over a socat pty pair: the test holds one end as the terminal
would, the instrument the other.

    python3 instrument_test.py path/to/talvo-instrument
"""
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

INSTRUMENT = None
IDENTITY = b"TALVO,SIM-1 BENCH INSTRUMENT,000001,1.0\r\n"
READING = rb"[+-]\d\.\d{5}E[+-]\d\d\r\n"
UNDEFINED = b'ERROR -113,"Undefined header"\r\n'
STX, ETX, ACK, NAK = b"\x02", b"\x03", b"\x06", b"\x15"


def lrc(frame_body):
    return bytes([(256 - sum(frame_body)) % 256])


class Bench:
    """socat pair + instrument; .send() and .read_until() on the terminal's end."""

    def __init__(self, *args):
        self.dir = tempfile.mkdtemp(prefix="talvo-instrument-")
        self.terminal_end = os.path.join(self.dir, "com1")
        self.instrument_end = os.path.join(self.dir, "instrument")
        self.log = os.path.join(self.dir, "log")
        self.socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + self.terminal_end,
             "pty,raw,echo=0,link=" + self.instrument_end],
            stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 15
        while not (os.path.exists(self.terminal_end) and os.path.exists(self.instrument_end)):
            if time.monotonic() > end:
                raise TimeoutError("socat made no ptys")
            time.sleep(0.05)
        self.fd = os.open(self.terminal_end, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)
        self.process = subprocess.Popen(
            [INSTRUMENT, "--log", self.log] + list(args) + [self.instrument_end],
            stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.received = b""

    def close(self):
        self.process.terminate()
        self.process.wait(30)
        self.socat.terminate()
        self.socat.wait(30)
        os.close(self.fd)
        shutil.rmtree(self.dir)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, data):
        while data:
            select.select([], [self.fd], [], 5)
            n = os.write(self.fd, data)
            data = data[n:]

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([self.fd], [], [], min(left, 0.2))
        if ready:
            try:
                self.received += os.read(self.fd, 4096)
            except BlockingIOError:
                pass
        return True

    def take(self, pattern, timeout=10):
        """Waits until the bytes received so far begin with `pattern` (a bytes regex), removes
        the match and returns it."""
        deadline = time.monotonic() + timeout
        while True:
            match = re.match(pattern, self.received, re.S)
            if match:
                self.received = self.received[match.end():]
                return match.group(0)
            if not self._fill(deadline):
                raise AssertionError("wanted %r, have %r" % (pattern, self.received))

    def quiet(self, seconds=0.8):
        """Everything that arrives within `seconds` (and what was left over)."""
        deadline = time.monotonic() + seconds
        while self._fill(deadline):
            pass
        data, self.received = self.received, b""
        return data


class Commands(unittest.TestCase):
    def test_requests_and_answers(self):
        table = [
            (b"*IDN?\r", re.escape(IDENTITY)),
            (b"*idn?\n", re.escape(IDENTITY)),           # any case, LF alone ends it too
            (b"  *IDN?  \r\n", re.escape(IDENTITY)),     # CR LF: one answer
            (b"MEAS?\r", READING),
            (b"meas?\r", READING),
            (b"FOO\r", re.escape(UNDEFINED)),
            (b"STREAMON\r", re.escape(UNDEFINED)),
            (b"*IDN\r", re.escape(UNDEFINED)),
            (b"HELP?\r", rb"\*IDN\? MEAS\? STREAM ON\|OFF .*\r\n"),
            (b"GO\r", re.escape(b"RUNNING\r\n")),
            (b"\r\n\r\n", b""),                           # empty lines say nothing
            (b"X" * 300 + b"\r", re.escape(b'ERROR -112,"Program mnemonic too long"\r\n')),
        ]
        with Bench("--ready", "0") as bench:
            for request, expected in table:
                bench.send(request)
                with self.subTest(request=request[:20]):
                    bench.take(expected)
            self.assertEqual(bench.quiet(), b"", "nothing more than the answers")

    def test_request_split_over_writes(self):
        with Bench("--ready", "0") as bench:
            for piece in (b"*I", b"DN", b"?", b"\r"):
                bench.send(piece)
                time.sleep(0.05)
            bench.take(re.escape(IDENTITY))
            # The log gathers what came a piece at a time into the line it makes.
            with open(bench.log, "rb") as f:
                self.assertEqual(f.read(), b"< *IDN?<0D>\n> " + IDENTITY[:-2] + b"<0D><0A>\n")

    def test_readings_wander_and_repeat_from_start(self):
        values = []
        for _ in range(2):
            with Bench("--ready", "0") as bench:
                run = []
                for _ in range(5):
                    bench.send(b"MEAS?\r")
                    run.append(float(bench.take(READING)))
                values.append(run)
        self.assertEqual(values[0], values[1])
        self.assertGreater(len(set(values[0])), 1, "the readings change")
        self.assertTrue(all(4.9 < v < 5.1 for v in values[0]), values[0])

    def test_stream_on_and_off(self):
        with Bench("--ready", "0") as bench:
            bench.send(b"STREAM ON\r")
            for _ in range(5):
                bench.take(READING, timeout=10)
            bench.send(b"STREAM OFF\r")
            bench.quiet(0.5)  # readings already under way
            self.assertEqual(bench.quiet(1.0), b"", "the stream stopped")
            bench.send(b"*IDN?\r")
            bench.take(re.escape(IDENTITY))

    def test_echo_on_and_off(self):
        with Bench("--ready", "0") as bench:
            bench.send(b"ECHO ON\r")  # echo starts after the command: nothing comes back
            self.assertEqual(bench.quiet(0.5), b"")
            bench.send(b"*IDN?\r")
            bench.take(re.escape(b"*IDN?\r" + IDENTITY))
            bench.send(b"ECHO OFF\r")
            bench.take(re.escape(b"ECHO OFF\r"))
            bench.send(b"*IDN?\r")
            bench.take(re.escape(IDENTITY))


class Frames(unittest.TestCase):
    def test_good_and_bad_check_bytes(self):
        good = STX + b"ABC" + ETX
        self.assertEqual(lrc(good), b"\x35")  # 02+41+42+43+03 = CBh, its complement 35h
        cases = [
            ("good", good + lrc(good), ACK),
            ("wrong LRC", good + b"\x36", NAK),
            ("LRC over the payload alone", good + lrc(b"ABC"), NAK),
            ("empty payload", STX + ETX + lrc(STX + ETX), ACK),
            ("binary payload with CR, LF and STX", STX + b"\r\n\x02\xff" + ETX
             + lrc(STX + b"\r\n\x02\xff" + ETX), ACK),
            # The bytes past the 256th add up to 0 modulo 256: a reader that just dropped
            # them would find the LRC right.
            ("payload too long", STX + b"A" * 256 + b"\x80\x80" + ETX
             + lrc(STX + b"A" * 256 + ETX), NAK),
        ]
        with Bench("--ready", "0") as bench:
            for name, frame, answer in cases:
                bench.send(frame)
                with self.subTest(name):
                    self.assertEqual(bench.take(b".", timeout=10), answer)
            self.assertEqual(bench.quiet(), b"", "one byte per frame, no command run")

    def test_frame_between_halves_of_a_command(self):
        with Bench("--ready", "0") as bench:
            frame = STX + b"12" + ETX
            bench.send(b"*ID" + frame)
            time.sleep(0.1)
            bench.send(lrc(frame) + b"N?\r")
            bench.take(re.escape(ACK + IDENTITY))

    def test_frame_split_over_writes(self):
        with Bench("--ready", "0") as bench:
            frame = STX + b"MEAS?" + ETX
            for byte in frame + lrc(frame):
                bench.send(bytes([byte]))
                time.sleep(0.02)
            self.assertEqual(bench.take(b"."), ACK)


class Prompt(unittest.TestCase):
    def test_ready_until_go(self):
        with Bench("--ready", "0.3") as bench:
            bench.take(b"READY\\?\r\nREADY\\?\r\n", timeout=20)
            bench.send(b"GO\r")
            bench.take(b"(READY\\?\r\n)?RUNNING\r\n")
            self.assertEqual(bench.quiet(1.5), b"", "no prompt after GO")
            bench.send(b"*RST\r")
            bench.take(b"READY\\?\r\n", timeout=20)

    def test_default_prompt_and_answers_around_it(self):
        with Bench() as bench:
            bench.send(b"*IDN?\r")
            bench.take(re.escape(IDENTITY))
            bench.take(b"READY\\?\r\n", timeout=20)
            with open(bench.log, "rb") as f:
                log = f.read()
        self.assertIn(b"< *IDN?<0D>\n> " + IDENTITY[:-2] + b"<0D><0A>\n", log)
        self.assertIn(b"> READY?<0D><0A>\n", log)


class CommandLine(unittest.TestCase):
    def run_instrument(self, *args):
        return subprocess.run([INSTRUMENT] + list(args), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)

    def test_help(self):
        result = self.run_instrument("--help")
        self.assertEqual(result.returncode, 0)
        for word in (b"usage: talvo-instrument", b"*IDN?", b"STREAM ON", b"READY?", b"LRC",
                     b"ERROR -112", b"ERROR -113",
                     # where make run's pair is (tools/run.sh: mktemp talvo-run.XXXXXX)
                     b"${TMPDIR:-/tmp}/talvo-run.XXXXXX/com1"):
            self.assertIn(word, result.stdout)

    def test_errors(self):
        cases = [
            ((), b"usage"),
            (("/nonexistent/device",), b"cannot open /nonexistent/device"),
            (("/dev/null",), b"not a serial device"),
            (("--baud", "1234", "/dev/null"), b"no such rate 1234"),
            (("--ready", "soon", "/dev/null"), b"--ready wants seconds"),
            (("--frobnicate",), b"unknown option"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_instrument(*args)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)

    def test_ends_when_the_device_goes_away(self):
        bench = Bench("--ready", "0")
        try:
            bench.send(b"*IDN?\r")
            bench.take(re.escape(IDENTITY))
            bench.socat.terminate()
            bench.socat.wait(30)
            self.assertIsNotNone(_wait_exit(bench.process, 30), "instrument still running")
        finally:
            bench.close()


def _wait_exit(process, timeout):
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        return None


if __name__ == "__main__":
    INSTRUMENT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
