"""Helpers for the tests of the mouse selection and the right-click menu, for both programs:
cells as window pixels, drags with real button presses, the right-click menu clicked with the
mouse, the file dialogs of Send file and Log to file, and the X clipboard through xclip on the
harness's display.

    cells = extras.Cells(h, wid)                  # the cell size (probe) and the client's top
    extras.drag(h, wid, cells, (0, 0), (2, 10))   # press on row 0 col 0, release on row 2 col 10
    popup = extras.open_menu(h, app, wid, cells)  # popup.marks(): ".-" per item, " " separator
    extras.close_menu(h, app, wid, popup)         # Escape, nothing chosen
    extras.context_command(h, app, wid, cells, "Copy")
    extras.choose_file(h, title, name, 0, folder) # a file dialog: the name, the filter, confirm
    extras.clipboard(h)                           # the CLIPBOARD selection's text (UTF-8)
    with extras.ClipboardOwner(h, "text"):        # xclip serves the text until the block ends
        extras.context_command(h, app, wid, cells, "Paste")

The exe's menu is read from its screenshot (Wine keeps it inside its process); the native
program's through its test channel (the popup verb: each item's label, whether it can be
chosen, where it is), and clicked where the channel says.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e
import native_support  # noqa: E402
import program  # noqa: E402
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
    # GTK reads Ctrl from the pointer event's state, which only a real key press (XTEST, no
    # --window) sets; Wine takes the key sent to its window.
    ctrl_target = [] if program.native() else ["--window", str(wid)]
    if ctrl:
        h.xdotool("keydown", *ctrl_target, "Control_L")
    h.xdotool("mousemove", "--window", str(wid), str(x0), str(y0))
    h.xdotool("mousedown", "1")
    for i in range(1, steps + 1):
        x = x0 + (x1 - x0) * i // steps
        y = y0 + (y1 - y0) * i // steps
        h.xdotool("mousemove", "--window", str(wid), str(x), str(y))
        time.sleep(0.05)
    h.xdotool("mouseup", "1")
    if ctrl:
        h.xdotool("keyup", *ctrl_target, "Control_L")
    time.sleep(0.3)


def click(h, wid, cells, cell, button=1):
    x, y = cells.centre(*cell)
    h.xdotool("mousemove", "--window", str(wid), str(x), str(y), "click", str(button))


def open_menu(h, app, wid, cells, at=(20, 50), items=None):
    """Right-clicks cell `at` and returns the menu (Menu or NativeMenu) once it shows, with
    the items `items` (default MENU)."""
    if program.native():
        return NativeMenu.open(h, wid, cells, at, items or MENU)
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


class NativeMenu:
    """The native program's right-click menu as its test channel describes it: the labels
    must be `items` (None the separator), and an item can be chosen unless grayed."""

    def __init__(self, h, shown, items):
        self.h, self.items = h, items
        self.labels = [label for label, _, _ in shown]
        expected = ["-" if item is None else item for item in items]
        if self.labels != expected:
            raise AssertionError("menu shows %s, expected %s" % (self.labels, expected))
        self.sensitive = [sensitive for _, sensitive, _ in shown]
        self.rects = [rect for _, _, rect in shown]
        # Where the menu is, as e2e.Popup has it (the items' union, in root pixels).
        self.x = min(r[0] for r in self.rects)
        self.y = min(r[1] for r in self.rects)
        self.width = max(r[2] for r in self.rects) - self.x
        self.height = max(r[3] for r in self.rects) - self.y

    @staticmethod
    def shown(h):
        """[(label, sensitive, (left, top, right, bottom))] in root pixels of the menu shown
        and laid out; None while there is none."""
        status, out = e2e.probe(h, "popup")
        if status != 0:
            return None
        items = []
        for line in out.splitlines():
            left, top, right, bottom, sensitive, label = line.split(" ", 5)
            items.append((label, sensitive == "1",
                          (int(left), int(top), int(right), int(bottom))))
        return items if items and all(r[2] > r[0] for _, _, r in items) else None

    @classmethod
    def open(cls, h, wid, cells, at, items):
        click(h, wid, cells, at, button=3)
        return cls(h, e2e.wait_for(lambda: cls.shown(h), 15, "the right-click menu"), items)

    def grayed(self, index):
        return not self.sensitive[index]

    def marks(self):
        """For each item: "-" grayed, "." not, " " separator (as e2e.Popup.marks)."""
        return "".join(" " if label == "-" else "." if sensitive else "-"
                       for label, sensitive in zip(self.labels, self.sensitive))

    def click(self, index):
        left, top, right, bottom = self.rects[index]
        # The pointer enters the item (GTK selects it) before the button goes down and up.
        self.h.xdotool("mousemove", (left + right) // 2, (top + bottom) // 2)
        time.sleep(0.2)
        self.h.xdotool("click", 1)

    def closed(self):
        return self.shown(self.h) is None


def menu_closed(h, app, popup):
    if isinstance(popup, NativeMenu):
        return popup.closed()
    return popup.wid not in e2e.visible_windows(h, app)


def close_menu(h, app, wid, popup):
    """Escape closes the right-click menu without choosing anything."""
    if not isinstance(popup, NativeMenu):
        e2e.close_popup(h, app, wid, popup)
        return
    h.xdotool("key", "Escape")
    e2e.wait_for(popup.closed, 15, "the menu to close")
    h.program.focus(wid)


def context_command(h, app, wid, cells, name, at=(20, 50), items=None):
    """Chooses `name` from the right-click menu with the mouse."""
    items = items or MENU
    popup = open_menu(h, app, wid, cells, at, items)
    if popup.grayed(items.index(name)):
        raise AssertionError("%r is grayed in the right-click menu" % name)
    popup.click(items.index(name))
    e2e.wait_for(lambda: menu_closed(h, app, popup), 15, "the menu to close")
    time.sleep(0.3)


def choose_file(h, title, name, filter_index, folder, saving=True):
    """Confirms the file dialog captioned `title` with the file `name` in `folder`: Wine's
    dialog with the name typed and filter `filter_index` picked (its folder is the program's
    own, `folder`); the native GTK dialog with the whole path typed, its filter left as it
    opens (the first; `filter_index` only matters where a name gets no extension)."""
    if not program.native():
        import dialog_support as d
        d.confirm_file(h, title, name, filter_index)
        return
    gtk_confirm_file(h, h.program, title, os.path.join(folder, name), saving)


def gtk_confirm_file(h, talvo, title, path, saving=True):
    """Types `path` into the GTK file dialog `title` and confirms it with a click on its Save
    or Open button; the main window has the focus again afterwards."""
    dialog = h.window_id(talvo.proc, title)

    def typed():
        status, out = talvo.probe("controls", title)
        return status == 0 and any(line.startswith("Entry ") and line.endswith(" " + path)
                                   for line in out.splitlines())

    # The save dialog's name field has the focus; the open dialog's location field opens with
    # Ctrl+L. Either way the whole path is typed there, again when a loaded machine lost keys
    # while the field was still coming up.
    for attempt in range(4):
        h.xdotool("windowfocus", "--sync", dialog)
        time.sleep(0.5)
        if not saving:
            h.xdotool("key", "--window", dialog, "ctrl+l")
            time.sleep(0.5)
        h.xdotool("key", "--window", dialog, "ctrl+a")
        h.xdotool("type", "--window", dialog, path)
        try:
            e2e.wait_for(typed, 5, "the path in the dialog's field")
            break
        except TimeoutError:
            if attempt == 3:
                raise
    # Confirmed by a click on its Open or Save button (a Return may only end the field's
    # completion), again while the dialog stays.
    button = "Save" if saving else "Open"
    for attempt in range(3):
        status, out = talvo.probe("controls", title)
        if status != 0:
            break
        for line in out.splitlines():
            kind, _, left, top, right, bottom, _, label = line.split(" ", 7)
            if kind == "Button" and label == button:
                # The pointer enters the button before it presses it.
                h.xdotool("mousemove", (int(left) + int(right)) // 2,
                          (int(top) + int(bottom)) // 2)
                time.sleep(0.3)
                h.xdotool("click", 1)
                break
        try:
            e2e.wait_for(lambda: talvo.probe("controls", title)[0] != 0, 10,
                         "the file dialog to close")
            break
        except TimeoutError:
            h.screenshot(os.path.join(h.run_dir, "dialog%d.png" % attempt))
            if attempt == 2:
                raise
    talvo.focus()


def native_cells(h):
    """(cursor, rows) of the native program's grid: rows[r] = (the bytes of the text plane,
    the attributes as a text of hexadecimal digits, 0 sent, 1 received)."""
    status, out = e2e.probe(h, "cells")
    if status != 0:
        raise AssertionError("cells: %r" % out)
    return native_support.parse_cells(out)


def private_data_home(h):
    """The environment for program.start that keeps GTK's note of the files its dialogs chose
    ($XDG_DATA_HOME/recently-used.xbel) in the test's own folder, not the user's."""
    folder = os.path.join(h.run_dir, "data")
    os.makedirs(folder, exist_ok=True)
    return {"XDG_DATA_HOME": folder}


def _env(h):
    return dict(os.environ, DISPLAY=h.display)


def clipboard(h, target="UTF8_STRING"):
    """The text of the CLIPBOARD selection, decoded as UTF-8 (None when nobody owns it)."""
    done = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-target", target],
                          env=_env(h), stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    if done.returncode != 0:
        return None
    # (A text cut inside a character still shows, for the difference to be seen.)
    return done.stdout.decode("utf-8", errors="replace")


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
