"""The STRINGS and RESPONSES editors through the menu and real keys: typing into F1 with the
checksum line read back from the screen (abc gives BIN 26, XOR 60, LRC DA), Backspace, Delete,
Home, End and the arrows as in the editor's examples, checked through what F1 and F2 then send;
bytes received while an editor is shown are neither shown nor answered; a pair edited in the
RESPONSES editor answers once the editor is left with Esc, not when it is left by the DISPLAY
command or Alt+Space; both editors opened again and again
during a 115200 bit/s stream that is being answered, each one drawn exactly as without it."""
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402
import screen_text  # noqa: E402

STRINGS, RESPONSES = 7, 8  # positions on the menu bar
COMMANDS = {STRINGS: 40052, RESPONSES: 40053}  # their WM_COMMAND numbers
DISPLAY_ASCII = 40046
EDITOR = (0x40, 0x00, 0xC0)  # COLORREF 0xC00040: red 40, green 0, blue C0
HEX_DIGITS = "0123456789ABCDEF"


def click_bar(h, wid, position):
    centres = e2e.menu_bar_items(h, wid)
    h.xdotool("mousemove", "--window", str(wid), str(centres[position]), "9", "click", "1")


class Editors(unittest.TestCase):
    def test_strings_and_responses_editors(self):
        # F9 holds the sixteen hexadecimal digits: sent in a display mode its echo shows them
        # in the sent colour, the colour of the checksum values, for reading them back.
        config = e2e.configuration(Port="COM1", Mode="ASCII") + \
            b"F9 = " + HEX_DIGITS.encode().hex().upper().encode() + b"\r\n"
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            talvo = program.start(h, config)
            wid = talvo.window()
            e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30, "the title")
            com1.wait_lines(dtr=0, rts=0)
            reader = screen_text.Reader(h, wid)
            self.h, self.wid, self.reader = h, wid, reader

            h.key(wid, "F9")
            self.assertEqual(com1.read(16), HEX_DIGITS.encode())
            screen = self.wait_screen(lambda s: s.ink(0, 15, e2e.SENT) > 0, "the F9 echo")
            digits = screen.glyphs(0, 0, HEX_DIGITS)

            # STRINGS by the mouse: title, heads, empty F1 with its bracket at column 6, the
            # checksum line at row 21 from column 5, labels received-coloured, values sent.
            click_bar(h, wid, STRINGS)
            screen = self.wait_screen(lambda s: s.ink(21, 5, e2e.RECEIVED) > 0, "the editor")
            self.assertTrue(all(screen.blank(0, c) for c in range(0, 20)), "row 0 is cleared")
            for row in range(3, 20, 2):
                # "F", the digit, "=" and "[", then the bracket (on row 3 under the caret).
                for column in (0, 1, 3, 5):
                    self.assertGreater(screen.ink(row, column, EDITOR), 0,
                                       "row %d, column %d" % (row, column))
                end = 6 + (16 if row == 19 else 0)  # F9 holds the sixteen digits
                if row != 3:
                    self.assertGreater(screen.ink(row, end, EDITOR), 0, "bracket, row %d" % row)
                self.assertTrue(screen.blank(row, end + 1), "row %d ends at its bracket" % row)
            for row in range(4, 21, 2):
                self.assertTrue(screen.blank(row, 0))
            self.assertGreater(screen.ink(1, 12, EDITOR), 0, "the title from column 12")
            self.assertTrue(screen.blank(1, 11))
            self.assertEqual(self.checksums(digits), ("00", "00", "00"))

            h.key(wid, "a", "b", "c")
            e2e.wait_for(lambda: self.checksums(digits) == ("26", "60", "DA"), 20,
                         "BIN 26, XOR 60, LRC DA")
            screen = reader.look()
            for column in (6, 7, 8):  # a, b, c; the bracket at 9 is under the caret
                self.assertGreater(screen.ink(3, column, EDITOR), 0, "abc at %d" % column)

            # Received bytes are dropped: not shown (the screen stays as it is), not answered.
            com1.write(b"received while editing")
            time.sleep(1.5)
            after = reader.look()
            for row in range(0, 24):
                for column in range(0, 40):
                    if (row, column) != (3, 9):  # the caret
                        self.assertEqual(after.pixels(row, column), screen.pixels(row, column),
                                         "row %d, column %d changed" % (row, column))

            # F2: pqr; LEFT twice puts the cursor on q; Delete leaves pr with the cursor on r;
            # End, s: prs; Home, t over p: trs, the cursor on r; Backspace takes t: rs.
            h.key(wid, "Down", "p", "q", "r", "Left", "Left", "Delete")
            e2e.wait_for(lambda: self.checksums(digits)[0] == "%02X" % (ord("p") + ord("r")), 20,
                         "the sum of pr")
            screen = reader.look()
            self.assertTrue(screen.blank(5, 9), "the blank over the old bracket")
            self.assertGreater(screen.ink(5, 8, EDITOR), 0, "the bracket at column 8")
            h.key(wid, "End", "s", "Home", "t", "BackSpace")
            # UP and DOWN again on F1 and F2 show each row's checksum.
            h.key(wid, "Up")
            e2e.wait_for(lambda: self.checksums(digits)[0] == "26", 20, "F1's checksum")
            h.key(wid, "Down")
            e2e.wait_for(lambda: self.checksums(digits)[0] == "%02X" % (ord("r") + ord("s")), 20,
                         "the sum of rs")
            # F-keys send nothing in the editor; Esc leaves it to a blank ASCII screen.
            h.key(wid, "F1")
            self.assertEqual(com1.drain(quiet=1), b"", "nothing is sent from the editor")
            h.key(wid, "Escape")
            self.wait_screen(lambda s: s.blank(21, 5) and s.blank(3, 0), "the editor left")
            self.assertEqual(h.window_name(wid), e2e.DEFAULT_TITLE, "Esc does not freeze here")
            h.key(wid, "F1")
            self.assertEqual(com1.read(3), b"abc")
            h.key(wid, "F2")
            self.assertEqual(com1.read(2), b"rs")

            # RESPONSES: R1 = z, DOWN to A1 = ok; nothing answers while the editor is shown;
            # after Esc a received z is answered with ok.
            click_bar(h, wid, RESPONSES)
            self.wait_screen(lambda s: s.ink(22, 5, e2e.RECEIVED) > 0 and
                             s.ink(4, 0, EDITOR) > 0, "the RESPONSES editor")
            h.key(wid, "z", "Down", "o", "k")
            e2e.wait_for(lambda: self.checksums(digits, row=22)[0] ==
                         "%02X" % (ord("o") + ord("k")), 20, "A1's checksum")
            com1.write(b"z")
            self.assertEqual(com1.drain(quiet=1), b"", "no answer while editing")
            # The pair was disabled at the last rebuild (the start-up load): left by the
            # DISPLAY command or by Alt+Space, the editor arms nothing; only Esc does.
            for leave in ("DISPLAY", "Alt+Space"):
                if leave == "DISPLAY":
                    code, out = e2e.probe(h, "command", DISPLAY_ASCII)
                    self.assertEqual(code, 0, out)
                else:
                    h.xdotool("keydown", "--window", str(wid), "Alt_L")
                    h.key(wid, "space")
                    h.xdotool("keyup", "--window", str(wid), "Alt_L")
                self.wait_screen(lambda s: s.blank(22, 5), "the editor left by " + leave)
                com1.write(b"z")
                self.assertEqual(com1.drain(quiet=1), b"", "an answer after " + leave)
                click_bar(h, wid, RESPONSES)
                self.wait_screen(lambda s: s.ink(22, 5, e2e.RECEIVED) > 0 and
                                 s.ink(4, 0, EDITOR) > 0, "the RESPONSES editor again")
            h.key(wid, "Escape")
            self.wait_screen(lambda s: s.blank(22, 5), "the editor left")
            com1.write(b"z")
            self.assertEqual(com1.read(2), b"ok")

    def test_editors_open_whole_during_a_stream(self):
        # The stream is answered too (R1 = "5", A1 = "ok"): neither a received byte nor an
        # answer may land on an editor that is opening, nor move its cursor off F1 or R1.
        config = e2e.configuration(Port="COM1", Baud="115200", Mode="ASCII", CR_LF="Execute") + \
            b"F1 = 414243\r\nR1 = 35\r\nA1 = 6F6B\r\n"
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            talvo = program.start(h, config)
            app = talvo.proc
            wid = talvo.window()
            e2e.wait_for(lambda: com1.opened_by(app), 30, "COM1 to be opened")
            reader = screen_text.Reader(h, wid)

            def open_editor(position):
                # The menu command as the menu sends it (a click takes the same road).
                code, out = e2e.probe(h, "command", COMMANDS[position])
                self.assertEqual(code, 0, out)

            # The two pictures to expect, drawn while nothing is received. The caret's cell
            # (row 3, column 6 in both) is left out: the caret blinks.
            expected = {}
            for position, checksum_row in ((STRINGS, 21), (RESPONSES, 22)):
                open_editor(position)
                e2e.wait_for(lambda: reader.look().ink(checksum_row, 46, e2e.SENT) > 0, 20,
                             "the checksum line of editor %d" % position)
                # The picture once two looks in a row agree: the whole editor is painted.
                previous = [reader.look()]

                def painted():
                    look = reader.look()
                    same = first_difference(look, previous[0]) is None
                    previous[0] = look
                    return look if same else None
                expected[position] = e2e.wait_for(painted, 20, "editor %d to be painted"
                                                  % position, interval=0.3)
                h.key(wid, "Escape")
                e2e.wait_for(lambda: reader.look().blank(checksum_row, 5), 20, "the editor left")

            stream = AnsweredStream(com1)
            try:
                broken = []
                for round in range(50):
                    for position in (STRINGS, RESPONSES):
                        # At once after the last Esc: the stream is filling the cleared screen,
                        # each finished row painted before the next is written, so the reader
                        # is often in the middle of a run, waiting for the paint, as it opens.
                        open_editor(position)
                        seen = self.settled(reader, expected[position])
                        if seen is not None:
                            broken.append("round %d, %s: %s" % (round, e2e.MENU_BAR[position],
                                                                seen))
                        h.key(wid, "Escape")
                    self.assertTrue(app.running(), "the program ended")
            finally:
                stream.stop()
            self.assertGreater(stream.sent, 100000, "the stream ran")
            self.assertGreater(stream.answers, 0, "the stream was answered")
            self.assertEqual(broken, [], "%d of 100 editors were drawn over" % len(broken))

    @staticmethod
    def settled(reader, expected, timeout=15):
        """None once the screen shows `expected` (the caret's cell aside); else where the last
        look differed from it when `timeout` ran out. (A byte drawn over the editor stays until
        it is left, so the bound only needs to outlast a slow paint on a loaded machine.)"""
        end = time.monotonic() + timeout
        while True:
            screen = reader.look()
            difference = first_difference(screen, expected)
            if difference is None:
                return None
            if time.monotonic() > end:
                return difference
            time.sleep(0.1)

    def wait_screen(self, predicate, what):
        return e2e.wait_for(lambda: (lambda s: s if predicate(s) else None)(self.reader.look()),
                            20, what)

    def checksums(self, digits, row=21):
        screen = self.reader.look()
        return tuple(screen.text(row, column, 2, digits) for column in (23, 34, 45))


