"""Which program a scenario drives: the Win32 exe under Wine, or the native GTK program. A
scenario written against this module runs on both; TALVO_PROGRAM chooses (win, the default,
or native), and each build tree registers the scenarios with its own value.

    with e2e.Harness() as h:
        com1 = h.add_port(1)                      # the ports first, as for the exe
        talvo = program.start(h, config=b"...")   # the configuration file of the start
        wid = talvo.window()                      # the main window, mapped, with its title
        talvo.probe("command", 40052)             # (status, text), the probe's verbs
        talvo.config_file                         # the talvo.INI that Alt+S writes
        talvo.proc.wait(30)                       # the process: pid, wait, errors, running
        program.focus_elsewhere(h, 5)             # another window takes the focus a while

e2e.open_popup, close_popup, menu_marks and choose drive either program's menu bar with the
real pointer: the exe's popups read from screenshots, the native ones from the GTK widgets
through the test channel (native_open_popup and its kin here).

Both run on the harness's Xvfb with the harness's ports and with the pty shim, so the peers'
modem lines, termios records and purges read the same for both:
  win     a private copy of talvo.exe (its configuration folder is the copy's folder),
          started with `wine`, the ports from the prefix's registry, the probe talvo_probe.exe.
  native  build/native/talvo with `--port COMn=PATH` for every COM number (those the test did
          not map point at a missing path, as the harness does for Wine), its configuration
          folder $XDG_CONFIG_HOME/talvo in the run directory, its test channel (TALVO_PROBE)
          answering the same verbs.

e2e_support.probe(h, ...) and cell_size(h) ask the program started last in the harness, so
helpers written for the exe (screen_text.Reader, the dialog helpers) serve both.

Focus. Nothing on the test display is a window manager. Wine gives its windows the focus
itself; a GTK window takes key events only while it has the input focus, which nobody hands
back when a dialog closes, nor to a dialog that opens. focus() and focus_dialog(title) give
it, as a desktop would (no-ops for the exe, whose focus Wine keeps itself).
"""
import ctypes
import ctypes.util
import os
import re
import subprocess
import time

import e2e_support as e2e
import native_support
from talvo_harness import MISSING_DEVICE, PORT_COUNT, WineProcess, _die_with_parent, _log

WIN = "win"
NATIVE = "native"


def kind():
    value = os.environ.get("TALVO_PROGRAM", WIN)
    if value not in (WIN, NATIVE):
        raise ValueError("TALVO_PROGRAM must be win or native, not %r" % value)
    return value


def native():
    return kind() == NATIVE


def native_path():
    return os.environ.get("TALVO_NATIVE_PROGRAM") or os.path.join(
        os.environ.get("TALVO_NATIVE_DIR", "build/native"), "talvo")


class WinProgram:
    kind = WIN

    def __init__(self, h, config=None, args=(), env=None):
        self.h = h
        self.exe = e2e.private_program(h, config)
        self.folder = os.path.dirname(self.exe)
        self.config_file = os.path.join(self.folder, "talvo.INI")
        self.proc = h.start(self.exe, args, env=env)
        self.wid = None

    def window(self, timeout=30):
        self.wid = self.h.window_id(self.proc, name="T A L V O", timeout=timeout)
        return self.wid

    def probe(self, *args, timeout=60):
        code, out = self.h.run(e2e.probe_exe(), args=[str(a) for a in args], timeout=timeout)
        return code, out

    def focus(self, wid=None):
        pass

    def focus_dialog(self, title):
        pass

    def title(self):
        return self.h.window_name(self.wid or self.window())


