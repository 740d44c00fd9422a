"""Driving the program's dialogs and its file dialogs (Wine's common dialogs, GTK's
GtkFileChooserDialog) with real clicks and keys; the helpers have the same names for both
programs, so that a scenario reads the same.

With no window manager, Wine's dialogs take real input like this (measured): a mouse click on
a control always acts; a real key (xdotool key or type with no --window) reaches the control
that the last click gave the focus to. So every field is clicked first, then typed into, and
then read back through talvo_probe (WM_GETTEXT, CB_GETCURSEL, BM_GETCHECK from inside the
prefix); a round that did not take is repeated.

GTK's file chooser the same way, with what GTK adds (measured): nobody gives a window the X
input focus on the test display (the helpers give it to the chooser, and back to the main
window once the chooser has closed); keys go to the chooser's own X window, so that none can
reach the main window once the chooser has gone; the open dialog shows its name field (the
location entry) only on Ctrl+L, and completes a name inline ("CHANGED" shows "CHANGED.INI"
when that file is there, and that is what it opens); the filter box opens a menu that takes
Home, Down and Return; the name is confirmed with Return in the field (a click on Save may
only close a completion popup, whose pointer grab takes it), and a Return that follows the
last key too closely is dropped (confirm). Each step waits for what the test channel shows
(the field's text, the filter chosen, the dialog gone or the program's box), and a round that
did not take is repeated.
"""
import os
import re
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
FILE_NAME_ID = 1152     # edt1, the native chooser's name field stands for it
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
    # GTK's file chooser: its buttons, its name field (of the save dialog, or the open
    # dialog's location entry), its filter box.
    ("Button", "Save"): CONFIRM_BUTTON, ("Button", "Open"): CONFIRM_BUTTON,
    ("Button", "Cancel"): CANCEL_BUTTON, ("Entry", "GtkFileChooserEntry"): FILE_NAME_ID,
    ("ComboBox", "GtkComboBoxText"): FILTER_BOX,
}
NATIVE_CLASSES = {"Entry": "ListBox", "CheckButton": "Button", "Button": "Button",
                  "ComboBox": "ComboBox"}
NATIVE_CLASS_OF = {FILE_NAME_ID: FILE_NAME_EDIT}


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
        ident = NATIVE_IDS.get((kind, name if kind in ("Entry", "ComboBox") else label))
        if ident is None:
            return None
        c = cls.__new__(cls)
        c.cls, c.id, c.text = NATIVE_CLASS_OF.get(ident, NATIVE_CLASSES[kind]), ident, label
        c.rect = (int(left), int(top), int(right), int(bottom))
        # A widget that is not shown has the allocation of one pixel at the window's corner.
        c.visible = c.rect[2] - c.rect[0] > 1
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
        # A ComboBox's check column is its chosen item.
        cursel = c.check if c.cls == "ComboBox" else -1
        return {"check": c.check, "cursel": cursel, "count": 1, "item0": c.text, "text": c.text}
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


def _focus_dialog(h, title):
    """Gives the native chooser the X input focus (Wine's takes its own)."""
    if program.native():
        h.program.focus_dialog(title)


def _native_window(h, title, timeout=10):
    """The X window of the native program's dialog captioned `title`; None once it is gone.
    xdotool's search finds nothing at times while windows come and go (a window that goes in
    the middle of the search ends it), so an empty search counts only once the test channel
    has no such dialog either."""
    end = time.monotonic() + timeout
    while True:
        # (--all: xdotool's search takes any one of its conditions by default.)
        ids = h.xdotool("search", "--all", "--onlyvisible", "--pid", h.program.proc.pid,
                        "--name", "^%s$" % re.escape(title), check=False).split()
        if ids:
            return ids[0]
        if not shown(h, title):
            return None
        if time.monotonic() > end:
            raise AssertionError("the dialog %r is shown, but not found on the display" % title)
        time.sleep(0.1)


