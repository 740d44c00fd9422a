"""First start without a configuration file, and what the screen shows; where start-up finds
its configuration.

The title line, the check marks of a default start, received bytes in the HEX layout at
their cells and in their colours (an automatic answer shows the sent colour), and a DISPLAY
command that clears the screen and changes the layout. Devices and huge files as the
configuration or the pointer file leave the defaults. The configuration folder (the exe's own
folder; $XDG_CONFIG_HOME/talvo for the native program) under names of any kind: start-up,
Alt+L, Alt+S and the pointer file written by a dialog save and followed at the next start.
"""
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402


def client_origin(image):
    """The first pixel row of the client area: where the sky-blue background begins below
    the menu bar."""
    for y in range(image.height):
        if any(image.at(x, y) == e2e.BACKGROUND for x in range(0, image.width, 7)):
            return y
    raise AssertionError("no background colour in the window")


class Screen:
    """The client area of a window screenshot, addressed by grid cell once the cell size is
    known."""

    def __init__(self, image, cell_width, line_height):
        self.image = image
        self.top = client_origin(image)
        self.cw = cell_width
        self.lh = line_height

    def cell(self, row, column):
        left = column * self.cw
        top = self.top + row * self.lh
        return self.image.colours(left, top, left + self.cw, top + self.lh)

    def ink(self, row, column, colour):
        """Pixels in the cell near `colour` (text is anti-aliased: only its core has the
        exact colour)."""
        return sum(n for c, n in self.cell(row, column).items() if e2e.near(c, colour))

    def blank(self, row, column):
        return set(self.cell(row, column)) == {e2e.BACKGROUND}


def measure_cells(image, top):
    """Cell width and line height from two dump lines of full blocks (byte 0xDB) on rows 0
    and 1: the blocks of slots 0..15 fill their cells, so they show as one black bar 16 cells
    wide and two line heights high."""
    y = top + 4
    width = 0
    while e2e.near(image.at(width, y), e2e.RECEIVED, 10):
        width += 1
    assert width >= 16, "no bar of full blocks on row 0"
    column = [e2e.near(image.at(2, yy), e2e.RECEIVED, 10) for yy in range(top, top + 120)]
    first = column.index(True)
    end = column.index(False, first)
    return width // 16, (end - first) // 2


