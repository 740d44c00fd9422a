#!/usr/bin/env python3
"""The serial link under Wine: serial_wine_test.exe against the fixture's virtual COM1.

Usage: serial_test.py <serial_wine_test.exe> [scenario ...]
Each scenario gets a fresh fixture (Xvfb, socat pty pair on COM1, every other COMn pointing
nowhere). The program prints "STEP <name>" and waits for <run dir>/<name>.go; this side plays
the device at the far end of the line, checks what it sees there, and then lets it go on.
"""

import os
import struct
import subprocess
import sys
import termios
import threading
import time
import traceback

from talvo_harness import Harness

EXE = None


def pattern(count, start=0):
    return bytes(((i * 7 + 3) & 0xFF) for i in range(start, start + count))


class Run:
    """One scenario: the fixture, the program, the step hand-shake."""

    def __init__(self, harness, scenario, unmanaged=False):
        self.h = harness
        self.com1 = harness.add_port(1)
        sync = "Z:" + harness.run_dir.replace("/", "\\")
        if unmanaged:
            # Windows the X11 driver does not hand to a window manager: with none running,
            # Wine otherwise spends 2 s on each destroyed box waiting for its withdrawal.
            harness._prepare_wine()
            subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v",
                            "Managed", "/t", "REG_SZ", "/d", "N", "/f"], env=harness.env(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=120, check=True)
        self.proc = harness.start(EXE, [scenario, sync])

    def reached(self, name, timeout=90):
        self.proc.wait_output(r"STEP %s\r?\n" % name, timeout)

    def go(self, name):
        open(os.path.join(self.h.run_dir, name + ".go"), "w").close()

    def finish(self, timeout=120):
        code = self.proc.wait(timeout)
        out = self.proc.output()
        for line in out.splitlines():
            if line.startswith("MEASURE"):
                print("   ", line.strip())
        assert code is not None, "the program hung; output:\n" + out
        assert code == 0 and "RESULT PASS" in out, "program reported failure:\n" + out + \
            self.proc.errors()[-3000:]


def scenario_receive(h):
    r = Run(h, "receive")
    r.reached("opened")
    data = pattern(3000)
    for i in range(0, len(data), 700):
        r.com1.write(data[i:i + 700])
        time.sleep(0.05)
    r.go("opened")
    r.finish()


def scenario_answer(h):
    r = Run(h, "answer")
    r.reached("opened")
    for _ in range(3):
        r.com1.write(b"XABY")
        assert r.com1.read(2, timeout=20) == b"OK"
        extra = r.com1.drain(quiet=0.5)
        assert extra == b"", "more than one answer: %r" % extra
    r.go("opened")
    r.reached("exchanged")
    r.go("exchanged")
    r.reached("typed")
    assert r.com1.read(1, timeout=20) == b"k"
    assert r.com1.drain(quiet=0.5) == b"", "the zero-length write sent something"
    r.go("typed")
    r.finish()
    assert r.com1.drain(quiet=0.3) == b"", "a byte left with no port open"


def scenario_modem(h):
    r = Run(h, "modem")
    r.reached("opened_dtr1_rts0")
    assert r.com1.lines() == (1, 0), r.com1.lines_history()
    r.com1.clear_lines_history()
    r.go("opened_dtr1_rts0")
    r.reached("applied_dtr0_rts1")
    # DTR is driven before RTS: first DTR falls (RTS still low), then RTS rises.
    assert r.com1.lines_history() == [(0, 0), (0, 1)], r.com1.lines_history()
    r.com1.clear_lines_history()
    r.go("applied_dtr0_rts1")
    r.reached("applied_dtr1_rts1")
    assert r.com1.lines_history() == [(1, 1), (1, 1)], r.com1.lines_history()
    r.go("applied_dtr1_rts1")
    r.reached("reopened_dtr0_rts0")
    assert r.com1.lines() == (0, 0), r.com1.lines_history()
    r.go("reopened_dtr0_rts0")
    r.finish()


def scenario_line_settings(h):
    r = Run(h, "line_settings")
    r.reached("opened")
    r.go("opened")
    cases = [(19200, 7, "EVEN", 2), (115200, 8, "NONE", 1), (2400, 6, "ODD", 2),
             (300, 5, "MARK", 1), (57600, 8, "SPACE", 1)]
    for rate, bits, parity, stop in cases:
        name = "%d_%d_%s_%d" % (rate, bits, parity, stop)
        r.reached(name)
        seen = r.com1.termios()
        assert (seen["rate"], seen["data_bits"], seen["parity"], seen["stop_bits"]) == \
            (rate, bits, parity, stop), (name, seen)
        r.go(name)
    r.finish()


