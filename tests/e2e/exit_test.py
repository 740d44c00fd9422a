"""Ending the program: the system closing the window (Alt+F4, WM_CLOSE) and WM_DESTROY posted
twice in a row; each ends the process with exit code 0, the port closed first. Also each way
of ending while the reader shows its "Communication ERROR!!!" box: the box goes with the
program; and the three ways in turn, again and again, with traffic on a loaded machine
(TALVO_SOAK_EXITS rounds, 12 here, a few hundred in tests/soak.sh).

A fault message in the program's error output may come from another process of the prefix:
Wine's services share that output. One was seen here, under load, at the end of a test:
"Unhandled page fault on read access to 0000000000000008" at an address inside
ntoskrnl.exe (IoCreateDevice reading the DeviceObject of a null driver object), which only
Wine's driver host (winedevice.exe) loads, while it starts or stops the prefix's drivers.
Such faults are told apart by their address; every other one fails the test."""
import glob
import os
import re
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402

WM_DESTROY = 2
WM_CLOSE = 16
WM_PAINT = 15
WM_COMMAND = 273
WM_SYSKEYUP = 261


EXITS = int(os.environ.get("TALVO_SOAK_EXITS", "12"))
# Busy processes during the loaded exits: half the cores (the other tests run meanwhile).
HOGS = int(os.environ.get("TALVO_EXIT_HOGS", str(max(1, (os.cpu_count() or 2) // 2))))


def image_range(path):
    """(base, end) of a PE image as its header gives them."""
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    base = struct.unpack_from("<Q", data, pe + 24 + 24)[0]
    size = struct.unpack_from("<I", data, pe + 24 + 56)[0]
    return base, base + size


def driver_host_ranges(h):
    """The image ranges of ntoskrnl.exe (Wine's kernel for drivers, loaded only by its driver
    host, never by a program) in the prefix and in Wine's own tree."""
    paths = glob.glob(os.path.join(h.prefix, "drive_c", "windows", "system32", "ntoskrnl.exe"))
    paths += glob.glob("/usr/lib/*/wine/x86_64-windows/ntoskrnl.exe")
    paths += glob.glob("/usr/lib/wine/x86_64-windows/ntoskrnl.exe")
    return [image_range(p) for p in paths]


def program_faults(h, errors):
    """The fault messages in `errors` that are not the driver host's."""
    ranges = driver_host_ranges(h)
    faults = []
    for line in errors.splitlines():
        if "Unhandled" not in line or "wine:" not in line:
            continue
        match = re.search(r"at address ([0-9A-Fa-f]+)", line)
        address = int(match.group(1), 16) if match else None
        if address is not None and any(lo <= address < hi for lo, hi in ranges):
            print("NOTE Wine's driver host faulted (not the program): " + line.strip())
            continue
        faults.append(line)
    return faults


class Exit(unittest.TestCase):
    def start(self, h):
        com1 = h.add_port(1)
        talvo = program.start(h)
        app = talvo.proc
        wid = talvo.window()
        e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30, "the title")
        e2e.wait_for(lambda: com1.opened_by(app), 20, "COM1 to be opened")
        return com1, app, wid

    def assert_clean_end(self, app, h):
        self.assertEqual(app.wait(30), 0, "exit code; stderr:\n" + app.errors())
        self.assertEqual(program_faults(h, app.errors()), [])

    def test_alt_f4_closes_the_window_and_ends(self):
        with e2e.Harness() as h:
            com1, app, wid = self.start(h)
            com1.write(b"some traffic while closing\r\n" * 4)
            program.alt_f4(h, wid)
            self.assert_clean_end(app, h)
            self.assertFalse(com1.opened_by(app))

    def test_close_message_ends(self):
        with e2e.Harness() as h:
            com1, app, wid = self.start(h)
            code, out = e2e.probe(h, "post", WM_CLOSE)
            self.assertEqual(code, 0, out)
            self.assert_clean_end(app, h)

    def test_close_message_while_a_window_of_the_program_is_shown(self):
        # The end asked while a modal window of the program is up (the desktop's session
        # ending, a kill request): the window goes with the program, which ends at once.
        for command, caption in ((40057, "TALVO help"), (40051, "STATUS"),
                                 (40058, "About TALVO"),
                                 (40044, "    SAVE CONFIGURATION")):
            with self.subTest(caption.strip()), e2e.Harness() as h:
                com1, app, wid = self.start(h)
                code, out = e2e.probe(h, "post", WM_COMMAND, command)
                self.assertEqual(code, 0, out)
                h.window_id(app, "^%s$" % re.escape(caption), timeout=30)
                code, out = e2e.probe(h, "post", WM_CLOSE)
                self.assertEqual(code, 0, out)
                self.assert_clean_end(app, h)

    def test_second_posted_destroy_does_no_harm(self):
        with e2e.Harness() as h:
            com1, app, wid = self.start(h)
            # Two WM_DESTROY in the queue before the first is handled (as the posted Exit
            # followed by the reader's), with bytes arriving meanwhile, and behind them
            # messages whose handlers use the WorkArea and the port (a DISPLAY and a PORT
            # command): after the exit sequence they must not reach those handlers.
            com1.write(bytes(range(256)))
            code, out = e2e.probe(h, "posts", "%d:0:0" % WM_DESTROY, "%d:0:0" % WM_DESTROY,
                                  "%d:40046:0" % WM_COMMAND, "%d:40001:0" % WM_COMMAND,
                                  "%d:0:0" % WM_PAINT)
            self.assertEqual(code, 0, out)
            self.assert_clean_end(app, h)


class ExitUnderLoad(unittest.TestCase):
    """Alt+F4, WM_CLOSE and WM_DESTROY in turn, each with a stream arriving, while busy
    processes keep every core loaded: each start ends with exit code 0 and no fault, the port
    closed. (The machine running the tests is loaded anyway; the hogs make sure of it.)"""

    def test_exits_with_traffic_under_load(self):
        hogs = [subprocess.Popen(["sh", "-c", "while :; do :; done"], stdin=subprocess.DEVNULL)
                for _ in range(HOGS)]
        try:
            with e2e.Harness() as h:
                com1 = h.add_port(1)
                ways = ["alt+F4", WM_CLOSE, WM_DESTROY]
                for i in range(EXITS):
                    talvo = program.start(h)
                    app = talvo.proc
                    wid = talvo.window()
                    e2e.wait_for(lambda: com1.opened_by(app), 30, "COM1 to be opened")
                    com1.write(b"some traffic while closing\r\n" * 40)
                    way = ways[i % len(ways)]
                    if way == "alt+F4":
                        program.alt_f4(h, wid)
                    else:
                        self.assertEqual(e2e.probe(h, "post", way)[0], 0)
                    code = app.wait(30)
                    self.assertEqual(code, 0, "exit %d (%s): exit code %r; stderr:\n%s"
                                     % (i + 1, way, code, app.errors()[-3000:]))
                    self.assertEqual(program_faults(h, app.errors()), [], "exit %d" % (i + 1))
                    self.assertFalse(com1.opened_by(app))
                    com1.drain(quiet=0.05)
                print("MEASURE %d exits with traffic under %d busy processes: all clean"
                      % (EXITS, len(hogs)))
        finally:
            for hog in hogs:
                hog.kill()
                hog.wait()


class ExitWithErrorBox(unittest.TestCase):
    """Error = STOP and one injected frame error: the reader waits in its modal box. Each way of
    ending the program must still end it, within the bound of any exit."""

    def end_with_box_up(self, end):
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            talvo = program.start(h, e2e.configuration(Error="STOP"))
            app = talvo.proc
            wid = talvo.window()
            e2e.wait_for(lambda: com1.opened_by(app), 20, "COM1 to be opened")
            box = e2e.PROGRAM_TITLE + "|Communication ERROR!!!"

            def box_shown():
                code, out = e2e.probe(h, "boxes")
                return code == 0 and box in out.splitlines()
            # Wine takes the error counters as they are when a wait begins: an error raised
            # before the reader's first wait is never reported. On a loaded machine the reader
            # may wait later than any fixed delay, so raise one more until the box shows (the
            # box holds the reader; what ends the program is the point here, not the count).
            for attempt in range(8):
                time.sleep(0.3)
                com1.inject_line_error("frame")
                try:
                    e2e.wait_for(box_shown, 5, "the error box")
                    break
                except TimeoutError:
                    if attempt == 7:
                        raise
            end(h, wid)
            began = time.monotonic()
            code = app.wait(30)
            self.assertIsNotNone(code, "the program still runs 30 s after the end was asked "
                                 "with the error box up")
            print("MEASURE exit with the error box up: process gone %.2f s after the request"
                  % (time.monotonic() - began))
            self.assertEqual(code, 0, "exit code; stderr:\n" + app.errors())
            self.assertFalse(com1.opened_by(app))

    def test_destroy_message(self):
        self.end_with_box_up(lambda h, wid: self.assertEqual(
            e2e.probe(h, "post", WM_DESTROY)[0], 0))

    def test_close_message(self):
        self.end_with_box_up(lambda h, wid: self.assertEqual(
            e2e.probe(h, "post", WM_CLOSE)[0], 0))

    @program.wine_only("the native program's modal box takes every key itself (GTK's grab), "
                       "so no Alt+X reaches the main window while it is up, and its test "
                       "channel posts no key messages")
    def test_alt_x(self):
        # While the modal box is up the real key reaches the box, which has the focus (its
        # owner is disabled), and does nothing there; the window thread is free meanwhile, so
        # the program's Alt+X is delivered to the main window as the keyboard gives it.
        self.end_with_box_up(lambda h, wid: self.assertEqual(
            e2e.probe(h, "post", WM_SYSKEYUP, ord("X"), 0xE0000001)[0], 0))


if __name__ == "__main__":
    unittest.main(verbosity=2)
