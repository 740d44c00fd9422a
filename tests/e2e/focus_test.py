"""Release when minimized: with the option on the port is let go while the window lacks the
keyboard focus and taken back when the focus returns; with it off the port stays open."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dialog_support as d  # noqa: E402
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402


CARET = (0xFF, 0x4F, 0x0F)  # the background inverted


class ReleaseWhenMinimized(unittest.TestCase):
    def start(self, h, minimized):
        com1 = h.add_port(1)
        self.talvo = program.start(h, e2e.configuration(Port="COM1", Minimized=minimized))
        app = self.talvo.proc
        wid = self.talvo.window()
        e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30, "the title")
        e2e.wait_for(lambda: com1.opened_by(app), 20, "COM1 to be opened")
        return com1, app, wid

    def test_focus_away_closes_and_focus_back_reopens(self):
        with e2e.Harness() as h:
            com1, app, wid = self.start(h, "Release")
            other = program.focus_elsewhere(h, 6)
            e2e.wait_for(lambda: not com1.opened_by(app), 20, "the port to be released")
            self.assertEqual(other.wait(30), 0)
            h.xdotool("windowfocus", str(wid))
            e2e.wait_for(lambda: com1.opened_by(app), 20, "the port to be taken back")
            self.assertEqual(h.window_name(wid), e2e.DEFAULT_TITLE)
            com1.write(b"A")  # and the new reader receives
            e2e.wait_for(lambda: any(e2e.near(c, e2e.RECEIVED) for c in
                                     e2e.window_image(h, wid, "a.png").colours(
                                         0, 20, 300, 60)), 20, "the byte on the screen")

    def test_own_dialog_takes_the_port_with_the_focus_and_a_menu_does_not(self):
        with e2e.Harness() as h:
            com1, app, wid = self.start(h, "Release")
            # An open menu leaves the focus where it is: the port stays open.
            popup = e2e.open_popup(h, app, wid, 2)
            time.sleep(1)
            self.assertTrue(com1.opened_by(app), "an open menu released the port")
            e2e.close_popup(h, app, wid, popup)
            # The About dialog takes the focus (here the test gives it, as a desktop does to a
            # new window): the port is let go while it is open, and taken back once the main
            # window has the focus again.
            e2e.choose(h, app, wid, 9, 1)
            d.wait_shown(h, d.ABOUT)
            self.talvo.focus_dialog(d.ABOUT)
            e2e.wait_for(lambda: not com1.opened_by(app), 20, "the port to be released")
            d.click_button(h, d.ABOUT, 1)
            d.wait_gone(h, d.ABOUT)
            self.talvo.focus()
            e2e.wait_for(lambda: com1.opened_by(app), 20, "the port to be taken back")
            self.assertEqual(h.window_name(wid), e2e.DEFAULT_TITLE)
            com1.drain()
            h.key(wid, "z")
            self.assertEqual(com1.read(1, timeout=15), b"z")

    def test_option_off_keeps_the_port_open_and_the_caret_follows_the_focus(self):
        with e2e.Harness() as h:
            com1, app, wid = self.start(h, "Active")
            cell = e2e.cell_size(h)

            def caret_shown():
                # The caret inverts the cursor cell (row 0, column 0): sky blue turns orange.
                image = e2e.window_image(h, wid, "caret.png")
                top = next(y for y in range(image.height)
                           if any(image.at(x, y) == e2e.BACKGROUND for x in range(0, 300, 7)))
                return any(e2e.near(c, CARET) for c in
                           image.colours(0, top, cell[0], top + cell[1]))

            e2e.wait_for(caret_shown, 20, "the caret (it blinks)")
            other = program.focus_elsewhere(h, 5)
            other.wait_output("focused", 30)
            time.sleep(0.5)
            end = time.monotonic() + 3
            while time.monotonic() < end:
                self.assertTrue(com1.opened_by(app), "the port stays open without the focus")
                self.assertFalse(caret_shown(), "no caret without the focus")
                time.sleep(0.2)
            self.assertEqual(other.wait(30), 0)
            h.xdotool("windowfocus", str(wid))
            e2e.wait_for(caret_shown, 20, "the caret back with the focus")


if __name__ == "__main__":
    unittest.main(verbosity=2)
