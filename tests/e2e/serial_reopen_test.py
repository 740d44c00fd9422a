"""Reopening by menu command during a stream with the process's handles and threads flat, and
a device that vanishes mid-stream: the user is told, nothing spins, and a new device on the
same path works after a reopen."""
import os
import select
import signal
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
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
            gone = time.monotonic()
            stream.stop()
            self.assertTrue(app.running(), "the program ended with its device")
            # The user is told: the terminal is not silently dead. (Within a second; the Wine
            # test vanish_cycles checks that on average over 100 losses, since each look from
            # here takes a probe's start-up.)
            lost = e2e.PROGRAM_TITLE + "|COMM PORT LOST"
            e2e.wait_for(lambda: lost in boxes(h), 20, "the lost-port message")
            measure("the lost-port message seen %.2f s after the device went (one look takes "
                    "a probe's start-up)" % (time.monotonic() - gone))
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
