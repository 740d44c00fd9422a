"""Helpers for the tests of the mouse selection and the right-click menu: cells as window
pixels, drags with real button presses, the right-click menu read from its screenshot and
clicked, and the X clipboard through xclip on the harness's display.

    cells = extras.Cells(h, wid)                  # the cell size (probe) and the client's top
    extras.drag(h, wid, cells, (0, 0), (2, 10))   # press on row 0 col 0, release on row 2 col 10
    extras.context_command(h, app, wid, cells, "Copy")
    extras.clipboard(h)                           # the CLIPBOARD selection's text (UTF-8)
    with extras.ClipboardOwner(h, "text"):        # xclip serves the text until the block ends
        extras.context_command(h, app, wid, cells, "Paste")
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import screen_text  # noqa: E402

# The menu's items as they show, None for the separator.
MENU = ["Copy", "Copy as hex", "Paste", "Select all", None, "Send file...", "Log to file..."]
MENU_SENDING = ["Copy", "Copy as hex", "Paste", "Select all", None, "Stop sending",
                "Log to file..."]
MENU_LOGGING = ["Copy", "Copy as hex", "Paste", "Select all", None, "Send file...", "Stop log"]


class Cells:
    def __init__(self, h, wid):
        self.h, self.wid = h, wid
        self.width, self.height = e2e.cell_size(h)
        self.top = screen_text.client_top(e2e.window_image(h, wid, "cells.png"))

    def centre(self, row, column):
        """Window pixel of the cell's centre (the window's X picture includes the menu bar)."""
        return column * self.width + self.width // 2, self.top + row * self.height + self.height // 2


def drag(h, wid, cells, start, end, ctrl=False, steps=4):
    """Presses the left button on cell `start`, moves in `steps` to cell `end`, releases."""
    x0, y0 = cells.centre(*start)
    x1, y1 = cells.centre(*end)
    if ctrl:
        h.xdotool("keydown", "--window", str(wid), "Control_L")
    h.xdotool("mousemove", "--window", str(wid), str(x0), str(y0))
    h.xdotool("mousedown", "1")
    for i in range(1, steps + 1):
        x = x0 + (x1 - x0) * i // steps
        y = y0 + (y1 - y0) * i // steps
        h.xdotool("mousemove", "--window", str(wid), str(x), str(y))
        time.sleep(0.05)
    h.xdotool("mouseup", "1")
    if ctrl:
        h.xdotool("keyup", "--window", str(wid), "Control_L")
    time.sleep(0.3)


def click(h, wid, cells, cell, button=1):
    x, y = cells.centre(*cell)
    h.xdotool("mousemove", "--window", str(wid), str(x), str(y), "click", str(button))


def open_menu(h, app, wid, cells, at=(20, 50), items=None):
    """Right-clicks cell `at` and returns the e2e.Popup of the menu once it shows."""
    before = set(e2e.visible_windows(h, app))
    click(h, wid, cells, at, button=3)

    def menu_window():
        new = [w for w in e2e.visible_windows(h, app) if w not in before and w != wid]
        return new[0] if new else None

    popup = e2e.wait_for(menu_window, 15, "the right-click menu")
    return Menu(h, popup, items or MENU)


class Menu(e2e.Popup):
    """e2e.Popup for the right-click menu, whose grayed items (light grey text, which the menu
    bar's popups hardly have) must not fall apart into bands: a row counts as text when it is
    darker than the light grey, and a separator is a line across the whole menu."""

    def _item_rows(self, items):
        image = self.image
        bands = []
        for y in range(2, image.height - 2):
            greys = [image.grey(x, y) for x in range(4, image.width - 4)]
            if min(greys) < 220:
                line = sum(1 for g in greys if g < 220) > len(greys) * 0.8
                if bands and y - bands[-1][1] <= 2 and bands[-1][2] == line:
                    bands[-1][1] = y
                else:
                    bands.append([y, y, line])
        shown = [None if line else (top, bottom) for top, bottom, line in bands]
        if [row is None for row in shown] != [item is None for item in items]:
            raise AssertionError("menu shows %s, expected %s"
                                 % (["-" if r is None else "text" for r in shown], items))
        return shown


def context_command(h, app, wid, cells, name, at=(20, 50), items=None):
    """Chooses `name` from the right-click menu with the mouse."""
    items = items or MENU
    popup = open_menu(h, app, wid, cells, at, items)
    if popup.grayed(items.index(name)):
        raise AssertionError("%r is grayed in the right-click menu" % name)
    popup.click(items.index(name))
    e2e.wait_for(lambda: popup.wid not in e2e.visible_windows(h, app), 15, "the menu to close")
    time.sleep(0.3)


def _env(h):
    return dict(os.environ, DISPLAY=h.display)


def clipboard(h, target="UTF8_STRING"):
    """The text of the CLIPBOARD selection, decoded as UTF-8 (None when nobody owns it)."""
    done = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-target", target],
                          env=_env(h), stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    if done.returncode != 0:
        return None
    return done.stdout.decode("utf-8")


def wait_clipboard(h, expected, timeout=15):
    """Waits until the clipboard holds `expected`; returns what it last held."""
    end = time.monotonic() + timeout
    while True:
        text = clipboard(h)
        if text == expected or time.monotonic() > end:
            return text
        time.sleep(0.3)


class ClipboardOwner:
    """xclip in the foreground owning the CLIPBOARD selection with `text` (UTF-8), ended by its
    PID when the block ends."""

    def __init__(self, h, text):
        self.h, self.text = h, text
        self.proc = None

    def __enter__(self):
        self.proc = subprocess.Popen(
            ["xclip", "-selection", "clipboard", "-i", "-quiet"], env=_env(self.h),
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=_die_with_parent)
        self.proc.stdin.write(self.text.encode("utf-8"))
        self.proc.stdin.close()
        e2e.wait_for(lambda: clipboard(self.h) == self.text, 15, "xclip to own the clipboard")
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)


def _die_with_parent():
    try:
        import ctypes
        ctypes.CDLL(None).prctl(1, 15)  # PR_SET_PDEATHSIG, SIGTERM
    except Exception:
        pass
