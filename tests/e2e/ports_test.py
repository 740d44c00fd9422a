"""The choice of the port at start-up: the configured port, the next free one after it, the
wrap-around to the first free one, and no port at all."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402


def summary(com):
    return (e2e.PROGRAM_TITLE + " " * 16 + "COM%d  9600-N-8-1" % com + " " * 8 +
            "DTR = OFF, RTS = OFF")


class PortChoice(unittest.TestCase):
    def test_configured_port_missing_takes_the_next_free_one(self):
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            com5 = h.add_port(5)
            app = h.start(e2e.private_program(h, e2e.configuration(Port="COM3")))
            wid = h.window_id(app, name="T A L V O")
            e2e.wait_for(lambda: h.window_name(wid) == summary(5), 30, "the title with COM5")
            e2e.wait_for(lambda: com5.opened_by(app), 20, "COM5 to be opened")
            self.assertFalse(com1.opened_by(app))
            marks = e2e.menu_marks(h, app, wid, 1)
            self.assertEqual(marks, ".---x" + "-" * 11)
            com5.write(b"Z")  # the reader of COM5 runs: the byte reaches the screen
            cell = e2e.cell_size(h)

            def shown():
                image = e2e.window_image(h, wid, "z.png")
                top = next(y for y in range(image.height)
                           if any(image.at(x, y) == e2e.BACKGROUND for x in range(0, 300, 7)))
                return any(e2e.near(image.at(x, y), e2e.RECEIVED)
                           for y in range(top, top + cell[1])
                           for x in range(24 * cell[0], 26 * cell[0]))
            e2e.wait_for(shown, 20, "the byte from COM5 on the screen")

    def test_no_free_port_after_the_configured_one_wraps_around(self):
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            app = h.start(e2e.private_program(h, e2e.configuration(Port="COM3")))
            wid = h.window_id(app, name="T A L V O")
            e2e.wait_for(lambda: h.window_name(wid) == summary(1), 30, "the title with COM1")
            e2e.wait_for(lambda: com1.opened_by(app), 20, "COM1 to be opened")
            self.assertEqual(e2e.menu_marks(h, app, wid, 1), "x" + "-" * 15)

    def test_no_port_at_all_reports_and_ends(self):
        with e2e.Harness() as h:
            h.absent_port(1)
            app = h.start(e2e.private_program(h), env={"WINEDEBUG": "-all,trace+msgbox"})

            def message_box():
                windows = e2e.visible_windows(h, app)
                boxes = [w for w in windows if h.window_name(w) == e2e.PROGRAM_TITLE]
                # The main window keeps the caption programTitle too; the box is the smaller.
                if len(boxes) < 2:
                    return None
                sizes = {w: e2e.geometry(h, w)[2] * e2e.geometry(h, w)[3] for w in boxes}
                return min(boxes, key=sizes.get)

            box = e2e.wait_for(message_box, 30, "the start-up message box")
            self.assertIn("NO FREE COMM PORT", app.errors())
            h.screenshot(os.path.join(h.run_dir, "no-port.png"))
            self.assertTrue(app.running(), "the program waits for the box to be answered")
            h.xdotool("key", "--window", str(box), "Return")
            self.assertEqual(app.wait(30), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