def scenario_error_counted(h):
    r = Run(h, "error_counted")
    r.reached("opened")
    r.go("opened")
    time.sleep(0.3)
    r.com1.inject_line_error("frame")
    r.reached("counted")
    r.com1.write(b"hi")
    r.go("counted")
    time.sleep(0.5)
    r.com1.inject_line_error("parity")
    r.reached("with_bytes")
    time.sleep(0.3)
    inject_line_error_with_bytes(r.com1, b"xyz")
    r.go("with_bytes")
    r.finish()


def inject_line_error_with_bytes(peer, data, kind="frame"):
    """One line error and `data` that Wine reports in the same event: the shim hides waiting
    bytes until the poll that hands out the error (the fourth count of its icount file)."""
    peer._counts[{"frame": 0, "overrun": 1, "parity": 2}[kind]] += 1
    tmp = peer.icount_path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(struct.pack("<4I", *peer._counts, 1))
    os.replace(tmp, peer.icount_path)
    peer.write(data)


def scenario_error_stops(h):
    r = Run(h, "error_stops")
    r.reached("opened")
    r.go("opened")
    time.sleep(0.3)
    r.com1.inject_line_error("overrun")
    r.reached("box_shown")
    h.screenshot(os.path.join(h.run_dir, "error_box.png"))
    r.com1.write(b"zz")  # waits in the queue while the box is open; Retry discards it
    time.sleep(0.5)
    purges = r.com1.input_flush_count()
    r.go("box_shown")
    r.reached("retried")
    r.com1.wait_input_flush(purges)  # the reader has purged after the answer
    r.com1.write(b"ok!")
    r.go("retried")
    r.reached("cancel_error")
    r.go("cancel_error")
    time.sleep(0.3)
    purges = r.com1.input_flush_count()
    r.com1.inject_line_error("parity")
    r.reached("after_cancel")
    r.com1.wait_input_flush(purges)  # the purge after Cancel is done
    r.com1.write(b"c")
    r.go("after_cancel")
    r.reached("second_error")
    r.go("second_error")
    time.sleep(0.3)
    r.com1.inject_line_error("frame")
    r.finish()


def scenario_nothing(h):
    r = Run(h, "nothing")
    r.finish()


def scenario_cycles(h):
    r = Run(h, "cycles")
    r.reached("cycled", timeout=300)
    r.com1.write(b"12345")
    r.go("cycled")
    r.finish()


def scenario_burst(h):
    r = Run(h, "burst")
    r.reached("opened")
    data = pattern(65536)
    started = time.monotonic()
    r.go("opened")
    r.com1.write(data)
    r.finish(timeout=180)
    print("    MEASURE burst of 64 KiB handled end to end in %.2f s" %
          (time.monotonic() - started))


def scenario_waiting(h):
    r = Run(h, "waiting")
    r.reached("opened")
    r.go("opened")
    r.reached("recording")
    r.go("recording")
    r.reached("piled_up")
    # The program is not answering messages now: the reader, after showing the CR, waits in
    # UpdateWindow for its paint, and the next 300 bytes pile up in the driver's queue.
    r.com1.write(b"\r")
    time.sleep(1.0)
    r.com1.write(pattern(300))
    time.sleep(1.0)
    r.go("piled_up")
    r.finish()


def scenario_reopen_burst(h):
    r = Run(h, "reopen_burst")
    r.reached("opened")
    stop = threading.Event()
    sent = [0]

    def feed():
        line = (b"0123456789" * 5) + b"\r\n"
        while not stop.is_set():
            try:
                r.com1.write(line * 8)
                sent[0] += len(line) * 8
            except OSError:
                pass
            time.sleep(0.002)

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    r.go("opened")
    try:
        r.reached("reopened", timeout=180)
    finally:
        stop.set()
        feeder.join()
    r.go("reopened")
    r.finish()
    print("    MEASURE %d bytes sent while reopening" % sent[0])


