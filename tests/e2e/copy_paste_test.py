"""Copy and paste by mouse, end to end: real drags and clicks on the screen, the right-click
menu, and the X clipboard read and owned by xclip. The copied text of a known screen (running
lines, a block, Select all, Copy as hex), the pasted bytes on the peer and their echo in the
sent colour, a click alone sending nothing, Copy and Paste grayed while there is nothing to
copy or paste, and scrolling moving then clearing a selection.

Line breaks on the X clipboard: the native program puts the CR LF of its text there as it is
and sends a pasted CR LF as it is; Wine's clipboard turns CR LF into LF towards X and a LF
from X back into CR LF, so the exe's copied text reads with LF there.

With TALVO_SCREENSHOTS_DIR set, the pictures of the menu and of a selection are also written
there (docs/context-menu.png, docs/selection.png)."""
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import extras_support as extras  # noqa: E402
import program  # noqa: E402
import screen_text  # noqa: E402

# The inverted background: what a selected blank cell shows.
INVERTED = tuple(255 - c for c in e2e.BACKGROUND)
SCREEN = b"*IDN?\r" b"TALVO,SIM,0,1.0\r" b"\xC4\xC4x \x80\r"
# The rows as code page 437 shows them: CR is the music note.
ROWS = ["*IDN?\u266A", "TALVO,SIM,0,1.0\u266A", "\u2500\u2500x \u00C7\u266A"]
# A line break of a text on the X clipboard, as the program under test puts it there.
EOL = "\r\n" if program.native() else "\n"


def selected_cells(h, wid, cells, name, rows=range(0, 42), cursor=None):
    """{row: number of cells in it showing the inverted background}, leaving out the cursor's
    cell (row, column), where the blinking block caret inverts too."""
    image = e2e.window_image(h, wid, name)
    out = {}
    for row in rows:
        y = cells.top + row * cells.height + 1
        count = sum(1 for column in range(112)
                    if image.at(column * cells.width + 1, y) == INVERTED and
                    (row, column) != cursor)
        if count:
            out[row] = count
    return out


def save_picture(h, wid, cells, name, rows, popup=None):
    target = os.environ.get("TALVO_SCREENSHOTS_DIR")
    if not target:
        return
    os.makedirs(target, exist_ok=True)
    shot = h.screenshot(os.path.join(h.run_dir, "whole.png"))
    x, y, _, _ = e2e.geometry(h, wid)
    width = 60 * cells.width
    height = cells.top + rows * cells.height
    if popup is not None:
        width = max(width, popup.x + popup.width - x + 10)
        height = max(height, popup.y + popup.height - y + 10)
    subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage",
                    os.path.join(target, name)], check=True)