class FirstStart(unittest.TestCase):
    def test_default_start_title_marks_and_hex_screen(self):
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            h.add_port(2)
            talvo = program.start(h, config=None)
            app = talvo.proc
            self.assertFalse(os.path.exists(talvo.config_file))
            wid = talvo.window()
            e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30,
                         "the title line of a default start")
            self.assertEqual(h.window_name(wid), e2e.DEFAULT_TITLE)
            com1.wait_lines(dtr=0, rts=0)
            self.assertTrue(com1.opened_by(app))
            self.assertEqual(com1.termios()["rate"], 9600)

            # Check marks of a default start: COM1 (COM2 free too, COM3.. absent and grayed),
            # 9600, 8 data bits, no parity, 1 stop bit, neither line, HEX.
            self.assertEqual(program.menu_marks(h, talvo, wid, 1), "x." + "-" * 14)
            self.assertEqual(program.menu_marks(h, talvo, wid, 2), "......." + "x" + "......")
            self.assertEqual(program.menu_marks(h, talvo, wid, 3), "x... x.... x.")
            self.assertEqual(program.menu_marks(h, talvo, wid, 4), "..")
            self.assertEqual(program.menu_marks(h, talvo, wid, 5), "x...")
            # Start-up wrote nothing: no configuration file, no pointer file.
            self.assertFalse(os.path.exists(talvo.config_file))
            self.assertFalse(os.path.exists(os.path.join(talvo.folder, "talvo.CFG")))

            # Two dump lines of 16 full blocks, then "A" and a CR on the next line.
            com1.write(bytes([0xDB] * 32) + b"A\r")
            e2e.wait_for(lambda: self._shows_hex_digits(h, wid), 20, "the dump to appear")
            image = e2e.window_image(h, wid, "hex.png")
            top = client_origin(image)
            cell_width, line_height = measure_cells(image, top)
            self.assertGreater(cell_width, 4)
            self.assertGreater(line_height, 8)
            print("cell %d x %d pixels" % (cell_width, line_height))
            self.assertEqual((cell_width, line_height), e2e.cell_size(h),
                             "the cell is the font's average width by its line height")
            screen = Screen(image, cell_width, line_height)
            # Rows 0 and 1: the blocks in slots 0..15, their digits "DB" at columns 24+3k,
            # 25+3k, nothing between and after.
            for k in range(16):
                self.assertGreater(screen.ink(0, k, e2e.RECEIVED), cell_width * line_height // 2,
                                   "slot %d holds a full block" % k)
                for digit in (24 + 3 * k, 25 + 3 * k):
                    self.assertGreater(screen.ink(0, digit, e2e.RECEIVED), 0,
                                       "digit at column %d" % digit)
                self.assertTrue(screen.blank(0, 26 + 3 * k), "gap after slot %d" % k)
            for column in range(16, 24):
                self.assertTrue(screen.blank(0, column), "column %d stays blank" % column)
            # Row 2: "A" at slot 0 and "41" at 24-25, the CR's glyph at slot 1 and "0D" at
            # 27-28; the CR then ended the line, so row 3 is empty.
            for column in (0, 1, 24, 25, 27, 28):
                self.assertGreater(screen.ink(2, column, e2e.RECEIVED), 0,
                                   "row 2, column %d" % column)
            for column in (2, 26, 29, 30):
                self.assertTrue(screen.blank(2, column), "row 2, column %d" % column)
            # (Column 0 of row 3 holds the blinking caret.)
            self.assertTrue(all(screen.blank(3, c) for c in range(1, 72)))
            # Colours: only the background and the received colour's anti-aliasing.
            self.assertEqual(image.at(20 * cell_width, top + 5), e2e.BACKGROUND)

    def test_answer_in_sent_colour_and_display_command(self):
        config = e2e.configuration(Port="COM1", Baud=9600, Mode="HEX") + \
            b"\r\nR1 = 41\r\nA1 = 4F4B\r\n"
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            talvo = program.start(h, config)
            app = talvo.proc
            wid = talvo.window()
            e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30, "the title")
            com1.wait_lines(dtr=0, rts=0)
            self.cell = e2e.cell_size(h)
            com1.write(b"A")
            self.assertEqual(com1.read(2), b"OK")
            e2e.wait_for(lambda: self._shows(h, wid, 27, e2e.SENT), 20, "the answer on screen")
            screen = Screen(e2e.window_image(h, wid, "answer.png"), *self.cell)
            # Received "A" in black, the answer "OK" after it in white, in both halves.
            for column in (0, 24, 25):
                self.assertGreater(screen.ink(0, column, e2e.RECEIVED), 0, "column %d" % column)
                self.assertEqual(screen.ink(0, column, e2e.SENT), 0, "column %d" % column)
            for column in (1, 2, 27, 28, 30, 31):
                self.assertGreater(screen.ink(0, column, e2e.SENT), 0, "column %d" % column)
                self.assertEqual(screen.ink(0, column, e2e.RECEIVED), 0, "column %d" % column)

            # DISPLAY ASCII: a blank screen, its check mark moved, then the ASCII layout.
            program.choose(h, talvo, wid, 5, 1)
            e2e.wait_for(lambda: not self._shows(h, wid, 24, e2e.RECEIVED), 20, "a cleared screen")
            screen = Screen(e2e.window_image(h, wid, "cleared.png"), *self.cell)
            for column in range(1, 72):
                self.assertTrue(screen.blank(0, column), "cleared, column %d" % column)
            self.assertEqual(program.menu_marks(h, talvo, wid, 5), ".x..")
            self.assertTrue(com1.opened_by(app))
            com1.write(b"Hello\r\n")
            e2e.wait_for(lambda: self._shows(h, wid, 4, e2e.RECEIVED), 20, "Hello on screen")
            screen = Screen(e2e.window_image(h, wid, "ascii.png"), *self.cell)
            for column in range(0, 6):  # H e l l o and the CR's glyph
                self.assertGreater(screen.ink(0, column, e2e.RECEIVED), 0, "column %d" % column)
            for column in range(6, 72):
                self.assertTrue(screen.blank(0, column), "no dump digits, column %d" % column)
            self.assertGreater(screen.ink(1, 0, e2e.RECEIVED), 0, "the LF's glyph on row 1")

    def _shows(self, h, wid, column, colour, row=0):
        screen = Screen(e2e.window_image(h, wid, "poll.png"), *self.cell)
        return screen.ink(row, column, colour) > 0

    def _shows_hex_digits(self, h, wid):
        image = e2e.window_image(h, wid, "poll.png")
        top = client_origin(image)
        # Something black on the second row, where "41" goes.
        # Something dark in the lower half of the window's top rows, where "41" goes.
        return any(e2e.near(image.at(x, y), e2e.RECEIVED)
                   for y in range(top + 30, top + 60) for x in range(200, 260))


