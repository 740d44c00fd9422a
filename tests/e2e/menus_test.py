"""The settings menus, chosen with real mouse clicks: line settings of the open port, check
marks moving within their group only, the port change, and DTR toggled without reopening."""
import os
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402


def title(com=1, rate=9600, frame="N-8-1", dtr="OFF", rts="OFF"):
    return (e2e.PROGRAM_TITLE + " " * 16 + "COM%d  %d-%s" % (com, rate, frame) + " " * 8 +
            "DTR = %s, RTS = %s" % (dtr, rts))


def set_rate_behind_the_program(device, speed):
    """Changes the rate of the program's end of the pty through a descriptor of our own: a
    reopening of the port by the program sets it back, anything else leaves it."""
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    try:
        attrs = termios.tcgetattr(fd)
        attrs[4] = attrs[5] = speed
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
    finally:
        os.close(fd)


class SettingsMenus(unittest.TestCase):
    def test_line_settings_port_and_modem_lines(self):
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            com2 = h.add_port(2)
            talvo = program.start(h)
            app = talvo.proc
            wid = talvo.window()
            e2e.wait_for(lambda: h.window_name(wid) == title(), 30, "the default title")
            com1.wait_lines(dtr=0, rts=0)

            # Every popup as the program starts without a configuration: its items and
            # separators (open_popup checks them against e2e.POPUPS), the marks of the
            # defaults, and the ports that do not open grayed.
            for position, marks in [(0, "...."), (1, "x." + "-" * 14), (2, ".......x......"),
                                    (3, "x... x.... x."), (4, ".."), (5, "x..."), (9, "..")]:
                self.assertEqual(e2e.menu_marks(h, app, wid, position), marks,
                                 "popup %s" % e2e.MENU_BAR[position])

            # BAUD 19200: the port is reopened at the new rate; one check mark in BAUD.
            e2e.choose(h, app, wid, 2, 9)
            e2e.wait_for(lambda: com1.termios()["rate"] == 19200, 20, "the rate 19200")
            self.assertEqual(h.window_name(wid), title(rate=19200))
            self.assertEqual(e2e.menu_marks(h, app, wid, 2), "........." + "x" + "....")

            # DATA: each group keeps exactly one mark, the others are left alone.
            e2e.choose(h, app, wid, 3, 7)  # EVEN PARITY
            e2e.wait_for(lambda: com1.termios()["parity"] == "EVEN", 20, "even parity")
            self.assertEqual(e2e.menu_marks(h, app, wid, 3), "x... ..x.. x.")
            e2e.choose(h, app, wid, 3, 1)  # 7 DATA BITS
            e2e.choose(h, app, wid, 3, 12)  # 2 STOP BITS
            e2e.wait_for(lambda: com1.termios()["stop_bits"] == 2, 20, "two stop bits")
            settings = com1.termios()
            self.assertEqual((settings["rate"], settings["data_bits"], settings["parity"],
                              settings["stop_bits"]), (19200, 7, "EVEN", 2))
            self.assertEqual(e2e.menu_marks(h, app, wid, 3), ".x.. ..x.. .x")
            self.assertEqual(h.window_name(wid), title(rate=19200, frame="E-7-2"))
            e2e.choose(h, app, wid, 3, 5)  # NO PARITY again
            e2e.wait_for(lambda: com1.termios()["parity"] == "NONE", 20, "no parity")
            self.assertEqual(e2e.menu_marks(h, app, wid, 3), ".x.. x.... .x")

            # DTR twice: the line goes on and off, the title follows, the port stays open as
            # it was (a rate set behind the program's back survives).
            set_rate_behind_the_program(com1.device, termios.B1200)
            self.assertEqual(com1.termios()["rate"], 1200)
            com1.clear_lines_history()
            e2e.choose(h, app, wid, 4, 0)
            com1.wait_lines(dtr=1, rts=0)
            e2e.wait_for(lambda: h.window_name(wid) == title(rate=19200, frame="N-7-2", dtr="ON"),
                         20, "DTR = ON in the title")
            self.assertEqual(e2e.menu_marks(h, app, wid, 4), "x.")
            e2e.choose(h, app, wid, 4, 0)
            com1.wait_lines(dtr=0, rts=0)
            e2e.wait_for(lambda: h.window_name(wid) == title(rate=19200, frame="N-7-2"), 20,
                         "DTR = OFF in the title")
            self.assertEqual(e2e.menu_marks(h, app, wid, 4), "..")
            self.assertEqual([dtr for dtr, _ in com1.lines_history()][0], 1)
            self.assertEqual(com1.termios()["rate"], 1200, "DTR must not reopen the port")
            # Choosing the rate that is already checked does reopen it.
            e2e.choose(h, app, wid, 2, 9)
            e2e.wait_for(lambda: com1.termios()["rate"] == 19200, 20, "the port reopened")
            # (GTK turns a checked item's mark off itself when it is chosen: the mark stays.)
            self.assertEqual(e2e.menu_marks(h, app, wid, 2), "........." + "x" + "....")

            # PORT COM2: COM1 is let go and COM2 opened with the settings in force.
            e2e.choose(h, app, wid, 1, 1)
            e2e.wait_for(lambda: com2.opened_by(app), 20, "COM2 to be opened")
            e2e.wait_for(lambda: not com1.opened_by(app), 20, "COM1 to be closed")
            self.assertEqual(h.window_name(wid), title(com=2, rate=19200, frame="N-7-2"))
            self.assertEqual(com2.termios()["rate"], 19200)
            self.assertEqual(e2e.menu_marks(h, app, wid, 1), ".x" + "-" * 14)


if __name__ == "__main__":
    unittest.main(verbosity=2)