class NativeProgram:
    kind = NATIVE

    def __init__(self, h, config=None, args=(), env=None):
        self.h = h
        self.config_home = os.path.join(h.run_dir, "config")
        self.folder = os.path.join(self.config_home, "talvo")
        os.makedirs(self.folder, exist_ok=True)
        self.config_file = os.path.join(self.folder, "talvo.INI")
        if config is not None:
            with open(self.config_file, "wb") as f:
                f.write(config)
        index = len(h._processes)
        self.socket_path = os.path.join(h.run_dir, "probe%d.sock" % index)
        command = [native_path()]
        for n in range(1, PORT_COUNT + 1):
            command += ["--port", "COM%d=%s" % (n, h._mapping.get(n, MISSING_DEVICE))]
        command += [str(a) for a in args]
        full_env = dict(os.environ)
        full_env.update({
            "DISPLAY": h.start_display(), "XDG_CONFIG_HOME": self.config_home,
            "TALVO_PROBE": self.socket_path, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
            # The shim answers the modem-line ioctls of the ptys and records lines, line
            # settings and purges for the peers, as it does for Wine. It comes before the
            # sanitizer runtime of the debug build, which then must not insist on being first.
            "LD_PRELOAD": h.shim, "TALVO_PTY_SHIM_DIR": h.run_dir,
            "ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=0"})
        if env:
            full_env.update(env)
        out_path = os.path.join(h.run_dir, "native%d.out" % index)
        err_path = os.path.join(h.run_dir, "native%d.err" % index)
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            popen = subprocess.Popen(command, env=full_env, stdin=subprocess.DEVNULL,
                                     stdout=out, stderr=err, preexec_fn=_die_with_parent)
        self.proc = WineProcess(popen, out_path, err_path)
        h._processes.append(self.proc)
        _log("started %s as pid %d" % (" ".join(command), popen.pid))
        self.wid = None
        e2e.wait_for(lambda: os.path.exists(self.socket_path) or not self.proc.running(), 30,
                     "the native program's test channel")

    def window(self, timeout=30):
        self.wid = self.h.window_id(self.proc, name="T A L V O", timeout=timeout)
        self.focus()
        return self.wid

    def focus(self, wid=None):
        target = wid or self.wid
        if target is not None:
            self.h.xdotool("windowfocus", "--sync", target, check=False)

    def focus_dialog(self, title):
        """Gives the focus to the program's window captioned `title` (a dialog that just
        opened), as a desktop gives it to a new window."""
        def find():
            # (--all: xdotool's search takes any one of its conditions by default.)
            ids = self.h.xdotool("search", "--all", "--onlyvisible", "--pid", self.proc.pid,
                                 "--name", "^%s$" % re.escape(title), check=False).split()
            return ids[0] if ids else None
        self.focus(e2e.wait_for(find, 30, "the window %r" % title))

    def probe(self, *words, timeout=60):
        """(status, answer) of one request on the test channel; (1, ...) once it is gone,
        as the probe exe fails once the window is."""
        return native_support.ask_channel(self.socket_path, self.proc, words, timeout,
                                          gone=(1, "program ended\n"))

    def title(self):
        return self.h.window_name(self.wid or self.window())


def start(h, config=None, args=(), env=None):
    """Starts the program of TALVO_PROGRAM with the harness's ports and, with `config` (bytes),
    that configuration file in its configuration folder."""
    program = (NativeProgram if native() else WinProgram)(h, config, args, env)
    h.program = program
    return program


def start_in_folder(h, config=None, args=(), env=None):
    """program.start for the scenarios of the file dialogs, with the program's working folder
    known: (program, folder). A file dialog that proposes no name (Record to file, Send file)
    opens there in both programs. The exe's is its own folder (the harness starts it there);
    the native program is started in a fresh folder of the run directory, as a shell starts it
    in the folder the user is in, and GTK's list of recent files is kept in the run too."""
    if not native():
        talvo = start(h, config, args, env)
        return talvo, talvo.folder
    folder = os.path.join(h.run_dir, "work")
    os.makedirs(folder, exist_ok=True)
    # GTK's file dialogs note the files chosen in $XDG_DATA_HOME/recently-used.xbel: the run's
    # own folder, not the user's.
    data = os.path.join(h.run_dir, "data")
    os.makedirs(data, exist_ok=True)
    env = dict(env or {}, XDG_DATA_HOME=data)
    here = os.getcwd()
    os.chdir(folder)  # what the program's process inherits
    try:
        talvo = start(h, config, args, env)
    finally:
        os.chdir(here)
    return talvo, folder


def wine_only(reason):
    """Marks a test method that only the exe under Wine runs, with the reason: the native
    program does not have the method at all (it is neither run nor registered), so the
    difference stays written where the scenario is."""
    def mark(method):
        method.wine_only = reason
        return None if native() else method
    return mark


def native_only(reason):
    """Marks a test method that only the native program runs, with the reason (what the exe
    under Wine cannot show): under Wine the method is not there at all."""
    def mark(method):
        method.native_only = reason
        return method if native() else None
    return mark


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                ("pad", ctypes.c_long * 12)]  # XEvent is 24 longs


