"""Helpers shared by the end-to-end tests of the program (tests/e2e/*_test.py).

They sit on top of tests/harness/talvo_harness.py (the Wine prefix, Xvfb, the virtual COM
ports) and add what the program's tests need: a private copy of the exe (so that its
configuration file and pointer file are the test's own), the helper talvo_probe.exe, the
screen read back as pixels, and the menu driven with real mouse clicks and read back from
screenshots of the open popups (Wine keeps a window's menu inside its own process, so another
process cannot read it with GetMenuItemInfoA).
"""

import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))

from talvo_harness import Harness  # noqa: E402,F401

PROGRAM_TITLE = "       T A L V O   V2.11"
DEFAULT_TITLE = PROGRAM_TITLE + " " * 16 + "COM1  9600-N-8-1" + " " * 8 + "DTR = OFF, RTS = OFF"
BACKGROUND = (0x00, 0xB0, 0xF0)
SENT = (0xFF, 0xFF, 0xFF)
RECEIVED = (0x00, 0x00, 0x00)

# Menu-bar positions and the items of each popup (None: a separator).
MENU_BAR = ["FILES", "PORT", "BAUD", "DATA", "CONTROL", "DISPLAY", "STATUS", "STRINGS",
            "RESPONSES", "HELP"]
POPUPS = {
    0: ["Record to file", "Load Configuration", "Save Configuration", "Exit"],
    1: ["COM%d" % n for n in range(1, 17)],
    2: ["110", "150", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "28800",
        "38400", "57600", "115200"],
    3: ["8 DATA BITS", "7 DATA BITS", "6 DATA BITS", "5 DATA BITS", None, "NO PARITY",
        "ODD PARITY", "EVEN PARITY", "PARITY MARK", "PARITY SPACE", None, "1 STOP BIT",
        "2 STOP BITS"],
    4: ["DTR", "RTS"],
    5: ["HEX", "ASCII", "SYMBOL", "PRINTER"],
    9: ["TALVO help", "About"],
}


def near(colour, target, tolerance=60):
    """Whether a pixel is within `tolerance` of `target` in every channel."""
    return all(abs(a - b) <= tolerance for a, b in zip(colour, target))


def build_dir():
    return os.environ.get("TALVO_BUILD_DIR", os.getcwd())


def program_exe():
    return os.path.join(build_dir(), "talvo.exe")


def probe_exe():
    return os.path.join(build_dir(), "talvo_probe.exe")


def configuration(**values):
    """The text of a configuration file with the given settings, as the program writes one:
    keys Port, Baud, Data_bits (-> "Data bits"), Parity, Stop_bits, DTR, RTS, Mode, CR_LF,
    Error, Minimized."""
    lines = ["", "\t* TALVO CONFIGURATION LIST *", ""]
    for key, value in values.items():
        lines.append("%s = %s" % (key.replace("_", " ").replace("CR LF", "CR/LF"), value))
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


def private_program(h, config=None):
    """Copies talvo.exe into a folder of the run directory and returns its path; with `config`
    (bytes) the folder also gets the default configuration file talvo.INI."""
    folder = os.path.join(h.run_dir, "program")
    os.makedirs(folder, exist_ok=True)
    exe = os.path.join(folder, "talvo.exe")
    shutil.copy(program_exe(), exe)
    if config is not None:
        with open(os.path.join(folder, "talvo.INI"), "wb") as f:
            f.write(config)
    return exe


def wait_for(predicate, timeout, what, interval=0.1):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(interval)


def probe(h, *args, timeout=60):
    """(exit code or status, output) of the probe's verb: the test channel of the native
    program when one was started with program.start, else talvo_probe.exe in the prefix."""
    program = getattr(h, "program", None)
    if program is not None and program.kind == "native":
        return program.probe(*args, timeout=timeout)
    code, out = h.run(probe_exe(), args=[str(a) for a in args], timeout=timeout)
    return code, out