def _dialog_keys(h, title, *keys):
    """Keys to the native dialog's own window, which they can only reach while it is there:
    never to the main window once the dialog has closed. False when it is gone."""
    window = _native_window(h, title)
    if window is None:
        return False
    h.xdotool("key", "--window", window, "--delay", "50", *keys, check=False)
    return True


def _opening(h, title):
    """Whether the dialog is an open dialog (its confirm button says Open)."""
    return any(c.id == CONFIRM_BUTTON and c.text == "Open" for c in controls(h, title)[1:])


def file_name(h, title):
    """The text of the dialog's name field (what it proposes, or what was typed)."""
    return control(h, title, FILE_NAME_EDIT).text


def filter_name(h, title):
    """The filter chosen in the dialog's "Files of type" box, as it reads."""
    return item(h, title, FILTER_BOX)["text"]


def _name_shown(h, title, name, opening):
    try:
        text = control(h, title, FILE_NAME_EDIT, timeout=0).text
    except AssertionError:
        return False
    # GTK's open dialog completes a unique name inline: all that was typed, and the rest.
    return text == name or (opening and text.startswith(name))


def set_file_name(h, title, name, rounds=5, delay=50):
    """Replaces the file-name field's text with `name` by clicking it and typing, `delay` ms
    between the keys (for Wine's; the native dialog gets its keys queued, 5 ms apart)."""
    if program.native():
        opening = _opening(h, title)
        for _ in range(rounds):
            _focus_dialog(h, title)
            if opening and not _name_shown(h, title, "", True):
                _dialog_keys(h, title, "ctrl+l")  # the open dialog's location entry
            click(h, control(h, title, FILE_NAME_EDIT, timeout=10))
            _dialog_keys(h, title, "ctrl+a")
            # Sent to the dialog's window, the keys queue there in order: none is lost, and a
            # long path needs no pause between them.
            h.xdotool("type", "--window", _native_window(h, title), "--delay", "5", name)
            try:
                e2e.wait_for(lambda: _name_shown(h, title, name, opening), 5,
                             "the name in the field")
                return
            except TimeoutError:
                pass
        raise AssertionError("the file name field shows %r, not %r"
                             % (file_name(h, title), name))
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
    """Selects filter `index` (0 first) of the "Files of type" box with a click and keys (the
    box opens a list, Wine's, or a menu, GTK's: both take the same keys)."""
    for _ in range(rounds):
        if item(h, title, FILTER_BOX)["cursel"] == index:
            return
        click(h, control(h, title, "ComboBox", FILTER_BOX))
        real_keys(h, "Home", *(["Down"] * index), "Return")
        try:
            e2e.wait_for(lambda: item(h, title, FILTER_BOX)["cursel"] == index, 3,
                         "filter %d chosen" % index)
            return
        except TimeoutError:
            pass
    raise AssertionError("the filter box shows item %d, not %d"
                         % (item(h, title, FILTER_BOX)["cursel"], index))


def box_shown(h):
    """Whether a message box of the program is shown."""
    if program.native():
        return e2e.probe(h, "boxes")[1] != ""
    return shown(h, e2e.PROGRAM_TITLE)


def _back_to_main_window(h):
    """With the dialog gone, the native main window gets the focus again (the desktop's part)."""
    if program.native():
        h.program.focus()


