"""The choice of the port at start-up: the configured port, the next free one after it, the
wrap-around to the first free one, and no port at all. A port another program holds counts as
busy: the second program's PORT item is grayed and it takes the next free port, or, with no
other, reports that none is free. The native program shows each port's device beside its name
and grays the ports that cannot be opened."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402
from talvo_harness import MISSING_DEVICE  # noqa: E402


def summary(com):
    return (e2e.PROGRAM_TITLE + " " * 16 + "COM%d  9600-N-8-1" % com + " " * 8 +
            "DTR = OFF, RTS = OFF")


def start(h, config=None, com=1):
    talvo = program.start(h, config)
    wid = own_window(h, talvo)
    e2e.wait_for(lambda: h.window_name(wid) == summary(com), 30, "the title with COM%d" % com)
    return talvo, wid


def own_window(h, talvo):
    """The program's main window, looked for among its own windows (with two programs on the
    display, a search by the process or the name alone may find the other one's)."""
    def find():
        ids = h.xdotool("search", "--all", "--onlyvisible", "--pid", talvo.proc.pid, "--name",
                        "T A L V O", check=False).split()
        return int(ids[0]) if ids else None
    talvo.wid = e2e.wait_for(find, 30, "the window of pid %d" % talvo.proc.pid)
    talvo.focus()
    return talvo.wid


def startup_box(h, app):
    """The message box start-up shows: the main window keeps the caption programTitle too;
    the box is the smaller of the two. None while it is not shown."""
    windows = e2e.visible_windows(h, app)
    boxes = [w for w in windows if h.window_name(w) == e2e.PROGRAM_TITLE]
    if len(boxes) < 2:
        return None
    sizes = {w: e2e.geometry(h, w)[2] * e2e.geometry(h, w)[3] for w in boxes}
    return min(boxes, key=sizes.get)


class PortChoice(unittest.TestCase):
    def test_configured_port_missing_takes_the_next_free_one(self):
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            com5 = h.add_port(5)
            talvo, wid = start(h, e2e.configuration(Port="COM3"), com=5)
            app = talvo.proc
            e2e.wait_for(lambda: com5.opened_by(app), 20, "COM5 to be opened")
            self.assertFalse(com1.opened_by(app))
            marks = program.menu_marks(h, talvo, wid, 1)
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
            talvo, wid = start(h, e2e.configuration(Port="COM3"), com=1)
            e2e.wait_for(lambda: com1.opened_by(talvo.proc), 20, "COM1 to be opened")
            self.assertEqual(program.menu_marks(h, talvo, wid, 1), "x" + "-" * 15)

    def test_no_port_at_all_reports_and_ends(self):
        with e2e.Harness() as h:
            h.absent_port(1)
            talvo = program.start(h, env={"WINEDEBUG": "-all,trace+msgbox"})
            app = talvo.proc
            box = e2e.wait_for(lambda: startup_box(h, app), 30, "the start-up message box")
            if program.native():
                self.assertEqual(talvo.probe("boxes"),
                                 (0, e2e.PROGRAM_TITLE + "|NO FREE COMM PORT\n"))
                # Every PORT item was grayed first, none checked.
                self.assertEqual(program.channel_menu_marks(talvo, 1), "-" * 16)
            else:
                self.assertIn("NO FREE COMM PORT", app.errors())
            h.screenshot(os.path.join(h.run_dir, "no-port.png"))
            self.assertTrue(app.running(), "the program waits for the box to be answered")
            talvo.focus(box)
            h.xdotool("key", "--window", str(box), "Return")
            self.assertEqual(app.wait(30), 0)

    @program.native_only("Wine gives a second program the COM port another one holds (measured:"
                         " both open COM1), where Windows refuses it")
    def test_a_port_another_program_holds_is_busy(self):
        # The first program holds COM1; a second one, with the same ports, finds COM1 busy
        # (grayed, as a port that does not open) and takes COM2. With COM2 gone too, a third
        # finds no free port. The first keeps its port throughout.
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            com2 = h.add_port(2)
            first, first_wid = start(h, com=1)
            e2e.wait_for(lambda: com1.opened_by(first.proc), 20, "COM1 to be opened")
            second, second_wid = start(h, com=2)
            e2e.wait_for(lambda: com2.opened_by(second.proc), 20, "COM2 to be opened")
            self.assertFalse(com1.opened_by(second.proc), "the second program opened COM1")
            self.assertEqual(program.menu_marks(h, second, second_wid, 1), "-x" + "-" * 14)
            program.alt_f4(h, second_wid)
            self.assertEqual(second.proc.wait(30), 0)

            h.absent_port(2)
            third = program.start(h)
            box = e2e.wait_for(lambda: startup_box(h, third.proc), 30, "the start-up message box")
            if program.native():
                self.assertEqual(third.probe("box")[1], "NO FREE COMM PORT\n")
            third.focus(box)
            h.xdotool("key", "--window", str(box), "Return")
            self.assertEqual(third.proc.wait(30), 0)

            # The first program's port still works both ways.
            self.assertTrue(com1.opened_by(first.proc))
            first.focus()
            h.key(first_wid, "k")
            self.assertEqual(com1.read(1), b"k")
            program.alt_f4(h, first_wid)
            self.assertEqual(first.proc.wait(30), 0)


class NativePortMenu(unittest.TestCase):
    @program.native_only("the exe's PORT items hold the names alone")
    def test_port_items_show_their_devices_and_gray_those_that_do_not_open(self):
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            com3 = h.add_port(3)
            h.map_port(2, "/dev/null")  # a device, but no terminal
            talvo, wid = start(h, com=1)
            items = program.menu_items(talvo)
            labels = {q: items[(1, q)][2] for q in range(16)}
            states = {q: items[(1, q)][1] for q in range(16)}
            self.assertEqual(labels[0], "COM1  " + com1.device)
            self.assertEqual(labels[1], "COM2  null", "a path in /dev shows the device's name")
            self.assertEqual(labels[2], "COM3  " + com3.device)
            self.assertEqual(labels[3], "COM4  " + MISSING_DEVICE)
            self.assertEqual([states[q] for q in range(4)], [8, 3, 0, 3])
            self.assertEqual(program.menu_marks(h, talvo, wid, 1), "x-.-" + "-" * 12)


if __name__ == "__main__":
    unittest.main(verbosity=2)
