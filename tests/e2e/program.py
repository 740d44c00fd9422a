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