def sparse_file(path, head=b""):
    """A 4 GB file holding `head` and then a hole to its end."""
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(4 << 30)
    return path


class EndlessFiles(unittest.TestCase):
    """A configuration or a pointer file that is a device or huge: start-up ends with the
    defaults within seconds (it once read /dev/zero for good and a 4 GB file for minutes), and
    Alt+L on such a configuration says it is none."""

    def test_devices_and_huge_files_leave_the_defaults(self):
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            folder = program.config_folder(h)
            pointer = os.path.join(folder, "talvo.CFG")
            huge = sparse_file(os.path.join(h.run_dir, "huge.INI"),
                               e2e.configuration(Baud=19200))
            huge_pointer = os.path.join(h.run_dir, "huge.CFG")
            sparse_file(huge_pointer, pointer_text(os.path.join(h.run_dir, "nowhere.INI")))
            # A FIFO nobody writes to: opening it to read would wait for a writer for good.
            fifo = os.path.join(h.run_dir, "fifo")
            os.mkfifo(fifo)
            cases = [("pointer names /dev/zero", "name", "/dev/zero"),
                     ("pointer names /dev/urandom", "name", "/dev/urandom"),
                     ("pointer names a 4 GB file", "name", huge),
                     ("pointer names a FIFO", "name", fifo),
                     ("pointer file is /dev/zero", "link", "/dev/zero"),
                     ("pointer file is /dev/urandom", "link", "/dev/urandom"),
                     ("pointer file is 4 GB", "link", huge_pointer),
                     ("pointer file is a FIFO", "link", fifo)]
            for what, kind, target in cases:
                with self.subTest(what):
                    if os.path.lexists(pointer):
                        os.remove(pointer)
                    if kind == "name":
                        with open(pointer, "wb") as f:
                            f.write(pointer_text(target))
                    else:
                        os.symlink(target, pointer)
                    talvo = program.start(h)
                    app = talvo.proc
                    try:
                        wid = talvo.window()
                        e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30,
                                     "the default title (%s)" % what)
                        e2e.wait_for(lambda: com1.opened_by(app), 20, "COM1 to be opened")
                        if target in ("/dev/zero", fifo) and kind == "name":
                            # A load asked for by the user is told that this is no
                            # configuration.
                            alt(h, wid, "l")
                            e2e.wait_for(lambda: e2e.probe(h, "box")[0] == 0, 30,
                                         "the message box")
                            code, text = e2e.probe(h, "box")
                            self.assertEqual(text.strip(), "ILLEGAL CONFIGURATION FILE")
                            self.assertEqual(e2e.probe(h, "box", "ok")[0], 0)
                        e2e.probe(h, "post", 2)  # WM_DESTROY
                        self.assertEqual(app.wait(30), 0, "the program did not end (%s)" % what)
                    finally:
                        # A program that hangs must not hold COM1 for the cases after it.
                        if app.running():
                            app.stop()


def pointer_text(path):
    """A pointer file's bytes naming `path` as the program names it: on drive Z: for the exe
    under Wine, the path itself for the native program."""
    if program.native():
        return path.encode()
    return ("Z:" + path.replace("/", "\\")).encode()


def alt(h, wid, key):
    h.xdotool("keydown", "--window", str(wid), "Alt_L")
    h.key(wid, key)
    h.xdotool("keyup", "--window", str(wid), "Alt_L")


def summary(rate):
    return (e2e.PROGRAM_TITLE + " " * 16 + "COM1  %d-N-8-1" % rate + " " * 8 +
            "DTR = OFF, RTS = OFF")


