"""The native program (build/native/talvo) under test: started on the harness's Xvfb with its
ports given by --port, its configuration folder the test's own, and its test channel (the
TALVO_PROBE socket) answering the verbs of tests/e2e/probe.cpp.

    with Harness() as h:
        com1 = h.add_port(1)
        talvo = NativeProgram(h, ports={1: com1.device})
        talvo.probe("title")                     # (status, text)
        wid = talvo.window()

The harness's Xvfb, ptys, xdotool and screenshots are used as they are; Wine is never started.
"""
import os
import socket
import subprocess
import time

import e2e_support as e2e
from talvo_harness import WineProcess, _die_with_parent, _log  # noqa: F401


def program_path():
    return os.environ.get("TALVO_NATIVE_PROGRAM") or os.path.join(
        os.environ.get("TALVO_NATIVE_DIR", "build/native"), "talvo")


def parse_cells(out):
    """(cursor, rows) of the test channel's `cells` answer: rows[r] = (the bytes of the text
    plane, the attributes as a text of hexadecimal digits, 0 sent, 1 received)."""
    lines = out.splitlines()
    cursor = tuple(int(v) for v in lines[0].split()[1:3])
    rows = []
    for line in lines[1:]:
        text, attributes = line.split(" ")
        rows.append((bytes.fromhex(text), attributes))
    return cursor, rows


class NativeProgram:
    def __init__(self, h, ports=None, config=None, args=()):
        self.h = h
        self.config_home = os.path.join(h.run_dir, "config")
        folder = os.path.join(self.config_home, "talvo")
        os.makedirs(folder, exist_ok=True)
        if config is not None:
            with open(os.path.join(folder, "talvo.INI"), "wb") as f:
                f.write(config)
        self.socket_path = os.path.join(h.run_dir, "probe.sock")
        command = [program_path()]
        for n, path in sorted((ports or {}).items()):
            command += ["--port", "COM%d=%s" % (n, path)]
        command += list(args)
        env = dict(os.environ, DISPLAY=h.start_display(), XDG_CONFIG_HOME=self.config_home,
                   TALVO_PROBE=self.socket_path, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
        env.pop("LD_PRELOAD", None)
        index = len(h._processes)
        out_path = os.path.join(h.run_dir, "native%d.out" % index)
        err_path = os.path.join(h.run_dir, "native%d.err" % index)
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            popen = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=err, preexec_fn=_die_with_parent)
        self.proc = WineProcess(popen, out_path, err_path)
        h._processes.append(self.proc)
        _log("started %s as pid %d" % (" ".join(command), popen.pid))
        e2e.wait_for(lambda: os.path.exists(self.socket_path) or not self.proc.running(), 30,
                     "the native program's test channel")

    def probe(self, *words, timeout=30):
        """(status, answer) of one request on the test channel."""
        return ask_channel(self.socket_path, self.proc, words, timeout)

    def window(self):
        """The X window of the main window, once it is mapped with its title, with the input
        focus (there is no window manager to give it; GTK takes key events only when its
        window has the focus, as a user's window has)."""
        wid = self.h.window_id(self.proc, "T A L V O")
        self.h.xdotool("windowfocus", "--sync", wid)
        return wid

    def title(self):
        return self.probe("title")[1].rstrip("\n")

    def cells(self):
        """(cursor, rows): rows[r] = (bytes of the text plane, attributes as a text of digits)."""
        status, out = self.probe("cells")
        return parse_cells(out)

    def cell_size(self):
        width, height = self.probe("cell")[1].split()[:2]
        return int(width), int(height)

    def menu(self):
        """{(bar, item): (id, state, text)} from the menu verb."""
        items = {}
        for line in self.probe("menu")[1].splitlines():
            place, ident, state, kind, rest = line.split(" ", 4)
            if "." not in place:
                continue
            bar, item = (int(v) for v in place.split("."))
            items[(bar, item)] = (int(ident[3:]), int(state[6:]), rest)
        return items

    # ---- the mouse in the screen area and the right-click menu ----

    def grid_origin(self):
        """Root pixel of the grid's top left corner (the drawing area's visible part)."""
        left, top = self.probe("client")[1].split()[:2]
        return int(left), int(top)

    def cell_centre(self, row, column):
        """Root pixel of a cell's centre."""
        (left, top), (width, height) = self.grid_origin(), self.cell_size()
        return left + column * width + width // 2, top + row * height + height // 2

    def popup(self):
        """[(label, sensitive, (left, top, right, bottom))] of the right-click menu shown, in
        root pixels; None when none is shown."""
        status, out = self.probe("popup")
        if status != 0:
            return None
        items = []
        for line in out.splitlines():
            left, top, right, bottom, sensitive, label = line.split(" ", 5)
            items.append((label, sensitive == "1",
                          (int(left), int(top), int(right), int(bottom))))
        return items


def ask_channel(socket_path, proc, words, timeout, gone=None):
    """(status, answer) of one request line on the native program's test channel at
    `socket_path`, retrying the connection until `timeout`. With `gone`, that is the answer
    once the program `proc` has ended, as the Win32 probe fails once the window has gone;
    without it, an ended program is an error."""
    deadline = time.monotonic() + timeout
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.settimeout(max(1, deadline - time.monotonic()))
            s.connect(socket_path)
            break
        except OSError:
            s.close()
            if gone is not None and not proc.running():
                return gone
            if time.monotonic() > deadline or not proc.running():
                raise
            time.sleep(0.1)
    with s:
        s.sendall((" ".join(str(w) for w in words) + "\n").encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    text = data.decode("latin-1")
    head, _, rest = text.partition("\n")
    if not head.startswith("status "):
        if gone is not None and not proc.running():
            return gone
        raise AssertionError("test channel answered %r to %r" % (text, words))
    return int(head.split()[1]), rest