class CopyPaste(unittest.TestCase):
    def start(self, h):
        self.com1 = h.add_port(1)
        config = e2e.configuration(Port="COM1", Mode="ASCII", CR_LF="Execute")
        talvo = program.start(h, config)
        wid = talvo.window()
        e2e.wait_for(lambda: "COM1" in h.window_name(wid), 30, "the title")
        self.com1.wait_lines()
        return talvo.proc, wid

    def test_copy_of_a_known_screen_and_paste_to_the_peer(self):
        with e2e.Harness() as h:
            app, wid = self.start(h)
            cells = extras.Cells(h, wid)
            self.com1.write(SCREEN)
            reader = screen_text.Reader(h, wid)
            e2e.wait_for(lambda: reader.look().ink(2, 4, e2e.RECEIVED) > 0, 20, "the screen")

            # A click alone selects and sends nothing; a drag selects running lines.
            extras.click(h, wid, cells, (1, 3))
            time.sleep(0.5)
            self.assertEqual(selected_cells(h, wid, cells, "click.png", cursor=(3, 0)), {})
            extras.drag(h, wid, cells, (0, 2), (2, 4))
            self.assertEqual(selected_cells(h, wid, cells, "drag.png", range(0, 5), (3, 0)),
                             {0: 110, 1: 112, 2: 5})
            save_picture(h, wid, cells, "selection.png", 4)
            # Nobody owns the clipboard yet: Paste is grayed, Copy is not.
            popup = extras.open_menu(h, app, wid, cells)
            self.assertEqual(popup.marks(), "..-. ..")
            extras.close_menu(h, app, wid, popup)
            extras.context_command(h, app, wid, cells, "Copy")
            copied = "DN?\u266A" + EOL + ROWS[1] + EOL + ROWS[2][:5]
            self.assertEqual(extras.wait_clipboard(h, copied), copied)

            # A block (Ctrl held) as hex.
            extras.drag(h, wid, cells, (2, 2), (1, 0), ctrl=True)
            self.assertEqual(selected_cells(h, wid, cells, "block.png", range(0, 5), (3, 0)),
                             {1: 3, 2: 3})
            extras.context_command(h, app, wid, cells, "Copy as hex")
            hex_text = "54 41 4C" + EOL + "C4 C4 78"
            self.assertEqual(extras.wait_clipboard(h, hex_text), hex_text)

            # Select all: every row, the blank ones empty.
            popup = extras.open_menu(h, app, wid, cells, at=(10, 40))
            self.assertEqual(popup.marks(), ".... ..")
            save_picture(h, wid, cells, "context-menu.png", 12, popup)
            popup.click(3)
            e2e.wait_for(lambda: len(selected_cells(h, wid, cells, "all.png")) == 42, 20,
                         "every row selected")
            extras.context_command(h, app, wid, cells, "Copy")
            whole = EOL.join(ROWS) + EOL * 39
            self.assertEqual(extras.wait_clipboard(h, whole), whole)
            self.assertEqual(self.com1.drain(quiet=1.0), b"", "nothing may be sent by the mouse")

            # Paste: the clipboard's text as code page 437 bytes on the line, echoed white.
            with extras.ClipboardOwner(h, "ab \u00C7\u2500\u263A" + EOL + "*idn?"):
                extras.context_command(h, app, wid, cells, "Paste")
                pasted = self.com1.read(13, timeout=20)
            self.assertEqual(pasted, b"ab \x80\xC4\x01\r\n*idn?")
            self.assertEqual(self.com1.drain(quiet=1.0), b"")
            if program.native():
                # The echo's very bytes and attributes, which only the native program's test
                # channel tells (the pixels below show the colour on both).
                _, rows = extras.native_cells(h)
                self.assertEqual(rows[3][0][:6], b"ab \x80\xC4\x01")
                self.assertEqual(rows[3][1][:6], "000000", "the echo carries ATTR_SENT")
                self.assertEqual(rows[4][0][:5], b"*idn?")
                self.assertEqual(rows[4][1][:5], "00000")
            extras.click(h, wid, cells, (20, 50))  # a click clears the selection of all

            def echoed():  # (and the selection gone: an inverted cell shows no white ink)
                screen = reader.look()
                return all(screen.ink(3, column, e2e.SENT) > 0 for column in (0, 1, 3, 4, 5)) \
                    and screen.ink(4, 0, e2e.SENT) > 0
            try:
                e2e.wait_for(echoed, 20, "the echo of the paste")
            except TimeoutError:
                pass  # the checks below name what is missing
            screen = reader.look()
            for column in (0, 1, 3, 4, 5):
                self.assertGreater(screen.ink(3, column, e2e.SENT), 0, "echo at column %d" % column)
            self.assertGreater(screen.ink(4, 0, e2e.SENT), 0, "the pasted line break")
            self.assertEqual(screen.ink(3, 0, e2e.RECEIVED), 0)

    def test_scrolling_moves_and_then_clears_the_selection(self):
        with e2e.Harness() as h:
            app, wid = self.start(h)
            cells = extras.Cells(h, wid)
            self.com1.write(b"".join(b"line %d\r" % n for n in range(41)))
            reader = screen_text.Reader(h, wid)
            # Every line is on the screen before the drag (the last on row 40).
            e2e.wait_for(lambda: reader.look().ink(40, 5, e2e.RECEIVED) > 0, 20, "line 40")
            extras.drag(h, wid, cells, (38, 0), (39, 3))
            self.assertEqual(selected_cells(h, wid, cells, "before.png", range(36, 42), (41, 0)),
                             {38: 112, 39: 4})
            self.com1.write(b"one more\r")  # the screen scrolls by one row
            e2e.wait_for(lambda: selected_cells(h, wid, cells, "moved.png", range(36, 42), (41, 0)) ==
                         {37: 112, 38: 4}, 20, "the selection to move up a row")
            extras.context_command(h, app, wid, cells, "Copy", at=(10, 40))
            copied = "line 38\u266A" + EOL + "line"
            self.assertEqual(extras.wait_clipboard(h, copied), copied)
            self.com1.write(b"".join(b"more %d\r" % n for n in range(40)))
            e2e.wait_for(lambda: selected_cells(h, wid, cells, "gone.png", cursor=(41, 0)) == {}, 20,
                         "the selection to be scrolled away")
            popup = extras.open_menu(h, app, wid, cells)
            self.assertEqual(popup.marks()[:2], "--", "nothing left to copy")
            extras.close_menu(h, app, wid, popup)


if __name__ == "__main__":
    unittest.main(verbosity=2)