def confirm(h, title, rounds=5):
    """Confirms the name in the dialog's field: Wine's Save/Open button clicked, Return in
    GTK's field. Returns once the dialog has closed or the program shows a box over it (what
    it saw, for the messages)."""
    if not program.native():
        click_button(h, title, CONFIRM_BUTTON)
        e2e.wait_for(lambda: not shown(h, title) or box_shown(h), 20,
                     "the dialog %r to close or a box" % title)
        return "clicked"
    # GTK's chooser drops a Return that comes within about 0.1 s of the last change of the
    # name (measured: Return 0.05 to 0.12 s after the last key, or at once after the name was
    # read back from the field, left the dialog open with the name; from 0.12 to 0.15 s on,
    # every Return took; reading the field has no part in it). Only the dialog tells whether
    # it took: it closes or the program's box shows, 0.6 s after the key here, later under
    # load. So Return again while neither happens, each wait twice the last, so that a slow
    # answer is not cut short by a second Return (which starts the dialog's check again).
    wait = 2
    for attempt in range(rounds):
        if not _dialog_keys(h, title, "Return"):
            return "gone before Return %d" % (attempt + 1)
        try:
            return e2e.wait_for(lambda: ("gone" if not shown(h, title) else
                                         "box" if box_shown(h) else None), wait,
                                "the dialog %r to close or a box" % title) + \
                " after Return %d" % (attempt + 1)
        except TimeoutError:
            if attempt == rounds - 1:
                raise
            wait *= 2


def confirm_file(h, title, name, filter_index):
    """Picks the filter, types `name` and confirms it; returns once the dialog has closed."""
    wait_shown(h, title)
    _focus_dialog(h, title)
    choose_filter(h, title, filter_index)
    set_file_name(h, title, name)
    seen = confirm(h, title)
    try:
        wait_gone(h, title)
    except TimeoutError:
        raise AssertionError("the dialog %r stays with the name %r (confirmed: %s); the "
                             "program's box says %r"
                             % (title, file_name(h, title), seen, box_texts(h)))
    _back_to_main_window(h)


def cancel_file(h, title):
    """Cancels the dialog with its Cancel button."""
    click_button(h, title, CANCEL_BUTTON)
    wait_gone(h, title)
    _back_to_main_window(h)


def box_texts(h):
    """The texts of the program's message box shown now: Wine's box, those of its controls
    (its text among them); the native one, its text. [] when none is shown."""
    if program.native():
        code, out = e2e.probe(h, "box")
        return [out.rstrip("\n")] if code == 0 else []
    return [c.text for c in controls(h, e2e.PROGRAM_TITLE)]


def answer_box(h, message, over=None):
    """Waits for the program's box, checks that it says `message`, and answers it with a click
    on OK; the focus then goes back to dialog `over` or the main window."""
    wait_shown(h, e2e.PROGRAM_TITLE)
    texts = e2e.wait_for(lambda: box_texts(h) or None, 20, "the texts of the box")
    assert message in texts, "the box says %r, not %r" % (texts, message)
    click_button(h, e2e.PROGRAM_TITLE, 1)
    wait_gone(h, e2e.PROGRAM_TITLE)
    if over is not None:
        assert shown(h, over), "the dialog %r closed" % over
        _focus_dialog(h, over)
    else:
        _back_to_main_window(h)


def typed_path(*parts):
    """A relative path as the user types it into the program's dialog: backslashes for the
    exe's, slashes for the native one's."""
    return ("/" if program.native() else "\\").join(parts)


def program_path(path):
    """The path as the program names it (in the pointer file): on drive Z: for the exe, the
    absolute path for the native program."""
    if program.native():
        return os.path.abspath(path)
    return windows_path(path)


def click_menu_bar(h, wid, position):
    """Clicks a command of the menu bar itself (STATUS, STRINGS, RESPONSES)."""
    centres = e2e.menu_bar_items(h, wid)
    h.xdotool("mousemove", "--window", str(wid), str(centres[position]), "9", "click", "1")