def scenario_write_pending(h):
    r = Run(h, "write_pending")
    r.reached("opened")
    r.go("opened")  # the peer reads nothing
    handed = int(r.proc.wait_output(r"HANDED (\d+)\r?\n", 120).group(1))
    r.reached("stuck")
    r.go("stuck")
    arrived = r.com1.read(handed, timeout=60)  # in flight and queued: all of it, in order
    assert arrived == pattern(handed), "the bytes that arrived differ from those handed"
    extra = r.com1.drain(quiet=0.5)
    assert extra == b"", "%d bytes of dropped strings arrived: %r" % (len(extra), extra[:16])
    r.reached("drained")
    r.go("drained")  # the peer stops reading again
    counted = int(r.proc.wait_output(r"COUNTED (\d+)\r?\n", 120).group(1))
    r.reached("closed")
    # The close discarded what was still in the line (the purge); what arrived was counted.
    arrived = r.com1.drain(quiet=1.0, timeout=60)
    assert arrived == pattern(len(arrived)), "the bytes that arrived are not the stream's start"
    assert len(arrived) <= counted, "%d bytes arrived, %d counted" % (len(arrived), counted)
    print("    MEASURE after the close: %d bytes counted, %d arrived" % (counted, len(arrived)))
    r.go("closed")
    r.reached("reopened")
    r.com1.write(b"abc")
    r.go("reopened")
    r.reached("sent")
    assert r.com1.read(1, timeout=20) == b"k"
    r.go("sent")
    r.finish()


def vanish(peer):
    """The device goes: socat ends and both ptys with it (as a USB adapter pulled out)."""
    peer._socat.terminate()
    peer._socat.wait(10)
    for fd in (peer._keeper, peer._fd):
        os.close(fd)
    peer._keeper = peer._fd = -1
    for path in (peer.device, peer.peer_device):
        if os.path.lexists(path):
            os.unlink(path)


def come_back(peer):
    """A new device on the same path: a new socat pair with the same links."""
    log = open(peer.device + "-socat.log", "ab")
    peer._socat = subprocess.Popen(
        ["socat", "pty,raw,echo=0,link=" + peer.device, "pty,raw,echo=0,link=" + peer.peer_device],
        stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    log.close()
    deadline = time.monotonic() + 15
    while not (os.path.exists(peer.device) and os.path.exists(peer.peer_device)):
        assert time.monotonic() < deadline, "socat made no ptys"
        time.sleep(0.01)
    peer._keeper = os.open(peer.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    peer._fd = os.open(peer.peer_device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    for fd in (peer._keeper, peer._fd):
        attrs = termios.tcgetattr(fd)
        attrs[0] = attrs[1] = attrs[3] = 0
        attrs[6][termios.VMIN] = 0
        attrs[6][termios.VTIME] = 0
        termios.tcsetattr(fd, termios.TCSANOW, attrs)


def scenario_vanish_cycles(h):
    r = Run(h, "vanish_cycles", unmanaged=True)
    cycles = int(os.environ.get("TALVO_SOAK_VANISHES", "100"))
    started = time.monotonic()
    for i in range(cycles):
        r.reached("open_%d" % i)
        vanish(r.com1)
        r.go("open_%d" % i)
        r.reached("closed_%d" % i)
        come_back(r.com1)
        r.go("closed_%d" % i)
    r.reached("cycled")
    r.com1.write(b"abc")
    r.go("cycled")
    r.finish()
    print("    MEASURE %d vanish-and-return cycles in %.1f s" % (cycles, time.monotonic() - started))


def scenario_abandoned(h):
    Run(h, "abandoned").finish()


def scenario_late_boxes(h):
    r = Run(h, "late_boxes")
    r.reached("opened")
    r.go("opened")
    time.sleep(0.3)
    r.com1.inject_line_error("frame")
    r.reached("reopened")
    vanish(r.com1)
    r.go("reopened")
    r.finish()


SCENARIOS = [
    ("receive", scenario_receive),
    ("answer", scenario_answer),
    ("modem", scenario_modem),
    ("line_settings", scenario_line_settings),
    ("error_counted", scenario_error_counted),
    ("error_stops", scenario_error_stops),
    ("nothing", scenario_nothing),
    ("cycles", scenario_cycles),
    ("burst", scenario_burst),
    ("waiting", scenario_waiting),
    ("reopen_burst", scenario_reopen_burst),
    ("write_pending", scenario_write_pending),
    ("vanish_cycles", scenario_vanish_cycles),
    ("abandoned", scenario_abandoned),
    ("late_boxes", scenario_late_boxes),
]


def main():
    global EXE
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    EXE = os.path.abspath(sys.argv[1])
    chosen = sys.argv[2:]
    passed = failed = 0
    for name, run in SCENARIOS:
        if chosen and name not in chosen:
            continue
        started = time.monotonic()
        try:
            with Harness() as h:
                run(h)
            passed += 1
            print("PASS %s (%.1f s)" % (name, time.monotonic() - started))
        except Exception:
            failed += 1
            print("FAIL %s" % name)
            traceback.print_exc(file=sys.stdout)
        sys.stdout.flush()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
