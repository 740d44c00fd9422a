"""The native program's mouse selection and right-click menu, end to end on a pty given by
--port: real drags and clicks through xdotool, the menu's items clicked where the test channel
says they are, the X clipboard read and owned by xclip on the test's display, and the GTK file
dialogs driven with real keys. The copied text of a known screen (running lines, a block as
hex, Select all), the pasted bytes on the peer and their echo, a click alone sending nothing,
scrolling moving then clearing a selection, a file sent whole to a slowly reading peer and Stop
sending, and a session log equal to the bytes on the wire both ways, its open line written at
Exit.

TALVO_LOG_STREAM_BYTES sets the logged stream's size (1 MB here)."""
import os
import re
import select
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
from e2e_support import Harness  # noqa: E402
import extras_support as extras  # noqa: E402
import native_support  # noqa: E402
from session_log_test import parse, stream  # noqa: E402

INVERTED = tuple(255 - c for c in e2e.BACKGROUND)
SCREEN = b"*IDN?\r" b"TALVO,SIM,0,1.0\r" b"\xC4\xC4x \x80\r"
# The rows as code page 437 shows them: CR is the music note.
ROWS = ["*IDN?\u266A", "TALVO,SIM,0,1.0\u266A", "\u2500\u2500x \u00C7\u266A"]
MENU = ["Copy", "Copy as hex", "Paste", "Select all", "-", "Send file...", "Log to file..."]
STREAM_BYTES = int(os.environ.get("TALVO_LOG_STREAM_BYTES", str(1024 * 1024)))
SIZE = 200 * 1024


def summary(rate=9600):
    return e2e.PROGRAM_TITLE + " " * 16 + "COM1  %d-N-8-1" % rate + " " * 8 + \
        "DTR = OFF, RTS = OFF"


def progress(title):
    """(sent KB, total KB) of a sending title, or None."""
    match = re.fullmatch(r" " + re.escape(e2e.PROGRAM_TITLE) +
                         r"    Sending data\.bin: (\d+) of (\d+) KB", title)
    return (int(match.group(1)), int(match.group(2))) if match else None


def slow_read(peer, want, per_read, pause, timeout, until=None):
    """Reads at most `per_read` bytes from the peer's pty every `pause` seconds until `want`
    bytes came (or until(got) is true)."""
    got = b""
    end = time.monotonic() + timeout
    while len(got) < want and not (until and until(got)):
        if time.monotonic() > end:
            raise TimeoutError("the peer received %d of %d bytes" % (len(got), want))
        ready, _, _ = select.select([peer._fd], [], [], 0.2)
        if ready:
            try:
                got += os.read(peer._fd, per_read)
            except BlockingIOError:
                pass
        time.sleep(pause)
    return got