def menu_marks(h, proc, wid, position):
    """e2e.menu_marks for both programs: for each item of the popup of menu-bar item
    `position`, x checked, - grayed, . neither, space a separator. Wine's popup is read from the
    screen; the native one from the test channel's menu (what the GTK check items are set
    from), since GTK draws a box beside every check item, checked or not, which the screen
    reading takes for a mark."""
    if not program.native():
        return e2e.menu_marks(h, proc, wid, position)
    code, out = e2e.probe(h, "menu")
    assert code == 0, out
    marks = ""
    for line in out.splitlines():
        place, rest = line.split(" ", 1)
        if "." not in place or int(place.split(".")[0]) != position:
            continue
        fields = dict(f.split("=", 1) for f in rest.split(" ")[:3])
        if fields["type"] == "2048":
            marks += " "
        elif int(fields["state"]) & 8:
            marks += "x"
        elif int(fields["state"]) & 3:
            marks += "-"
        else:
            marks += "."
    return marks


def context_command(h, proc, wid, name, at=(20, 50)):
    """Chooses `name` from the right-click menu with the mouse. Wine's menu is read from the
    screen (extras_support); the native one's items and their places from the test channel."""
    import extras_support as extras
    cells = extras.Cells(h, wid)
    if not program.native():
        extras.context_command(h, proc, wid, cells, name, at=at)
        return

    def items():
        code, out = e2e.probe(h, "popup")
        if code != 0:
            return None
        found = {}
        for line in out.splitlines():
            left, top, right, bottom, sensitive, label = line.split(" ", 5)
            if int(right) <= int(left):
                return None  # not laid out yet
            found[label] = (int(left), int(top), int(right), int(bottom), sensitive == "1")
        return found or None

    extras.click(h, wid, cells, at, button=3)
    shown_items = e2e.wait_for(items, 15, "the right-click menu")
    assert name in shown_items, "%r not in the menu %s" % (name, list(shown_items))
    left, top, right, bottom, sensitive = shown_items[name]
    assert sensitive, "%r is grayed in the right-click menu" % name
    # The pointer enters the item before the button goes down on it.
    h.xdotool("mousemove", (left + right) // 2, (top + bottom) // 2)
    time.sleep(0.2)
    h.xdotool("click", 1)
    e2e.wait_for(lambda: e2e.probe(h, "popup")[0] != 0, 15, "the right-click menu to close")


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


def too_long_path(h):
    """What the user types for a path the program refuses. Wine's dialog: TOO_LONG_NAME, beyond
    its MAX_PATH. The native one holds any path Linux takes; the program refuses one longer than
    the 512 bytes of its path buffer: 513 bytes here, in folders that are there (GTK itself
    refuses a folder that is not, with a message of its own)."""
    if not program.native():
        assert len(TOO_LONG_NAME) == 275
        return TOO_LONG_NAME
    return longest_path(h, 513)


def longest_path(h, size=512):
    """An absolute path of `size` bytes, its folders made in the run directory (Linux takes 255
    bytes a name): folders of 200 "d"s, then a file name of "f"s."""
    folder = os.path.join(h.run_dir, "long")
    while size - len(folder.encode()) - 1 > 255:
        room = size - len(folder.encode()) - 1
        folder = os.path.join(folder, "d" * min(200, room - 2))
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "f" * (size - len(folder.encode()) - 1))
    assert len(path.encode()) == size, len(path.encode())
    return path


def longest_name(h, folder):
    """(typed, path): what the user types in a dialog that opens in `folder` for the longest
    path it and the program take, and that path. Wine's dialog: 259 characters (MAX_PATH and
    its NUL), a name typed in its folder. The native one: the 512 bytes of the program's
    buffer, typed whole."""
    if program.native():
        path = longest_path(h, 512)
        return path, path
    typed = "f" * (259 - len(windows_path(folder)) - 1)
    return typed, os.path.join(folder, typed)


def refuse_too_long(h, title, message):
    """Types too_long_path into dialog `title`, confirms, and expects the program's `message`
    in a box of its own while the dialog stays open; answers the box and cancels the dialog."""
    wait_shown(h, title)
    set_file_name(h, title, too_long_path(h), delay=12)
    confirm(h, title)
    answer_box(h, message, over=title)
    cancel_file(h, title)
