"""The About dialog and help from menu HELP, Exit chosen twice, and the first window showing
the whole grid."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dialog_support as d  # noqa: E402
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402

WM_COMMAND = 273
CMD_EXIT = 40055


class ShellCommands(unittest.TestCase):
    def start(self, h, config=None):
        self.com1 = h.add_port(1)
        self.talvo = program.start(h, config)
        self.app = self.talvo.proc
        self.wid = self.talvo.window()
        e2e.wait_for(lambda: h.window_name(self.wid) == e2e.DEFAULT_TITLE, 30, "the title")
        self.com1.wait_lines()

    def answers(self):
        self.com1.write(b"A")
        self.assertEqual(self.com1.read(2, timeout=15), b"OK")

    def test_first_window_shows_the_whole_grid(self):
        with e2e.Harness() as h:
            self.start(h)
            width, height = e2e.cell_size(h)
            code, out = e2e.probe(h, "client")
            self.assertEqual(code, 0, out)
            left, top, right, bottom = (int(v) for v in out.split())
            # The cell of row 41, column 111 (scrolled to the top left at start) lies inside
            # the client area, and the client area on the 1280 x 1024 screen.
            cell_right, cell_bottom = left + 112 * width, top + 42 * height
            self.assertLessEqual(cell_right, right, "column 111 cut off: %s" % out)
            self.assertLessEqual(cell_bottom, bottom, "row 41 cut off: %s" % out)
            self.assertLessEqual(right, 1280)
            self.assertLessEqual(bottom, 1024)
            self.assertGreaterEqual(left, 0)
            # And it is painted there: the background colour fills that cell.
            image = e2e.Image(h.screenshot(os.path.join(h.run_dir, "screen.png")))
            self.assertTrue(e2e.near(image.at(cell_right - width // 2, cell_bottom - height // 2),
                                     e2e.BACKGROUND, 30))

    def test_about_and_help(self):
        with e2e.Harness() as h:
            self.start(h, e2e.configuration() + b"R1 = 41\r\nA1 = 4F4B\r\n")
            e2e.choose(h, self.app, self.wid, 9, 1)  # HELP, About
            d.wait_shown(h, d.ABOUT)
            if program.native():
                # The channel lists the dialog's labels as they are.
                code, out = e2e.probe(h, "controls", d.ABOUT)
                texts = [d.ABOUT] + [line.split(" ", 7)[7] for line in out.splitlines()]
            else:
                texts = [c.text for c in d.controls(h, d.ABOUT)]
            self.assertEqual(texts[0], "About TALVO")
            self.assertIn("TALVO Version 2.11", texts)
            if program.native():
                # Esc to the dialog that has the focus leaves it open; the close box (the
                # desktop's WM_DELETE_WINDOW, with no window manager here) ends it.
                self.talvo.focus_dialog(d.ABOUT)
                d.real_keys(h, "Escape")
                time.sleep(0.5)
                self.assertTrue(d.shown(h, d.ABOUT), "Esc closed the About dialog")
                about = h.xdotool("search", "--all", "--onlyvisible", "--pid", self.app.pid,
                                  "--name", "^%s$" % d.ABOUT).split()[0]
                program.close_window(h, about)
            else:
                # Esc leaves it open: a click into it, then Esc, in two rounds (the second is
                # the one Wine reliably delivers without a window manager).
                for _ in range(2):
                    d.click(h, d.control(h, d.ABOUT, "Static"))
                    d.real_keys(h, "Escape")
                    time.sleep(0.5)
                self.assertTrue(d.shown(h, d.ABOUT), "Esc closed the About dialog")
                # The close box (here, with no window manager to draw the frame, the system
                # close it stands for, Alt+F4): WM_CLOSE ends the dialog.
                for _ in range(3):
                    d.click(h, d.control(h, d.ABOUT, "Static"))
                    d.real_keys(h, "alt+F4")
                    time.sleep(0.5)
                    if not d.shown(h, d.ABOUT):
                        break
            d.wait_gone(h, d.ABOUT)
            self.talvo.focus()
            self.assertTrue(self.app.running())
            # The Alt release that may reach the main window once the dialog has gone is an
            # Alt code without digits, which sends a NUL byte: let it go by.
            time.sleep(1)
            self.com1.drain()
            self.answers()

            # Help with no help file: the program's own help window (help_test.py); its OK
            # button ends it and the program goes on.
            e2e.choose(h, self.app, self.wid, 9, 0)  # HELP, TALVO help
            d.wait_shown(h, "TALVO help", timeout=30)
            d.click_button(h, "TALVO help", 1)
            d.wait_gone(h, "TALVO help")
            self.talvo.focus()
            self.assertTrue(self.app.running())
            self.assertEqual(h.window_name(self.wid), e2e.DEFAULT_TITLE)
            self.answers()

    def test_exit_chosen_twice_ends_once(self):
        with e2e.Harness() as h:
            self.start(h)
            code, out = e2e.probe(h, "posts", "%d:%d:0" % (WM_COMMAND, CMD_EXIT),
                                  "%d:%d:0" % (WM_COMMAND, CMD_EXIT))
            self.assertEqual(code, 0, out)
            self.assertEqual(self.app.wait(30), 0, self.app.errors())
            self.assertNotIn("Unhandled", self.app.errors())
            self.assertFalse(self.com1.opened_by(self.app))


if __name__ == "__main__":
    unittest.main(verbosity=2)