def cell_size(h):
    """(width, height) of a grid cell: what the program's font request gives in this prefix,
    measured by the probe with the same request."""
    code, out = probe(h, "cell")
    if code != 0:
        raise AssertionError("the probe's cell request failed with %r: %r; error output: %r"
                             % (code, out, getattr(h, "last_run_errors", "")))
    width, height = out.split()[:2]
    return int(width), int(height)


# ---- pixels ----

class Image:
    """An RGB picture read back through ImageMagick."""

    def __init__(self, path):
        data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                              stdout=subprocess.PIPE).stdout
        match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        self.width, self.height = int(match.group(1)), int(match.group(2))
        self.pixels = data[match.end():]

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def colours(self, left, top, right, bottom):
        """{colour: count} of the pixels in the rectangle (right and bottom exclusive)."""
        counts = {}
        for y in range(max(0, top), min(self.height, bottom)):
            for x in range(max(0, left), min(self.width, right)):
                c = self.at(x, y)
                counts[c] = counts.get(c, 0) + 1
        return counts

    def grey(self, x, y):
        r, g, b = self.at(x, y)
        return (r + g + b) // 3


def window_image(h, wid, name):
    path = os.path.join(h.run_dir, name)
    h.screenshot(path, wid)
    return Image(path)


# ---- the menu, through the mouse and screenshots ----

