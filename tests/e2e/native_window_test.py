"""The native program's window on a pty given by --port: the title line, received bytes in the
cells and on the screen (colours, box-drawing lines that join), typed keys and Alt codes on the
peer, held keys sent once, the menu's marks following a command, a message box, descriptors and
threads flat over reopenings, and Alt+X ending the program."""
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
from e2e_support import Harness  # noqa: E402
import native_support  # noqa: E402
import screen_text  # noqa: E402

ASCII_CONFIG = e2e.configuration(Mode="ASCII")


def title(rate=9600):
    return e2e.PROGRAM_TITLE + " " * 16 + "COM1  %d-N-8-1" % rate + " " * 8 + \
        "DTR = OFF, RTS = OFF"


def cpu_ticks(pid):
    """User and system time of a process, in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def alt(h, wid, *keys):
    h.xdotool("keydown", "--window", str(wid), "Alt_L")
    for key in keys:
        h.xdotool("key", "--window", str(wid), key)
    h.xdotool("keyup", "--window", str(wid), "Alt_L")


class NativeWindowTest(unittest.TestCase):
    def start(self, h, config=None):
        com1 = h.add_port(1)
        talvo = native_support.NativeProgram(h, ports={1: com1.device}, config=config)
        wid = talvo.window()
        e2e.wait_for(lambda: talvo.title() == title(), 30, "the summary title")
        return com1, talvo, wid

    def wait_cells(self, talvo, row, text):
        def shown():
            return talvo.cells()[1][row][0].startswith(text)
        e2e.wait_for(shown, 20, "row %d to show %r" % (row, text))

    def test_received_bytes_are_drawn_and_keys_reach_the_peer(self):
        with Harness() as h:
            com1, talvo, wid = self.start(h, ASCII_CONFIG)
            self.assertEqual(h.window_name(wid), title(), "the X window's own title")

            # Received bytes: the cells, and the picture (black ink, the background between).
            com1.write(b"HELLO\r\n\xc4\xc4\xc4\r\n")
            self.wait_cells(talvo, 0, b"HELLO\r")
            # CR and LF each start a line (CR/LF execute).
            self.wait_cells(talvo, 2, b"\xc4\xc4\xc4\r")
            cursor, rows = talvo.cells()
            self.assertEqual(rows[0][1][:6], "111111", "received cells carry ATTR_RECEIVED")
            cw, lh = talvo.cell_size()
            time.sleep(0.3)
            shot = h.screenshot(os.path.join(h.run_dir, "received.png"), wid)
            screen = screen_text.Screen(e2e.Image(shot), cw, lh)
            for column in range(5):
                self.assertGreater(screen.ink(0, column, e2e.RECEIVED), 3,
                                   "HELLO drawn in black at column %d" % column)
            self.assertTrue(screen.blank(0, 20), "an empty cell shows the background")
            self.assertTrue(screen.blank(10, 0), "an empty row shows the background")
            # The horizontal line of C4h runs through the cell edges: no gap between cells.
            top = screen.top + 2 * lh
            line_rows = [y for y in range(top, top + lh)
                         if all(screen.image.at(x, y) == e2e.RECEIVED for x in range(0, 3 * cw))]
            self.assertTrue(line_rows, "three C4h cells draw one unbroken line")

            # Typed keys go to the peer at once and are echoed in white; a held key goes once.
            h.key(wid, "x", "y")
            self.assertEqual(com1.read(2), b"xy")
            cursor, rows = talvo.cells()
            self.assertEqual(rows[4][0][:2], b"xy")
            self.assertEqual(rows[4][1][:2], "00", "typed bytes carry ATTR_SENT")
            # (The window has the focus, so xdotool presses through XTEST: the server's own
            # auto-repeat makes the repeated presses while the key is held.)
            h.xdotool("keydown", "--window", str(wid), "a")
            time.sleep(1)
            h.xdotool("keydown", "--window", str(wid), "a", "keydown", "--window", str(wid), "a")
            h.xdotool("keyup", "--window", str(wid), "a")
            self.assertEqual(com1.read(1), b"a")
            self.assertEqual(com1.drain(quiet=0.7), b"", "a held key sends once")
            # Enter sends CR and starts a new line.
            h.key(wid, "Return")
            self.assertEqual(com1.read(1), b"\r")
            e2e.wait_for(lambda: talvo.cells()[0] == (5, 0), 10, "the cursor on the next row")

            # Alt codes from the keypad (decimal) and the digit row (hexadecimal); Alt alone
            # and F10 send nothing.
            for keys, sent in [(("KP_6", "KP_5"), b"A"), (("4", "2"), b"B"), (("q",), b"\0"),
                               ((), b"")]:
                alt(h, wid, *keys)
                if sent:
                    self.assertEqual(com1.read(len(sent)), sent, "Alt with %s" % (keys,))
                self.assertEqual(com1.drain(quiet=0.7), b"", "Alt with %s" % (keys,))
            h.key(wid, "F10")
            self.assertEqual(com1.drain(quiet=0.7), b"", "F10 sends nothing")

            # Esc freezes the display; the next key unfreezes it and is not sent.
            h.key(wid, "Escape")
            e2e.wait_for(lambda: "COMMUNICATION FROZEN" in talvo.title(), 10, "frozen")
            h.key(wid, "z")
            e2e.wait_for(lambda: talvo.title() == title(), 10, "unfrozen")
            self.assertEqual(com1.drain(quiet=0.7), b"", "the unfreezing key is not sent")

            # The arrows step the rate: RIGHT from 9600 is 115200 / 11 = 10472.
            h.key(wid, "Right")
            e2e.wait_for(lambda: talvo.title() == title(10472), 10, "RIGHT to 10472")

            # Alt+X ends the program (the window goes before Alt is let go).
            h.xdotool("keydown", "--window", str(wid), "Alt_L")
            h.xdotool("key", "--window", str(wid), "x", check=False)
            e2e.wait_for(lambda: not talvo.proc.running(), 20, "the program to end")
            h.xdotool("keyup", "Alt_L", check=False)
            self.assertEqual(talvo.proc.returncode, 0)

    def test_menu_marks_messages_and_reopening(self):
        with Harness() as h:
            com1, talvo, wid = self.start(h)
            # Idle, the program takes no CPU: nothing is drawn while nothing changes. (2% of
            # a core at most over 4 s; a window that keeps redrawing takes several times that.)
            time.sleep(1)
            before = cpu_ticks(talvo.proc.pid)
            time.sleep(4)
            self.assertLessEqual(cpu_ticks(talvo.proc.pid) - before, 8, "CPU while idle")
            menu = talvo.menu()
            self.assertEqual(menu[(1, 0)], (40001, 8, "COM1  " + com1.device),
                             "COM1 checked, with its device beside the name")
            self.assertEqual(menu[(2, 7)][:2], (40024, 8), "9600 checked")
            self.assertEqual(menu[(3, 4)], (0, 0, ""), "DATA's first separator")
            self.assertEqual(menu[(3, 4)][0], 0)
            self.assertEqual(menu[(5, 0)][:2], (40045, 8), "HEX checked (no configuration)")

            # A rate from the menu: the title, and the check mark moves within its group.
            self.assertEqual(talvo.probe("command", 40026)[0], 0)
            self.assertEqual(talvo.title(), title(19200))
            menu = talvo.menu()
            self.assertEqual(menu[(2, 9)][1], 8, "19200 checked")
            self.assertEqual(menu[(2, 7)][1], 0, "9600 no longer checked")
            # DTR: the check mark and the title.
            talvo.probe("command", 42 + 40000)
            self.assertEqual(talvo.menu()[(4, 0)][1], 8)
            self.assertIn("DTR = ON", talvo.title())

            # Received bytes in HEX: the byte and its digits.
            com1.write(b"\x41\x0d")
            self.wait_cells(talvo, 0, b"A\r")
            self.assertEqual(talvo.cells()[1][0][0][24:29], b"41 0D")

            # Alt+L without a configuration file: the message box, captioned with the title.
            alt(h, wid, "l")
            e2e.wait_for(lambda: talvo.probe("boxes")[1] != "", 20, "the message box")
            self.assertEqual(talvo.probe("boxes")[1],
                             e2e.PROGRAM_TITLE + "|ILLEGAL CONFIGURATION FILE\n")
            self.assertEqual(talvo.probe("box", "ok"), (0, "ILLEGAL CONFIGURATION FILE\n"))
            e2e.wait_for(lambda: talvo.probe("boxes")[1] == "", 20, "the box answered")
            # Without a window manager nobody hands the focus back from the closed box.
            h.xdotool("windowfocus", "--sync", wid)
            # Alt+S writes the configuration in the XDG configuration folder; Alt+L reads it.
            saved = os.path.join(talvo.config_home, "talvo", "talvo.INI")
            alt(h, wid, "s")
            e2e.wait_for(lambda: os.path.exists(saved), 20, "the configuration file")
            with open(saved, "rb") as f:
                text = f.read()
            self.assertIn(b"* TALVO CONFIGURATION LIST *", text)
            self.assertIn(b"19200", text)
            alt(h, wid, "l")
            time.sleep(1)
            self.assertEqual(talvo.probe("boxes")[1], "", "a saved file loads without a message")

            # Reopenings leave descriptors and threads as they were.
            talvo.probe("command", 40001)
            before = talvo.probe("counts")[1].split()
            for _ in range(30):
                self.assertEqual(talvo.probe("command", 40001)[0], 0)
            e2e.wait_for(lambda: talvo.probe("counts")[1].split() == before, 10,
                         "descriptors and threads back to %s" % before)
            # The port still works after them.
            h.key(wid, "k")
            self.assertEqual(com1.read(1), b"k")

            # The Exit command ends the program.
            talvo.probe("post", 273, 40055)
            e2e.wait_for(lambda: not talvo.proc.running(), 20, "the program to end")

    def test_clearing_while_lines_stream_in_never_hangs(self):
        # Each line break on the upper rows makes the reader wait for the window thread's
        # paint while it holds the grid; a clear on the window thread then waits for the grid.
        # The window thread must keep answering the reader meanwhile.
        with Harness() as h:
            com1, talvo, wid = self.start(h, e2e.configuration(Mode="ASCII"))
            stop = threading.Event()

            def stream():
                n = 0
                while not stop.is_set():
                    com1.write(b"".join(b"LINE %06d\r\n" % (n + i) for i in range(20)))
                    n += 20
                    time.sleep(0.005)
                com1.write(b"END\r\n")

            writer = threading.Thread(target=stream)
            writer.start()
            try:
                for _ in range(300):
                    # DISPLAY ASCII: the display cleared on the window thread.
                    self.assertEqual(talvo.probe("command", 40046, timeout=20)[0], 0)
            finally:
                stop.set()
                writer.join()
            e2e.wait_for(lambda: any(row[0].startswith(b"END") for row in talvo.cells()[1]), 20,
                         "the last line drawn")
            h.key(wid, "q")
            self.assertEqual(com1.read(1), b"q")

    def test_record_to_file_through_the_file_dialog(self):
        with Harness() as h:
            com1, talvo, wid = self.start(h, e2e.configuration(Mode="ASCII"))
            talvo.probe("post", 273, 40054)
            dialog = h.window_id(talvo.proc, "    FILE TO RECORD DATA")
            h.xdotool("windowfocus", "--sync", dialog)
            # The name field has the focus: the whole path typed there, the TXT filter kept.
            path = os.path.join(h.run_dir, "capture")
            h.xdotool("key", "--window", dialog, "ctrl+a")
            h.xdotool("type", "--window", dialog, path)
            time.sleep(0.5)
            h.xdotool("key", "--window", dialog, "Return")
            e2e.wait_for(lambda: "Recording to capture.TXT" in talvo.title(), 20,
                         "the recording title")
            self.assertEqual(talvo.title(), " " + e2e.PROGRAM_TITLE + "    Recording to capture.TXT")
            sent = bytes(range(32, 256)) + b"\r\n"
            com1.write(sent)
            e2e.wait_for(lambda: talvo.cells()[1][1][0] == bytes(range(144, 256)),
                         20, "the bytes drawn")
            h.xdotool("windowfocus", "--sync", wid)
            h.key(wid, "Escape")
            e2e.wait_for(lambda: talvo.title() == title(), 20, "the summary title again")
            with open(path + ".TXT", "rb") as f:
                self.assertEqual(f.read(), sent, "the record file holds the bytes received")

    def test_a_vanishing_device_is_reported_at_once(self):
        with Harness() as h:
            com1, talvo, wid = self.start(h)
            h.absent_port(1)  # socat ends: the pty pair is gone
            # The title says so, with no box (the return: serial_reconnect_test.py).
            lost = " %s    COMM PORT LOST: waiting for COM1" % e2e.PROGRAM_TITLE
            e2e.wait_for(lambda: talvo.title() == lost, 20, "the lost-port title")
            self.assertEqual(talvo.probe("boxes")[1], "")
            # The window still answers, and the program still ends normally.
            talvo.probe("post", 16)
            e2e.wait_for(lambda: not talvo.proc.running(), 20, "the program to end")
            self.assertEqual(talvo.proc.returncode, 0)

    def test_status_dialog_counts_options_and_clear(self):
        with Harness() as h:
            com1, talvo, wid = self.start(h, e2e.configuration(Mode="ASCII"))
            com1.write(b"12345")
            self.wait_cells(talvo, 0, b"12345")
            h.key(wid, "a", "b")
            self.assertEqual(com1.read(2), b"ab")

            def controls():
                status, out = talvo.probe("controls", "STATUS")
                if status != 0:
                    return None
                found = {}
                for line in out.splitlines():
                    kind, name, left, top, right, bottom, check, label = line.split(" ", 7)
                    key = name if kind == "Entry" else label
                    found.setdefault((kind, key), (int(left), int(top), int(right),
                                                   int(bottom), int(check), label))
                return found

            def click(control):
                left, top, right, bottom = control[:4]
                h.xdotool("mousemove", (left + right) // 2, (top + bottom) // 2, "click", "1")

            talvo.probe("post", 273, 40051)
            e2e.wait_for(controls, 20, "the STATUS dialog")
            shown = controls()
            self.assertEqual(shown[("Entry", "Received")][5], "5")
            self.assertEqual(shown[("Entry", "Transmitted")][5], "2")
            self.assertEqual(shown[("Entry", "Errors")][5], "0")
            self.assertEqual(shown[("CheckButton", "CR/LF execute")][4], 1)
            self.assertEqual(shown[("CheckButton", "Stop on error")][4], 0)
            # Stop on error on, then CLEAR: the screen and the counters cleared, the dialog gone.
            click(shown[("CheckButton", "Stop on error")])
            e2e.wait_for(lambda: controls()[("CheckButton", "Stop on error")][4] == 1, 10,
                         "the box checked")
            click(shown[("Button", "CLEAR")])
            e2e.wait_for(lambda: talvo.probe("controls", "STATUS")[0] != 0, 10, "the dialog ended")
            self.assertEqual(talvo.cells()[1][0][0][:5], b"     ", "the screen cleared")
            talvo.probe("post", 273, 40051)
            e2e.wait_for(controls, 20, "the STATUS dialog again")
            shown = controls()
            self.assertEqual(shown[("Entry", "Received")][5], "0")
            self.assertEqual(shown[("CheckButton", "Stop on error")][4], 1, "the option kept")
            click(shown[("Button", "OK")])
            e2e.wait_for(lambda: talvo.probe("controls", "STATUS")[0] != 0, 10, "the dialog ended")


if __name__ == "__main__":
    unittest.main()