class FoldersOfAnyName(unittest.TestCase):
    """The configuration folder under a name of any kind, and Alt+L, Alt+S and the pointer
    file in it: start-up loads the configuration there, Alt+L and Alt+S read and write it, a
    dialog save writes the pointer file, and the next start follows it.

    The exe run from a folder whose name the ANSI code page (1252 here) cannot spell, and from
    one it can: its configuration lies beside it, the record dialog records into that folder
    too, and the pointer file holds the code page's bytes where they spell the path, as
    always, UTF-8 behind its mark otherwise. The native program's folder is
    $XDG_CONFIG_HOME/talvo, ~/.config/talvo without it (and with a relative one, which does
    not count): names with spaces, letters beyond ASCII and dots in folder names (the
    default ~/.config has one), and a pointer file holding the path's bytes as they are."""

    def test_startup_alt_l_alt_s_and_the_pointer_file(self):
        if program.native():
            self.native_folders()
            return
        # A prefix for each folder: Wine's dialogs open where the last one of the same program
        # name was confirmed.
        for name, encode in (("日本語 テスト", lambda t: b"\xef\xbb\xbf" + t.encode("utf-8")),
                             ("Ä ü ñ", lambda t: t.encode("cp1252"))):
            with self.subTest(name), e2e.Harness() as h:
                com1 = h.add_port(1)
                started = []
                try:
                    self.from_folder(h, com1, name, encode, started)
                finally:
                    for app in started:
                        if app.running():
                            app.stop()

    def native_folders(self):
        cases = [("XDG_CONFIG_HOME of letters beyond ASCII, with a dot folder",
                  ["日本語 テスト", ".config"], None),
                 ("XDG_CONFIG_HOME in Latin-1 letters, with dots", ["Ä ü ñ", "v1.2 conf"], None),
                 ("no XDG_CONFIG_HOME", ["home dir", ".config"], ""),
                 ("a relative XDG_CONFIG_HOME", ["home dir", ".config"], "relative/conf")]
        for what, parts, xdg in cases:
            with self.subTest(what), e2e.Harness() as h:
                com1 = h.add_port(1)
                config_home = os.path.join(h.run_dir, *parts)
                if xdg is None:
                    env = {"XDG_CONFIG_HOME": config_home}
                else:
                    env = {"XDG_CONFIG_HOME": xdg, "HOME": os.path.dirname(config_home)}
                self.native_folder(h, com1, os.path.join(config_home, "talvo"), env)

    def alt_l_and_alt_s(self, h, com1, wid, folder):
        """Alt+L takes up a talvo.INI changed to 57600 in `folder`; with the file gone, Alt+S
        writes it again there, with no box and no pointer file."""
        ini = os.path.join(folder, "talvo.INI")
        with open(ini, "wb") as f:
            f.write(e2e.configuration(Baud=57600))
        alt(h, wid, "l")
        e2e.wait_for(lambda: h.window_name(wid) == summary(57600), 20, "Alt+L")
        e2e.wait_for(lambda: com1.termios()["rate"] == 57600, 20, "the port at 57600")

        os.remove(ini)
        alt(h, wid, "s")

        def saved():
            with open(ini, "rb") as f:
                return b"\r\nBaud = 57600\r\n" in f.read()
        e2e.wait_for(lambda: os.path.exists(ini) and saved(), 20, "Alt+S to write talvo.INI")
        self.assertNotEqual(e2e.probe(h, "box")[0], 0, "a message box came up")
        self.assertFalse(os.path.exists(os.path.join(folder, "talvo.CFG")),
                         "Alt+S wrote the pointer file")

    def native_folder(self, h, com1, folder, env):
        os.makedirs(folder)
        ini = os.path.join(folder, "talvo.INI")
        with open(ini, "wb") as f:
            f.write(e2e.configuration(Baud=19200))
        talvo = program.start(h, env=env)
        wid = talvo.window()
        e2e.wait_for(lambda: h.window_name(wid) == summary(19200), 30,
                     "the configuration in %s" % folder)
        e2e.wait_for(lambda: com1.opened_by(talvo.proc), 20, "COM1 to be opened")

        self.alt_l_and_alt_s(h, com1, wid, folder)
        pointer = os.path.join(folder, "talvo.CFG")

        # The save dialog opens on the configuration in force: its name replaced by LAB.
        program.choose(h, talvo, wid, 0, 2)  # FILES, Save Configuration
        dialog = "    SAVE CONFIGURATION"
        talvo.focus_dialog(dialog)
        dialog_wid = e2e.wait_for(lambda: h.xdotool(
            "search", "--all", "--onlyvisible", "--pid", talvo.proc.pid, "--name",
            "^%s$" % dialog, check=False).split(), 20, "the dialog")[0]

        def name_field():
            code, out = talvo.probe("controls", dialog)
            # (The chooser's other entries, such as its search field, are empty.)
            return [line.split(" ", 7)[7] for line in out.splitlines()
                    if code == 0 and line.startswith("Entry ") and line.split(" ", 7)[7]]

        # The name field has the focus and shows the configuration's name; the keys replace
        # it, again should a round not take.
        e2e.wait_for(lambda: "talvo.INI" in name_field(), 20, "the name talvo.INI proposed")
        for _ in range(5):
            h.xdotool("key", "--window", dialog_wid, "ctrl+a")
            h.xdotool("type", "--window", dialog_wid, "LAB")
            try:
                e2e.wait_for(lambda: name_field() == ["LAB"], 5, "the name LAB typed")
                break
            except TimeoutError:
                pass
        self.assertEqual(name_field(), ["LAB"])
        h.xdotool("key", "--window", dialog_wid, "Return")
        lab = os.path.join(folder, "LAB.INI")

        def pointer_bytes():
            with open(pointer, "rb") as f:
                return f.read()
        e2e.wait_for(lambda: os.path.exists(pointer) and pointer_bytes() == lab.encode(), 20,
                     "the pointer file naming %s" % lab)
        with open(lab, "rb") as f:
            self.assertIn(b"\r\nBaud = 57600\r\n", f.read())
        e2e.probe(h, "post", 2)
        self.assertEqual(talvo.proc.wait(30), 0)

        # The next start loads LAB.INI through the pointer file, not talvo.INI.
        with open(ini, "wb") as f:
            f.write(e2e.configuration(Baud=19200))
        talvo = program.start(h, env=env)
        wid = talvo.window()
        e2e.wait_for(lambda: h.window_name(wid) == summary(57600), 30,
                     "LAB.INI through the pointer file")
        e2e.probe(h, "post", 2)
        self.assertEqual(talvo.proc.wait(30), 0)

    def from_folder(self, h, com1, name, encode, started):
        import dialog_support as d
        folder = os.path.join(h.run_dir, name)
        os.makedirs(folder)
        exe = os.path.join(folder, "talvo.exe")
        shutil.copy(e2e.program_exe(), exe)
        ini = os.path.join(folder, "talvo.INI")
        with open(ini, "wb") as f:
            f.write(e2e.configuration(Baud=19200))
        app = h.start(exe)
        started.append(app)
        wid = h.window_id(app, name="T A L V O")
        e2e.wait_for(lambda: h.window_name(wid) == summary(19200), 30,
                     "the configuration beside the program (%s)" % name)
        e2e.wait_for(lambda: com1.opened_by(app), 20, "COM1 to be opened")

        self.alt_l_and_alt_s(h, com1, wid, folder)

        # A recording into the folder, chosen in the record dialog.
        e2e.choose(h, app, wid, 0, 0)  # FILES, Record to file
        d.confirm_file(h, d.RECORD, "REC", 2)
        e2e.wait_for(lambda: h.window_name(wid) == " " + e2e.PROGRAM_TITLE +
                     "    Recording to REC", 20, "the recording")
        com1.write(b"recorded here\r\n")
        time.sleep(1)
        h.key(wid, "Escape")
        e2e.wait_for(lambda: h.window_name(wid) == summary(57600), 20, "the recording to stop")
        with open(os.path.join(folder, "REC"), "rb") as f:
            self.assertEqual(f.read(), b"recorded here\r\n")

        e2e.choose(h, app, wid, 0, 2)  # FILES, Save Configuration
        d.confirm_file(h, d.SAVE_CONFIGURATION, "LAB", 0)
        pointer = os.path.join(folder, "talvo.CFG")
        lab = os.path.join(folder, "LAB.INI")

        def pointer_bytes():
            with open(pointer, "rb") as f:
                return f.read()
        # Created first, written after: wait for what it holds.
        e2e.wait_for(lambda: os.path.exists(pointer) and
                     pointer_bytes() == encode(d.windows_path(lab)), 20, "the pointer file")
        with open(lab, "rb") as f:
            self.assertIn(b"\r\nBaud = 57600\r\n", f.read())
        e2e.probe(h, "post", 2)  # WM_DESTROY
        self.assertEqual(app.wait(30), 0)

        # The next start loads LAB.INI through the pointer file, not talvo.INI.
        with open(ini, "wb") as f:
            f.write(e2e.configuration(Baud=19200))
        app = h.start(exe)
        started.append(app)
        wid = h.window_id(app, name="T A L V O")
        e2e.wait_for(lambda: h.window_name(wid) == summary(57600), 30,
                     "LAB.INI through the pointer file")
        e2e.probe(h, "post", 2)
        self.assertEqual(app.wait(30), 0)

if __name__ == "__main__":
    unittest.main(verbosity=2)