def close_window(h, wid):
    """What a desktop does on Alt+F4 or the frame's close button: the X window gets
    WM_DELETE_WINDOW (there is no window manager on the test display to send it; Wine's
    windows close on the real Alt+F4 themselves)."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(h.start_display().encode())
    if not display:
        raise RuntimeError("cannot open the display " + h.display)
    try:
        event = _ClientMessage()
        event.type = 33  # ClientMessage
        event.window = int(wid)
        event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, int(wid), 0, 0, ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def alt_f4(h, wid):
    """The user's Alt+F4: the real key for the exe (Wine closes its window on it), the
    desktop's WM_DELETE_WINDOW for the GTK window."""
    if native():
        close_window(h, wid)
    else:
        h.key(wid, "alt+F4")


# ---- the native menu bar, read from its widgets and driven with real clicks ----
#
# GTK draws its menus in windows of its own that take a pointer and keyboard grab while open.
# The test channel reads the bar and the open popup from the GtkMenu widgets (labels, check
# marks, sensitivity, separators, where each item lies on the screen), and the test clicks
# there with the real pointer, as a user does; Escape, a real key, reaches the grabbing menu.

def _bar_items(h):
    code, out = e2e.probe(h, "menubar")
    if code != 0:
        raise AssertionError("the menu bar cannot be read: %r" % out)
    rows = []
    for line in out.splitlines():
        position, left, top, right, bottom, shown, title = line.split(" ", 6)
        rows.append(((int(left), int(top), int(right), int(bottom)), shown == "1", title))
    return rows


def _centre(rect):
    left, top, right, bottom = rect
    return (left + right) // 2, (top + bottom) // 2


def _menu_open(h):
    return any(shown for _, shown, _ in _bar_items(h))


class NativePopup:
    """An open popup of the native menu bar, as its widgets show it: the same marks() and
    click() as e2e.Popup."""

    def __init__(self, h, position, items):
        self.h = h
        self.position = position
        self.wid = None
        self.rows = e2e.wait_for(lambda: self._read(items), 15,
                                 "the %s popup to open" % e2e.MENU_BAR[position])

    def _read(self, items):
        code, out = e2e.probe(self.h, "menuitems", self.position)
        if code != 0:
            return None
        rows = []
        for line in out.splitlines():
            _, left, top, right, bottom, checked, sensitive, separator, label = line.split(" ", 8)
            rows.append({"rect": (int(left), int(top), int(right), int(bottom)),
                         "checked": checked == "1", "sensitive": sensitive == "1",
                         "separator": separator == "1", "label": label})
        shown = [None if row["separator"] else row["label"] for row in rows]
        # PORT's items carry the device after the name ("COM1  /dev/ttyUSB0").
        if len(shown) != len(items) or any(
                (want is None) != (label is None) or
                (want is not None and label != want and not label.startswith(want + " "))
                for want, label in zip(items, shown)):
            raise AssertionError("popup shows %s, expected %s" % (shown, items))
        return rows

    def checked(self, index):
        return self.rows[index]["checked"]

    def grayed(self, index):
        return not self.rows[index]["sensitive"]

    def marks(self):
        """For each item: "x" checked, "-" grayed, "." neither, " " separator."""
        return "".join(" " if row["separator"] else "x" if row["checked"]
                       else "-" if not row["sensitive"] else "." for row in self.rows)

    def click(self, index):
        x, y = _centre(self.rows[index]["rect"])
        self.h.xdotool("mousemove", x, y, "click", "1")


def native_open_popup(h, position):
    """Clicks menu-bar item `position` with the pointer and returns the popup once it shows."""
    bar = _bar_items(h)
    if [title for _, _, title in bar] != e2e.MENU_BAR:
        raise AssertionError("the menu bar shows %s" % [title for _, _, title in bar])
    x, y = _centre(bar[position][0])
    h.xdotool("mousemove", x, y, "click", "1")
    return NativePopup(h, position, e2e.POPUPS[position])


def native_close_popup(h):
    """Escape (a real key: the open menu holds the keyboard) leaves the popup and the bar."""
    for _ in range(3):
        if not _menu_open(h):
            return
        h.xdotool("key", "Escape")
        try:
            e2e.wait_for(lambda: not _menu_open(h), 5, "the popup to close")
        except TimeoutError:
            pass
    e2e.wait_for(lambda: not _menu_open(h), 15, "the popup to close")


