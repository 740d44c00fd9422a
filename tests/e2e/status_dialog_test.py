"""The STATUS dialog, opened from the menu bar and driven with real clicks and keys: the three
counters as received, transmitted and errors, Esc leaving it open, CLEAR blanking the screen
and the counters, the CR/LF option changing what a received CR does, and OK opening a port
that is closed."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dialog_support as d  # noqa: E402
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402

STATUS_POSITION = 6
RECEIVED_BOX, TRANSMITTED_BOX, ERRORS_BOX = 1000, 1001, 1002
STOP_ON_ERROR, RELEASE, CLEAR, CRLF = 1003, 1004, 1005, 1006


class StatusDialog(unittest.TestCase):
    def start(self, h, config):
        self.com1 = h.add_port(1)
        self.talvo = program.start(h, config)
        self.app = self.talvo.proc
        self.wid = self.talvo.window()
        e2e.wait_for(lambda: self.com1.opened_by(self.app), 30, "COM1 to be opened")
        self.com1.wait_lines()
        self.cell = e2e.cell_size(h)
        _, client = e2e.probe(h, "client")
        _, window_top, _, _ = e2e.geometry(h, self.wid)
        self.client_top = int(client.split()[1]) - window_top

    def open_status(self, h):
        d.click_menu_bar(h, self.wid, STATUS_POSITION)
        d.wait_shown(h, d.STATUS)
        self.talvo.focus_dialog(d.STATUS)

    def counters(self, h):
        return [d.item(h, d.STATUS, box)["item0"]
                for box in (RECEIVED_BOX, TRANSMITTED_BOX, ERRORS_BOX)]

    def checked(self, h, box):
        return d.item(h, d.STATUS, box)["check"]

    def text_pixels(self, h, row):
        """Pixels of received-text colour in grid row `row` of the main window."""
        image = e2e.window_image(h, self.wid, "screen.png")
        width, height = self.cell
        top = self.client_top + row * height
        counts = image.colours(0, top, 112 * width, top + height)
        return sum(n for colour, n in counts.items() if e2e.near(colour, e2e.RECEIVED, 40))

    def test_counters_escape_clear_and_crlf(self):
        with e2e.Harness() as h:
            self.start(h, e2e.configuration(Mode="ASCII") + b"R1 = 41\r\nA1 = 4F4B\r\n")
            # Counts of several digits, so that a number read or shown in part shows: 6 "A"s,
            # each answered with "OK", then 307 bytes more.
            for _ in range(6):
                self.com1.write(b"A")
                self.assertEqual(self.com1.read(2, timeout=15), b"OK")
            self.com1.write(b"x" * 300 + b"hello\r\n")
            # Wine compares the error counters with those at the start of a wait: inject once
            # the reader waits again.
            time.sleep(1)
            self.com1.inject_line_error("frame")
            time.sleep(2)

            self.open_status(h)
            self.assertEqual(self.counters(h), ["313", "12", "1"])
            self.assertEqual([self.checked(h, box) for box in (CRLF, STOP_ON_ERROR, RELEASE)],
                             [1, 0, 0])
            # The numbers are on the screen too: dark text inside each list box.
            shot = os.path.join(h.run_dir, "status.png")
            h.screenshot(shot)
            image = e2e.Image(shot)
            for box in (RECEIVED_BOX, TRANSMITTED_BOX, ERRORS_BOX):
                left, top, right, bottom = d.control(h, d.STATUS, "ListBox", box).rect
                dark = sum(n for colour, n in image.colours(left + 2, top + 2, right - 2,
                                                            bottom - 2).items()
                           if max(colour) < 90)
                self.assertGreater(dark, 5, "no number drawn in list box %d" % box)

            # Esc does not close it. A click on "Stop on error" ticks it and gives it the
            # focus; Esc, then Space, which unticks it again once the keys reach the dialog.
            d.click(h, d.control(h, d.STATUS, "Button", STOP_ON_ERROR))
            self.assertEqual(self.checked(h, STOP_ON_ERROR), 1)
            for _ in range(4):
                d.real_keys(h, "Escape", "space")
                time.sleep(0.5)
                if self.checked(h, STOP_ON_ERROR) == 0:
                    break
            self.assertEqual(self.checked(h, STOP_ON_ERROR), 0, "the keys never arrived")
            self.assertTrue(d.shown(h, d.STATUS), "Esc closed the STATUS dialog")

            # CLEAR: screen blank, counters 0, dialog closed.
            self.assertGreater(self.text_pixels(h, 0), 0)
            d.click_button(h, d.STATUS, CLEAR)
            d.wait_gone(h, d.STATUS)
            e2e.wait_for(lambda: self.text_pixels(h, 0) == 0, 10, "a blank screen")
            self.open_status(h)
            self.assertEqual(self.counters(h), ["0", "0", "0"])

            # CR/LF execute off: a received CR LF no longer starts a new line.
            d.click(h, d.control(h, d.STATUS, "Button", CRLF))
            self.assertEqual(self.checked(h, CRLF), 0)
            d.click_button(h, d.STATUS, 1)
            d.wait_gone(h, d.STATUS)
            self.com1.write(b"XY\r\nZW\r\n")
            e2e.wait_for(lambda: self.text_pixels(h, 0) > 0, 10, "the text on row 0")
            time.sleep(1)
            self.assertEqual(self.text_pixels(h, 1), 0, "CR LF moved to the next row")
            # And on again: the next CR does.
            self.open_status(h)
            d.click(h, d.control(h, d.STATUS, "Button", CRLF))
            self.assertEqual(self.checked(h, CRLF), 1)
            d.click_button(h, d.STATUS, 1)
            d.wait_gone(h, d.STATUS)
            self.com1.write(b"\rQQ")
            e2e.wait_for(lambda: self.text_pixels(h, 1) > 0, 10, "QQ on row 1")
            self.assertTrue(self.app.running())

    def test_options_as_ticked_with_ok_and_with_clear(self):
        # Each round ticks the boxes to a pattern, presses OK or CLEAR and opens the dialog
        # again: all three boxes must show the pattern. Every round turns every box over, and
        # Stop on error never matches Release when minimized, so boxes read into each other's
        # options or a button that leaves an option as it was cannot pass.
        boxes = (CRLF, STOP_ON_ERROR, RELEASE)
        first, second = (0, 1, 0), (1, 0, 1)
        rounds = [(first, 1), (second, CLEAR), (first, CLEAR), (second, 1)]
        with e2e.Harness() as h:
            self.start(h, e2e.configuration())
            self.open_status(h)
            self.assertEqual([self.checked(h, box) for box in boxes], [1, 0, 0])
            for pattern, button in rounds:
                with self.subTest(pattern=pattern, button="OK" if button == 1 else "CLEAR"):
                    for box, wanted in zip(boxes, pattern):
                        if self.checked(h, box) != wanted:
                            d.click(h, d.control(h, d.STATUS, "Button", box))
                        self.assertEqual(self.checked(h, box), wanted, "box %d" % box)
                    d.click_button(h, d.STATUS, button)
                    d.wait_gone(h, d.STATUS)
                    self.open_status(h)
                    self.assertEqual(tuple(self.checked(h, box) for box in boxes), pattern)
            d.click_button(h, d.STATUS, 1)
            d.wait_gone(h, d.STATUS)
            self.assertTrue(self.app.running())

    def test_ok_opens_a_closed_port(self):
        with e2e.Harness() as h:
            self.start(h, e2e.configuration(Minimized="Release"))
            # The dialog takes the focus, and with Release when minimized the port goes.
            self.open_status(h)
            e2e.wait_for(lambda: not self.com1.opened_by(self.app), 20, "COM1 to be released")
            self.assertEqual(self.checked(h, RELEASE), 1)
            # Unticked and OK: the dialog itself opens the port (the focus coming back no
            # longer would).
            d.click(h, d.control(h, d.STATUS, "Button", RELEASE))
            self.assertEqual(self.checked(h, RELEASE), 0)
            d.click_button(h, d.STATUS, 1)
            d.wait_gone(h, d.STATUS)
            e2e.wait_for(lambda: self.com1.opened_by(self.app), 20, "COM1 to be opened again")
            self.com1.write(b"A")
            time.sleep(2)
            self.assertTrue(self.com1.opened_by(self.app))
            self.open_status(h)
            self.assertEqual(self.counters(h)[0], "1")
            d.click_button(h, d.STATUS, 1)
            d.wait_gone(h, d.STATUS)


if __name__ == "__main__":
    unittest.main(verbosity=2)
