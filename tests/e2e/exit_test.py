"""Ending the program: the system closing the window (Alt+F4, WM_CLOSE) and WM_DESTROY posted
twice in a row; each ends the process with exit code 0, the port closed first. Also each way
of ending while the reader shows its "Communication ERROR!!!" box: the box goes with the
program."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

WM_DESTROY = 2
WM_CLOSE = 16
WM_PAINT = 15
WM_COMMAND = 273
WM_SYSKEYUP = 261


class Exit(unittest.TestCase):
    def start(self, h):
        com1 = h.add_port(1)
        app = h.start(e2e.private_program(h))
        wid = h.window_id(app, name="T A L V O")
        e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30, "the title")
        e2e.wait_for(lambda: com1.opened_by(app), 20, "COM1 to be opened")
        return com1, app, wid

    def assert_clean_end(self, app):
        self.assertEqual(app.wait(30), 0, "exit code; stderr:\n" + app.errors())
        self.assertNotIn("Unhandled", app.errors())

    def test_alt_f4_closes_the_window_and_ends(self):
        with e2e.Harness() as h:
            com1, app, wid = self.start(h)
            com1.write(b"some traffic while closing\r\n" * 4)
            h.key(wid, "alt+F4")
            self.assert_clean_end(app)
            self.assertFalse(com1.opened_by(app))

    def test_close_message_ends(self):
        with e2e.Harness() as h:
            com1, app, wid = self.start(h)
            code, out = e2e.probe(h, "post", WM_CLOSE)
            self.assertEqual(code, 0, out)
            self.assert_clean_end(app)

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
            self.assert_clean_end(app)


class ExitWithErrorBox(unittest.TestCase):
    """Error = STOP and one injected frame error: the reader waits in its modal box. Each way of
    ending the program must still end it, within the bound of any exit."""

    def end_with_box_up(self, end):
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            app = h.start(e2e.private_program(h, e2e.configuration(Error="STOP")))
            wid = h.window_id(app, name="T A L V O")
            e2e.wait_for(lambda: com1.opened_by(app), 20, "COM1 to be opened")
            box = e2e.PROGRAM_TITLE + "|Communication ERROR!!!"

            def box_shown():
                code, out = e2e.probe(h, "boxes")
                return code == 0 and box in out.splitlines()
            time.sleep(0.3)
            com1.inject_line_error("frame")
            e2e.wait_for(box_shown, 20, "the error box")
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

    def test_alt_x(self):
        # While the modal box is up the real key reaches the box, which has the focus (its
        # owner is disabled), and does nothing there; the window thread is free meanwhile, so
        # the program's Alt+X is delivered to the main window as the keyboard gives it.
        self.end_with_box_up(lambda h, wid: self.assertEqual(
            e2e.probe(h, "post", WM_SYSKEYUP, ord("X"), 0xE0000001)[0], 0))


if __name__ == "__main__":
    unittest.main(verbosity=2)
