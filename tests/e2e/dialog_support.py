"""Driving the program's dialogs and Wine's common file dialogs with real clicks and keys.

With no window manager, Wine's dialogs take real input like this (measured): a mouse click on
a control always acts; a real key (xdotool key or type with no --window) reaches the control
that the last click gave the focus to. So every field is clicked first, then typed into, and
then read back through talvo_probe (WM_GETTEXT, CB_GETCURSEL, BM_GETCHECK from inside the
prefix); a round that did not take is repeated.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402

# Controls of Wine's file dialogs (the ids of the classic templates).
FILE_NAME_EDIT = "Edit"
FILTER_BOX = 1136       # cmb1, "Files of type"
CONFIRM_BUTTON = 1      # Save / Open
CANCEL_BUTTON = 2
# The program's own dialogs.
STATUS = "STATUS"
ABOUT = "About TALVO"
SAVE_CONFIGURATION = "    SAVE CONFIGURATION"
LOAD_CONFIGURATION = "    LOAD CONFIGURATION"
RECORD = "    FILE TO RECORD DATA"


# The native program's own dialogs through its test channel. GTK widgets have no control ids:
# the channel names them by kind and label ("CheckButton ... Stop on error", an Entry by its
# field's name), and these are the ids and classes of the Win32 templates for the same
# controls, so that a scenario names a control once for both programs.
NATIVE_IDS = {
    ("Entry", "Received"): 1000, ("Entry", "Transmitted"): 1001, ("Entry", "Errors"): 1002,
    ("CheckButton", "Stop on error"): 1003, ("CheckButton", "Release when minimized"): 1004,
    ("Button", "CLEAR"): 1005, ("CheckButton", "CR/LF execute"): 1006, ("Button", "OK"): 1,
}
NATIVE_CLASSES = {"Entry": "ListBox", "CheckButton": "Button", "Button": "Button"}


class Control:
    def __init__(self, line):
        parts = line.split(" ", 7)
        self.cls = parts[0]
        self.id = int(parts[1])
        self.rect = tuple(int(v) for v in parts[2:6])
        self.visible = parts[6] == "1"
        self.text = parts[7] if len(parts) > 7 else ""
        self.check = -1

    @classmethod
    def native(cls, line):
        """A line of the native channel: kind, name, left, top, right, bottom, check, label
        (an Entry's label is its text); None for a widget the table does not name."""
        kind, name, left, top, right, bottom, check, label = line.split(" ", 7)
        ident = NATIVE_IDS.get((kind, name if kind == "Entry" else label))
        if ident is None:
            return None
        c = cls.__new__(cls)
        c.cls, c.id, c.visible, c.text = NATIVE_CLASSES[kind], ident, True, label
        c.rect = (int(left), int(top), int(right), int(bottom))
        c.check = int(check)
        return c

    def centre(self):
        left, top, right, bottom = self.rect
        return (left + right) // 2, (top + bottom) // 2


def controls(h, title):
    """The window captioned `title` (first) and its child windows; [] when it is not shown."""
    code, out = e2e.probe(h, "controls", title)
    if code != 0:
        return []
    if program.native():
        found = [Control.native(line) for line in out.splitlines() if line.strip()]
        # The channel lists the widgets inside the window; the window stands first here.
        window = Control("Window 0 0 0 0 0 1 " + title)
        return [window] + sorted((c for c in found if c is not None), key=lambda c: c.id)
    return [Control(line) for line in out.splitlines() if line.strip()]


def control(h, title, cls=None, id=None, timeout=20):
    """The first visible control of the class and/or id, looked for up to `timeout` seconds:
    on a loaded machine one look of the probe (a Wine process of its own) can miss a dialog
    that is there."""
    end = time.monotonic() + timeout
    while True:
        found = controls(h, title)
        for c in found[1:]:
            if (cls is None or c.cls == cls) and (id is None or c.id == id) and c.visible:
                return c
        if time.monotonic() > end:
            raise AssertionError("%r has no visible control %s %s; it has %s"
                                 % (title, cls, id, [(c.cls, c.id, c.text) for c in found]))
        time.sleep(0.3)


def item(h, title, id):
    """{"check": n, "cursel": n, "count": n, "item0": text, "text": text} of control `id`."""
    if program.native():
        found = [c for c in controls(h, title)[1:] if c.id == id]
        if not found:
            raise AssertionError("no control %d in %r" % (id, title))
        c = found[0]
        return {"check": c.check, "cursel": -1, "count": 1, "item0": c.text, "text": c.text}
    code, out = e2e.probe(h, "item", title, id)
    if code != 0:
        raise AssertionError("no control %d in %r: %s" % (id, title, out))
    first, second = out.split("\n", 1)
    values = dict(pair.split("=", 1) for pair in first.strip().split(" ", 3))
    values["text"] = second.rstrip("\r\n")[len("text="):]
    for key in ("check", "cursel", "count"):
        values[key] = int(values[key])
    values["item0"] = values["item0"].rstrip("\r")
    return values


def shown(h, title):
    return bool(controls(h, title))


def wait_shown(h, title, timeout=20):
    e2e.wait_for(lambda: shown(h, title), timeout, "the dialog %r" % title)


def wait_gone(h, title, timeout=20):
    e2e.wait_for(lambda: not shown(h, title), timeout, "the dialog %r to close" % title)


def click(h, c):
    x, y = c.centre()
    h.xdotool("mousemove", x, y, "click", "1")
    time.sleep(0.2)


def click_button(h, title, id):
    click(h, control(h, title, "Button", id))


def real_keys(h, *keys):
    """Key presses as the keyboard makes them, to whatever has the focus."""
    h.xdotool("key", "--delay", "50", *keys)


def set_file_name(h, title, name, rounds=5, delay=50):
    """Replaces the file-name field's text with `name` by clicking it and typing, `delay` ms
    between the keys."""
    for _ in range(rounds):
        edit = control(h, title, FILE_NAME_EDIT)
        if edit.text == name:
            return
        click(h, edit)
        real_keys(h, "End", "shift+Home", "BackSpace")
        h.xdotool("type", "--delay", str(delay), name)
        time.sleep(0.3)
    raise AssertionError("the file name field shows %r, not %r"
                         % (control(h, title, FILE_NAME_EDIT).text, name))


def choose_filter(h, title, index, rounds=5):
    """Selects filter `index` (0 first) of the "Files of type" box with a click and keys."""
    for _ in range(rounds):
        if item(h, title, FILTER_BOX)["cursel"] == index:
            return
        click(h, control(h, title, "ComboBox", FILTER_BOX))
        real_keys(h, "Home", *(["Down"] * index), "Return")
        time.sleep(0.3)
    raise AssertionError("the filter box shows item %d, not %d"
                         % (item(h, title, FILTER_BOX)["cursel"], index))


def confirm_file(h, title, name, filter_index):
    """Types `name`, picks the filter and confirms with the Save/Open button."""
    wait_shown(h, title)
    choose_filter(h, title, filter_index)
    set_file_name(h, title, name)
    click_button(h, title, CONFIRM_BUTTON)
    wait_gone(h, title)


def click_menu_bar(h, wid, position):
    """Clicks a command of the menu bar itself (STATUS, STRINGS, RESPONSES)."""
    centres = e2e.menu_bar_items(h, wid)
    h.xdotool("mousemove", "--window", str(wid), str(centres[position]), "9", "click", "1")


def windows_path(unix_path):
    """The path as a Wine program sees it on drive Z:."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def choose_exit(h, proc, wid):
    """FILES, Exit with the mouse; unlike e2e.choose it does not look at the window afterwards,
    which goes away with the process."""
    popup = e2e.open_popup(h, proc, wid, 0)
    popup.click(3)


# A name the dialog cannot hold: 275 characters typed into the name field, in folders below
# the dialog's own (the path it would build is longer still).
TOO_LONG_NAME = "\\".join(["d" * 50] * 5) + "\\" + "f" * 20


def refuse_too_long(h, title, message):
    """Types TOO_LONG_NAME into dialog `title`, confirms, and expects the program's `message`
    in a box of its own while the dialog stays open; answers the box and cancels the dialog."""
    assert len(TOO_LONG_NAME) == 275
    wait_shown(h, title)
    set_file_name(h, title, TOO_LONG_NAME, delay=12)
    click_button(h, title, CONFIRM_BUTTON)
    wait_shown(h, e2e.PROGRAM_TITLE)
    texts = [c.text for c in controls(h, e2e.PROGRAM_TITLE)]
    assert message in texts, "the box says %r, not %r" % (texts, message)
    click_button(h, e2e.PROGRAM_TITLE, 1)
    wait_gone(h, e2e.PROGRAM_TITLE)
    assert shown(h, title), "the dialog closed after the refusal"
    click_button(h, title, CANCEL_BUTTON)
    wait_gone(h, title)