def menu_bar_items(h, wid):
    """x centres of the menu-bar items of the window, left to right, found from the dark
    pixels of the text in the menu bar (words are farther apart than their letters)."""
    image = window_image(h, wid, "menubar.png")
    columns = []
    for x in range(image.width):
        if any(image.grey(x, y) < 110 for y in range(2, 17)):
            columns.append(x)
    words = []
    for x in columns:
        if words and x - words[-1][1] <= 6:
            words[-1][1] = x
        else:
            words.append([x, x])
    return [(a + b) // 2 for a, b in words]


def visible_windows(h, proc):
    """The X windows of the process that are mapped (none yet: an empty list)."""
    try:
        out = h.xdotool("search", "--onlyvisible", "--pid", str(proc.pid))
    except RuntimeError:
        return []  # xdotool fails when it finds nothing
    return [int(w) for w in out.split()]


def geometry(h, wid):
    out = h.xdotool("getwindowgeometry", str(wid))
    x, y = re.search(r"Position: (-?\d+),(-?\d+)", out).groups()
    w, hh = re.search(r"Geometry: (\d+)x(\d+)", out).groups()
    return int(x), int(y), int(w), int(hh)


class Popup:
    """An open popup menu: its X window, where it is, and its items as seen on the screen."""

    def __init__(self, h, wid, items):
        self.h = h
        self.wid = wid
        self.x, self.y, self.width, self.height = geometry(h, wid)
        # The popup may still be drawing when it is first seen: look again until every item
        # and separator is there.
        end = time.monotonic() + 10
        while True:
            self.image = window_image(h, wid, "popup.png")
            try:
                self.rows = self._item_rows(items)
                break
            except AssertionError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.3)

    def _item_rows(self, items):
        """(top, bottom) of each item's text band, None for separators, in menu order."""
        image = self.image
        text_left = 24
        bands = []
        for y in range(2, image.height - 2):
            dark = min(image.grey(x, y) for x in range(text_left, image.width - 4))
            if dark < 200:
                if bands and y - bands[-1][1] <= 1:
                    bands[-1][1] = y
                else:
                    bands.append([y, y])
        # A separator is a line one or two pixels high; text is taller.
        shown = [None if bottom - top <= 2 else (top, bottom) for top, bottom in bands]
        if [row is None for row in shown] != [item is None for item in items]:
            raise AssertionError("popup shows %s, expected %s"
                                 % (["-" if r is None else "text" for r in shown], items))
        return shown

    def checked(self, index):
        top, bottom = self.rows[index]
        return any(self.image.grey(x, y) < 90
                   for y in range(top - 2, bottom + 3) for x in range(2, 20))

    def grayed(self, index):
        top, bottom = self.rows[index]
        darkest = min(self.image.grey(x, y)
                      for y in range(top, bottom + 1) for x in range(24, self.image.width - 4))
        return darkest > 100

    def marks(self):
        """For each item: "x" checked, "-" grayed, "." neither, " " separator."""
        out = ""
        for i, row in enumerate(self.rows):
            if row is None:
                out += " "
            elif self.checked(i):
                out += "x"
            elif self.grayed(i):
                out += "-"
            else:
                out += "."
        return out

    def click(self, index):
        top, bottom = self.rows[index]
        self.h.xdotool("mousemove", str(self.x + 40), str(self.y + (top + bottom) // 2),
                       "click", "1")


def _native_menus(h):
    """tests/e2e/program.py when the program started last is the native one (its menus are
    read from GTK's widgets through its test channel), else None."""
    started = getattr(h, "program", None)
    if started is None or started.kind != "native":
        return None
    import program
    return program


def open_popup(h, proc, wid, position):
    """Clicks menu-bar item `position` and returns the Popup once it shows."""
    if _native_menus(h):
        return _native_menus(h).native_open_popup(h, position)
    centres = menu_bar_items(h, wid)
    if len(centres) != len(MENU_BAR):
        raise AssertionError("menu bar shows %d items, expected %d" % (len(centres), len(MENU_BAR)))
    before = set(visible_windows(h, proc))
    h.xdotool("mousemove", "--window", str(wid), str(centres[position]), "9", "click", "1")

    def popup_window():
        new = [w for w in visible_windows(h, proc) if w not in before and w != wid]
        return new[0] if new else None

    popup = wait_for(popup_window, 15, "the %s popup to open" % MENU_BAR[position])
    return Popup(h, popup, POPUPS[position])


def close_popup(h, proc, wid, popup):
    """Escape closes the popup (and a second one leaves the menu bar) without choosing."""
    if _native_menus(h):
        return _native_menus(h).native_close_popup(h)
    for _ in range(2):
        if popup.wid not in visible_windows(h, proc):
            break
        try:
            h.xdotool("key", "--window", str(popup.wid), "Escape")
        except RuntimeError:
            pass  # the popup went away between the look and the key
        time.sleep(0.3)
    wait_for(lambda: popup.wid not in visible_windows(h, proc), 15, "the popup to close")
    leave_menu_bar(h, wid)


def _menu_bar_highlighted(h, wid):
    image = window_image(h, wid, "menubar.png")
    return any(b - r > 80 and r < 120 for x in range(image.width) for y in range(3, 15)
               for r, g, b in [image.at(x, y)])


def leave_menu_bar(h, wid):
    """After a popup closed with Escape the menu bar item stays selected: one more Escape."""
    for _ in range(3):
        if not _menu_bar_highlighted(h, wid):
            return
        try:
            h.xdotool("key", "--window", str(wid), "Escape")
        except RuntimeError:
            pass
        time.sleep(0.3)
    wait_for(lambda: not _menu_bar_highlighted(h, wid), 10, "the menu bar to be left")


def menu_marks(h, proc, wid, position):
    if _native_menus(h):
        return _native_menus(h).native_menu_marks(h, position)
    popup = open_popup(h, proc, wid, position)
    marks = popup.marks()
    close_popup(h, proc, wid, popup)
    return marks


def choose(h, proc, wid, position, index):
    """Chooses item `index` of popup `position` with the mouse."""
    if _native_menus(h):
        return _native_menus(h).native_choose(h, position, index)
    popup = open_popup(h, proc, wid, position)
    popup.click(index)
    wait_for(lambda: popup.wid not in visible_windows(h, proc), 15, "the popup to close")
    wait_for(lambda: not _menu_bar_highlighted(h, wid), 10, "the menu bar to be left")