class NativeExtras(unittest.TestCase):
    def start(self, h, rate=9600, extra=b""):
        self.com1 = h.add_port(1)
        config = e2e.configuration(Baud=rate, Mode="ASCII", CR_LF="Execute") + extra
        # GTK's file dialogs note the files chosen in $XDG_DATA_HOME/recently-used.xbel: the
        # test's own folder, not the user's (and the open dialog's Recent list stays empty).
        os.environ["XDG_DATA_HOME"] = os.path.join(h.run_dir, "data")
        os.makedirs(os.environ["XDG_DATA_HOME"], exist_ok=True)
        talvo = native_support.NativeProgram(h, ports={1: self.com1.device}, config=config)
        wid = talvo.window()
        e2e.wait_for(lambda: talvo.title() == summary(rate), 30, "the summary title")
        return talvo, wid

    # ---- the mouse ----

    def click(self, h, talvo, cell, button=1):
        x, y = talvo.cell_centre(*cell)
        h.xdotool("mousemove", x, y, "click", button)

    def drag(self, h, talvo, start, end, ctrl=False, steps=4):
        x0, y0 = talvo.cell_centre(*start)
        x1, y1 = talvo.cell_centre(*end)
        if ctrl:
            h.xdotool("keydown", "Control_L")
        h.xdotool("mousemove", x0, y0, "mousedown", 1)
        for i in range(1, steps + 1):
            h.xdotool("mousemove", x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
            time.sleep(0.05)
        h.xdotool("mouseup", 1)
        if ctrl:
            h.xdotool("keyup", "Control_L")
        time.sleep(0.3)

    def selected(self, h, talvo, rows=range(42), cursor=None):
        """{row: cells showing the inverted background}, leaving out the cursor's cell (the
        block caret inverts too)."""
        path = os.path.join(h.run_dir, "shot%d.png" % time.monotonic_ns())
        image = e2e.Image(h.screenshot(path))
        (left, top), (width, height) = talvo.grid_origin(), talvo.cell_size()
        out = {}
        for row in rows:
            y = top + row * height + 1
            count = sum(1 for column in range(112)
                        if image.at(left + column * width + 1, y) == INVERTED and
                        (row, column) != cursor)
            if count:
                out[row] = count
        return out

    def open_menu(self, h, talvo, at=(20, 50)):
        self.click(h, talvo, at, button=3)

        def shown():
            items = talvo.popup()
            return items if items and all(r[2] > r[0] for _, _, r in items) else None

        return e2e.wait_for(shown, 15, "the right-click menu")

    def choose(self, h, talvo, name, at=(20, 50)):
        items = self.open_menu(h, talvo, at)
        found = [item for item in items if item[0] == name]
        self.assertTrue(found, "%r not in the menu %s" % (name, [i[0] for i in items]))
        label, sensitive, (left, top, right, bottom) = found[0]
        self.assertTrue(sensitive, "%r is grayed" % name)
        h.xdotool("mousemove", (left + right) // 2, (top + bottom) // 2)
        time.sleep(0.2)
        h.xdotool("click", 1)
        e2e.wait_for(lambda: talvo.popup() is None, 15, "the menu to close")
        time.sleep(0.3)

    def close_menu(self, h, talvo):
        h.xdotool("key", "Escape")
        e2e.wait_for(lambda: talvo.popup() is None, 15, "the menu to close")
        h.xdotool("windowfocus", "--sync", self.wid)

    # ---- the file dialogs ----

    def confirm_file(self, h, talvo, title, path, saving=True):
        dialog = h.window_id(talvo.proc, title)

        def typed():
            status, out = talvo.probe("controls", title)
            return status == 0 and any(line.startswith("Entry ") and line.endswith(" " + path)
                                       for line in out.splitlines())

        # The save dialog's name field has the focus; the open dialog's location field opens
        # with Ctrl+L. Either way the whole path is typed there, again when a loaded machine
        # lost keys while the field was still coming up.
        for attempt in range(4):
            h.xdotool("windowfocus", "--sync", dialog)
            time.sleep(0.5)
            if not saving:
                h.xdotool("key", "--window", dialog, "ctrl+l")
                time.sleep(0.5)
            h.xdotool("key", "--window", dialog, "ctrl+a")
            h.xdotool("type", "--window", dialog, path)
            try:
                e2e.wait_for(typed, 5, "the path in the dialog's field")
                break
            except TimeoutError:
                if attempt == 3:
                    raise
        # Confirmed by a click on its Open or Save button (a Return may only end the field's
        # completion), again while the dialog stays.
        button = "Save" if saving else "Open"
        for attempt in range(3):
            status, out = talvo.probe("controls", title)
            if status != 0:
                break
            for line in out.splitlines():
                kind, name, left, top, right, bottom, check, label = line.split(" ", 7)
                if kind == "Button" and label == button:
                    # The pointer enters the button before it presses it.
                    h.xdotool("mousemove", (int(left) + int(right)) // 2,
                              (int(top) + int(bottom)) // 2)
                    time.sleep(0.3)
                    h.xdotool("click", 1)
                    break
            try:
                e2e.wait_for(lambda: talvo.probe("controls", title)[0] != 0, 10,
                             "the file dialog to close")
                break
            except TimeoutError:
                h.screenshot(os.path.join(h.run_dir, "dialog%d.png" % attempt))
                if attempt == 2:
                    raise
        h.xdotool("windowfocus", "--sync", self.wid)

    # ---- the cases ----

    def test_copy_of_a_known_screen_and_paste_to_the_peer(self):
        with Harness() as h:
            talvo, self.wid = self.start(h)
            self.com1.write(SCREEN)
            e2e.wait_for(lambda: talvo.cells()[0] == (3, 0), 20, "the screen")

            # A click alone selects and sends nothing; a drag selects running lines.
            self.click(h, talvo, (1, 3))
            time.sleep(0.5)
            self.assertEqual(self.selected(h, talvo, cursor=(3, 0)), {})
            self.drag(h, talvo, (0, 2), (2, 4))
            self.assertEqual(self.selected(h, talvo, range(5), (3, 0)), {0: 110, 1: 112, 2: 5})
            # Nobody owns the clipboard yet: Paste is grayed, Copy is not.
            items = self.open_menu(h, talvo)
            self.assertEqual([i[0] for i in items], MENU)
            self.assertEqual([i[1] for i in items if i[0] != "-"],
                             [True, True, False, True, True, True])
            self.close_menu(h, talvo)
            self.choose(h, talvo, "Copy")
            copied = "DN?\u266A\r\n" + ROWS[1] + "\r\n" + ROWS[2][:5]
            self.assertEqual(extras.wait_clipboard(h, copied), copied)

            # A block (Ctrl held) as hex.
            self.drag(h, talvo, (2, 2), (1, 0), ctrl=True)
            self.assertEqual(self.selected(h, talvo, range(5), (3, 0)), {1: 3, 2: 3})
            self.choose(h, talvo, "Copy as hex")
            self.assertEqual(extras.wait_clipboard(h, "54 41 4C\r\nC4 C4 78"),
                             "54 41 4C\r\nC4 C4 78")

            # Select all: every row, the blank ones empty.
            self.choose(h, talvo, "Select all", at=(10, 40))
            self.assertEqual(len(self.selected(h, talvo)), 42)
            self.choose(h, talvo, "Copy", at=(10, 40))
            whole = "\r\n".join(ROWS) + "\r\n" * 39
            self.assertEqual(extras.wait_clipboard(h, whole), whole)
            self.assertEqual(self.com1.drain(quiet=1.0), b"", "nothing may be sent by the mouse")

            # Paste: the clipboard's text as code page 437 bytes on the line, echoed as sent.
            with extras.ClipboardOwner(h, "ab \u00C7\u2500\u263A\r\n*idn?"):
                self.choose(h, talvo, "Paste")
                pasted = self.com1.read(13, timeout=20)
            self.assertEqual(pasted, b"ab \x80\xC4\x01\r\n*idn?")
            self.assertEqual(self.com1.drain(quiet=1.0), b"")
            cursor, rows = talvo.cells()
            self.assertEqual(rows[3][0][:6], b"ab \x80\xC4\x01")
            self.assertEqual(rows[3][1][:6], "000000", "the echo carries ATTR_SENT")
            self.assertEqual(rows[4][0][:5], b"*idn?")
            self.assertEqual(rows[4][1][:5], "00000")
            # A click clears the selection of all.
            self.click(h, talvo, (20, 50))
            e2e.wait_for(lambda: self.selected(h, talvo, cursor=cursor) == {}, 10,
                         "the selection cleared")

    def test_scrolling_moves_and_then_clears_the_selection(self):
        with Harness() as h:
            talvo, self.wid = self.start(h)
            self.com1.write(b"".join(b"line %d\r" % n for n in range(41)))
            e2e.wait_for(lambda: talvo.cells()[0] == (41, 0), 20, "41 lines")
            self.drag(h, talvo, (38, 0), (39, 3))
            self.assertEqual(self.selected(h, talvo, range(36, 42), (41, 0)), {38: 112, 39: 4})
            self.com1.write(b"one more\r")  # the screen scrolls by one row
            e2e.wait_for(lambda: self.selected(h, talvo, range(36, 42), (41, 0)) ==
                         {37: 112, 38: 4}, 20, "the selection to move up a row")
            self.choose(h, talvo, "Copy", at=(10, 40))
            self.assertEqual(extras.wait_clipboard(h, "line 38\u266A\r\nline"),
                             "line 38\u266A\r\nline")
            self.com1.write(b"".join(b"more %d\r" % n for n in range(40)))
            e2e.wait_for(lambda: self.selected(h, talvo, cursor=(41, 0)) == {}, 20,
                         "the selection to be scrolled away")
            items = self.open_menu(h, talvo)
            self.assertEqual([i[1] for i in items][:2], [False, False], "nothing left to copy")
            self.close_menu(h, talvo)

    def start_send(self, h):
        talvo, self.wid = self.start(h, rate=115200)
        self.content = bytes((i * 7 + i // 251) & 0xFF for i in range(SIZE))
        path = os.path.join(h.run_dir, "data.bin")
        with open(path, "wb") as f:
            f.write(self.content)
        self.choose(h, talvo, "Send file...")
        self.confirm_file(h, talvo, "    FILE TO SEND", path, saving=False)
        return talvo

    def test_a_file_to_a_slow_peer_arrives_whole_and_in_order(self):
        with Harness() as h:
            talvo = self.start_send(h)
            titles = set()

            def watch(got):
                if len(got) % 8 == 0:
                    titles.add(talvo.title())
                return False

            got = slow_read(self.com1, SIZE, 512, 0.02, 60, until=watch)
            self.assertEqual(len(got), SIZE)
            if got != self.content:
                self.fail("the file arrived changed (first difference at %d)"
                          % next(i for i in range(SIZE) if got[i] != self.content[i]))
            e2e.wait_for(lambda: talvo.title() == summary(115200), 20, "the summary title back")
            self.assertEqual(self.com1.drain(quiet=1.0), b"", "nothing after the file")
            shown = sorted(p for p in map(progress, titles) if p)
            self.assertTrue(shown, "no progress title was seen: %s" % titles)
            self.assertTrue(all(total == 200 for _, total in shown), shown)
            self.assertTrue(any(0 < sent < 200 for sent, _ in shown), shown)
            self.assertEqual(talvo.cells()[1][0][0][:8], b" " * 8, "a sent file is not echoed")

    def test_stop_sending_mid_file_stops_it_and_the_title_comes_back(self):
        with Harness() as h:
            talvo = self.start_send(h)
            got = slow_read(self.com1, 30 * 1024, 512, 0.05, 60)
            self.assertIsNotNone(progress(talvo.title()), talvo.title())
            items = self.open_menu(h, talvo)
            self.assertEqual(items[5][0], "Stop sending")
            self.close_menu(h, talvo)
            self.choose(h, talvo, "Stop sending")
            e2e.wait_for(lambda: talvo.title() == summary(115200), 20, "the summary title back")
            got += self.com1.drain(quiet=1.5, timeout=30)
            self.assertLess(len(got), SIZE - 64 * 1024, "the send went on after Stop sending")
            self.assertTrue(got == self.content[:len(got)], "what arrived is not the file's start")
            self.assertEqual(self.com1.drain(quiet=1.5), b"")
            self.assertEqual(self.open_menu(h, talvo)[5][0], "Send file...")
            self.close_menu(h, talvo)

    def test_the_session_log_gives_back_both_directions_and_exit_writes_its_open_line(self):
        with Harness() as h:
            # "Q?" is answered "A!\r\n".
            talvo, self.wid = self.start(h, rate=115200,
                                         extra=b"R1 = 513F\r\nA1 = 41210D0A\r\n")
            self.choose(h, talvo, "Log to file...")
            # A name without an extension gets .LOG.
            self.confirm_file(h, talvo, "    LOG TO FILE", os.path.join(h.run_dir, "session"))
            log = os.path.join(h.run_dir, "session.LOG")
            e2e.wait_for(lambda: os.path.exists(log), 10, "the log file")

            data = stream(STREAM_BYTES)
            writer = threading.Thread(target=self.com1.write, args=(data,))
            began = time.monotonic()
            writer.start()
            answers = b""
            while writer.is_alive():
                answers += self.com1.drain(quiet=0.2, timeout=1)
            writer.join()
            answers += self.com1.drain(quiet=2.0, timeout=60)
            spent = time.monotonic() - began
            h.key(self.wid, "x")  # a typed key is logged as sent too
            answers += self.com1.drain(quiet=1.5, timeout=30)
            self.assertGreater(answers.count(b"A!\r\n"), 0)
            self.assertEqual(answers.count(b"x"), 1, answers[-20:])

            self.choose(h, talvo, "Stop log")
            with open(log, "rb") as f:
                lines = parse(f.read())
            got_in = b"".join(d for _, direction, d in lines if direction == b"<")
            got_out = b"".join(d for _, direction, d in lines if direction == b">")
            if got_in != data:
                at = next((i for i in range(min(len(got_in), len(data)))
                           if got_in[i] != data[i]), min(len(got_in), len(data)))
                self.fail("received bytes in the log differ from the wire at %d of %d (log: %d)"
                          % (at, len(data), len(got_in)))
            self.assertEqual(got_out, answers, "sent bytes in the log differ from the wire")
            stamps = [stamp for stamp, _, _ in lines]
            self.assertEqual(stamps, sorted(stamps), "timestamps went back")
            print("MEASURE native session log: %d bytes received, %d answers, %d lines, %.1f s"
                  % (len(data), answers.count(b"A!\r\n"), len(lines), spent))
            sys.stdout.flush()

            # Again into the same file, which grows. A stream without line ends keeps a line
            # open for up to a second; Exit writes it: the last bytes shown are in the log.
            self.choose(h, talvo, "Log to file...")
            self.confirm_file(h, talvo, "    LOG TO FILE", log)
            stop = threading.Event()
            written = []

            def trickle():
                n = 0
                while not stop.is_set():
                    written.append(b"%06d," % n)
                    self.com1.write(written[-1])
                    n += 1
                    time.sleep(0.01)

            writer = threading.Thread(target=trickle)
            writer.start()
            try:
                time.sleep(1.5)
                (row, column), rows = talvo.cells()
                shown = (rows[row - 1][0] if row > 0 else b"") + rows[row][0][:column]
                talvo.probe("post", 273, 40055)
                e2e.wait_for(lambda: not talvo.proc.running(), 20, "the program to end")
            finally:
                stop.set()
                writer.join()
            self.assertEqual(talvo.proc.returncode, 0)
            last = re.findall(rb"\d{6},", shown)[-1]
            with open(log, "rb") as f:
                again = parse(f.read())
            self.assertEqual(again[:len(lines)], lines, "the earlier log kept")
            logged = b"".join(d for _, direction, d in again[len(lines):] if direction == b"<")
            self.assertTrue(b"".join(written).startswith(logged), "the log holds what was sent")
            self.assertIn(last, logged, "the bytes shown before Exit are in the log")

if __name__ == "__main__":
    unittest.main(verbosity=2)