def native_choose(h, position, index):
    """Chooses item `index` of popup `position` with the pointer. A chosen item closes the
    menu; a click the loaded machine let pass unseen leaves it open, and is made again."""
    popup = native_open_popup(h, position)
    for attempt in range(2):
        popup.click(index)
        try:
            e2e.wait_for(lambda: not _menu_open(h), 10 if attempt == 0 else 15,
                         "the popup to close")
            return
        except TimeoutError:
            if attempt == 1:
                raise


def native_menu_marks(h, position):
    popup = native_open_popup(h, position)
    marks = popup.marks()
    native_close_popup(h)
    return marks


# ---- another window taking the keyboard focus ----

_FOCUS_CLIENT = r'''
import ctypes, ctypes.util, sys, time
x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 4 + \
    [ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x11.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
x11.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XWindowEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long, ctypes.c_void_p]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
window = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), 0, 0, 200, 100, 0,
                                 0, 0xFFFFFF)
x11.XStoreName(display, window, b"probe")
x11.XSelectInput(display, window, 1 << 15)  # ExposureMask: the window is there once drawn
x11.XMapRaised(display, window)
event = ctypes.create_string_buffer(192)
x11.XWindowEvent(display, window, 1 << 15, event)
x11.XSetInputFocus(display, window, 2, 0)  # RevertToParent, CurrentTime
x11.XSync(display, 0)
print("focused", flush=True)
time.sleep(float(sys.argv[1]))
x11.XDestroyWindow(display, window)
x11.XSync(display, 0)
x11.XCloseDisplay(display)
'''


def focus_elsewhere(h, seconds):
    """Another program's window takes the keyboard focus for `seconds`, as a user switching
    programs: the probe's own window in the prefix for the exe, for the native program an X
    window of a client of its own. Returns the process (wait(), wait_output("focused"));
    it ends by itself; the focus is then given back with focus()."""
    import sys
    if not native():
        return h.start(e2e.probe_exe(), args=["focus", str(seconds)])
    env = dict(os.environ, DISPLAY=h.start_display())
    index = len(h._processes)
    out_path = os.path.join(h.run_dir, "focus%d.out" % index)
    err_path = os.path.join(h.run_dir, "focus%d.err" % index)
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        popen = subprocess.Popen([sys.executable, "-c", _FOCUS_CLIENT, str(seconds)], env=env,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                 preexec_fn=_die_with_parent)
    proc = WineProcess(popen, out_path, err_path)
    h._processes.append(proc)
    return proc


def menu_items(talvo):
    """{(bar position, item position): (command, state, text)} of the native program's menu as
    its test channel describes it (state 8 checked, 3 grayed; a separator has command 0)."""
    code, out = talvo.probe("menu")
    if code != 0:
        raise AssertionError("the menu request failed: %r" % out)
    items = {}
    for line in out.splitlines():
        where, rest = line.split(" ", 1)
        if "." not in where:
            continue
        fields = rest.split(" ", 3)
        p, q = (int(v) for v in where.split("."))
        items[(p, q)] = (int(fields[0][3:]), int(fields[1][6:]),
                         fields[3] if len(fields) > 3 else "")
    return items


def menu_marks(h, talvo, wid, position):
    """The marks of popup `position` as e2e.menu_marks gives them ("x" checked, "-" grayed,
    "." neither, " " a separator), read from the popup the pointer opens: on the screen for the
    exe, from the GTK widgets for the native program."""
    return e2e.menu_marks(h, talvo.proc, wid, position)


def channel_menu_marks(talvo, position):
    """The same marks of the native program's popup `position` as its menu holds them, read
    through the test channel without opening it: for while a modal box holds the pointer."""
    items = menu_items(talvo)
    out = ""
    q = 0
    while (position, q) in items:
        command, state, _ = items[(position, q)]
        out += " " if command == 0 else "x" if state & 8 else "-" if state & 3 else "."
        q += 1
    return out


def choose(h, talvo, wid, position, index):
    """Item `index` of popup `position` chosen with the pointer; returns once the popup has
    closed: a dialog the command opens is still shown."""
    e2e.choose(h, talvo.proc, wid, position, index)


def config_folder(h):
    """The folder where the program that program.start(h) starts finds its configuration file
    (talvo.INI) and pointer file (talvo.CFG), made now so that a test can put files there
    before the start: the exe's copy's folder, or $XDG_CONFIG_HOME/talvo of the native
    program."""
    if native():
        folder = os.path.join(h.run_dir, "config", "talvo")
        os.makedirs(folder, exist_ok=True)
        return folder
    return os.path.dirname(e2e.private_program(h))