def first_difference(screen, expected, caret=(3, 6)):
    """None when the client areas agree outside the caret's cell; else the first cell that
    differs, as "row R, column C"."""
    a, b = screen.image, expected.image
    if (a.width, a.height, screen.top) != (b.width, b.height, expected.top):
        return "the window's size changed"
    row_bytes = a.width * 3
    for y in range(screen.top, a.height):
        start = y * row_bytes
        if a.pixels[start:start + row_bytes] == b.pixels[start:start + row_bytes]:
            continue
        row = (y - screen.top) // screen.lh
        for x in range(a.width):
            column = x // screen.cw
            if (row, column) != caret and a.at(x, y) != b.at(x, y):
                return "row %d, column %d" % (row, column)
    return None


class AnsweredStream:
    """The device's side: lines of 100 digits at 115200 bit/s (11520 bytes a second) from a
    thread, reading (and counting) the program's answers as they come so that its writes never
    back up."""

    def __init__(self, peer):
        self.peer = peer
        self.sent = 0
        self.answers = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        line = b"0123456789" * 10 + b"\r\n"
        began = time.monotonic()
        while not self._stop.is_set():
            # What is due by now, whatever the loop's own delays were.
            due = int((time.monotonic() - began) * 11520) - self.sent
            if due > 0:
                at = self.sent % len(line)
                data = (line * (due // len(line) + 2))[at:at + due]
                self.peer.write(data)
                self.sent += len(data)
            self.answers += self.peer.drain(quiet=0, timeout=0.001).count(b"ok")
            time.sleep(0.002)

    def stop(self):
        self._stop.set()
        self._thread.join(30)


if __name__ == "__main__":
    unittest.main(verbosity=2)
