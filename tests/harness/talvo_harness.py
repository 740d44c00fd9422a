"""talvo_harness: the virtual serial device and the Wine fixture every end-to-end test uses.

Python 3 standard library only. It starts everything it needs itself, each thing by PID, and
ends all of it again, so it runs the same as root in CI (no display, fresh clone) as on a
developer's machine.

What it provides
----------------
* An Xvfb server on a free display (Xvfb chooses the number itself through -displayfd).
* A Wine prefix of its own, with its own wineserver: a copy of the base prefix of the build
  tree, <build>/wine-prefix, which is made once with ``wineboot -i`` (under a lock, by whichever
  test needs it first; it is made again when the installed Wine changes). The copy lives in
  the run directory and goes with it; Wine's binaries in it are hard links to the base's, the
  registry and every other file are real copies. So any number of tests run side by side.
* Virtual COM ports: a socat pty pair per port; COMn of the prefix's registry
  (HKLM\\Software\\Wine\\Ports) points at one end, the test holds the other end (the "peer").
  Every COMn that the test does not map is pointed at a path that does not exist, so the
  machine's own /dev/ttyS* never shows up as a stray port. (Wine still opens such a COMn, but
  GetCommState fails on the handle, and the program's probe counts that as no port.)
* The native LD_PRELOAD pty shim (libtalvo_ptyshim.so from the native build tree), loaded into
  every Wine process started here. It gives ptys the modem-line ioctls Wine needs, records DTR
  and RTS, and reports injected line errors.

Typical use
-----------
::

    from talvo_harness import Harness

    with Harness(build_dir="build/win") as h:       # or Harness() inside ctest (see below)
        com1 = h.add_port(1)                        # COM1 -> a new pty pair; returns a Peer
        h.absent_port(2)                            # COM2 points nowhere (default for all)
        app = h.start("build/win/talvo.exe")        # starts Xvfb and the prefix on first use
        wid = h.window_id(app, name="T A L V O")    # X window id (int)
        com1.wait_lines(dtr=1, rts=1)               # the program has opened and driven COM1
        com1.write(b"AB")
        assert com1.read(2) == b"OK"
        h.key(wid, "F1")                            # real key presses through xdotool
        h.screenshot("shot.png")
    # everything started is stopped here (also on an exception)

Harness(build_dir=None, native_dir=None, keep=False)
    build_dir: the cross build tree (default: $TALVO_BUILD_DIR, else the current directory).
    native_dir: the native build tree holding libtalvo_ptyshim.so (default: $TALVO_NATIVE_DIR,
    else <build_dir>/../native). keep=True leaves the run directory for inspection.
    h.run_dir         a fresh directory for this run (ptys, shim records, program output).
    h.prefix          the WINEPREFIX: <run_dir>/prefix, made at the first start.
    h.base_prefix     <build>/wine-prefix, the base every harness copies (never used directly).
    h.display         ":N" once the display runs (h.start_display() starts it early).
    h.env()           the environment the Wine processes get (DISPLAY, WINEPREFIX, WINEDEBUG=-all,
                      WINEDLLOVERRIDES="mscoree,mshtml=", LD_PRELOAD, TALVO_PTY_SHIM_DIR).

Ports (set them before the first start; changing them later restarts the prefix: every Wine
process of the harness is ended first)
    h.add_port(n) -> Peer     map COMn (1..16) to a fresh pty pair.
    h.absent_port(n)          COMn points at a missing path (every unmapped COMn does).
    h.map_port(n, path)       COMn points at any Unix path of the test's choosing.

Programs
    h.start(exe, args=(), cwd=None, env=None) -> WineProcess
        Starts ``wine exe args`` with h.env() (plus env). stdout and stderr go to files in the
        run directory. WineProcess: .pid, .wait(timeout) -> exit code or None, .returncode,
        .running(), .output() (stdout text), .errors() (stderr text),
        .wait_output(regex, timeout) -> match (raises if the process ends first),
        .stop() (by PID: TERM, then KILL). Wine's own helper processes are ended with the prefix (wineserver -k).
    h.run(exe, args=(), timeout=120, ...) -> (exit code, stdout): start and wait.
    h.stop_wine()  ends every process of the harness's prefix and waits for its wineserver.

Windows and input (X11 through xdotool and ImageMagick, on the harness's display)
    h.window_id(proc=None, name=None, timeout=30) -> int
        The first visible window of that process (_NET_WM_PID) and/or whose name matches the
        regular expression `name`; raises TimeoutError.
    h.window_name(wid) -> str     the window's title as X shows it.
    h.key(wid, *keys)             xdotool key --window wid keys...  (e.g. "a", "F1", "alt+x")
    h.type_text(wid, text)        xdotool type --window wid text
    h.xdotool(*args) -> str       any xdotool command.
    h.screenshot(path, wid=None)  PNG of the root window, or of one window.

Peer (the test's end of one virtual COM port)
    .com, .device (the end Wine opens), .peer_device (the test's end), .pts (the Wine end's
    /dev/pts number)
    .write(data)                          send bytes to the program, all of them.
    .read(n, timeout=10) -> bytes         exactly n bytes, or raises TimeoutError with what came.
    .read_until(predicate, timeout=10)    bytes until predicate(bytes) is true.
    .drain(quiet=0.5, timeout=10)         everything that arrives until nothing has come for
                                          `quiet` seconds (for "nothing more was sent" checks).
    .lines() -> (dtr, rts) or None        last state of DTR and RTS that Wine set on the port.
    .lines_history() -> [(dtr, rts), ...] every set, in order (a TIOCMSET/BIS/BIC each).
    .wait_lines(dtr=None, rts=None, count=None, timeout=30)
                                          waits until the last record matches (and, with
                                          count, until at least that many records exist).
    .clear_lines_history()                forget the records so far.
    .termios() -> dict                    the Wine end's line settings:
                                          {"rate": 9600, "data_bits": 8, "parity": "NONE" |
                                          "ODD" | "EVEN" | "MARK" | "SPACE", "stop_bits": 1|2}
                                          rate and stop bits as the pty holds them; data bits
                                          and parity as Wine's last tcsetattr asked (a Linux pty
                                          forces CS8 and no parity; the shim records the call).
    .flushes() -> ["in", "out", ...]      every tcflush Wine made (PurgeComm), in order.
    .input_flush_count(), .wait_input_flush(more_than, timeout=30)
                                          receive-queue purges so far / wait for one more.
    .inject_line_error(kind="frame")      raises one of the shim's error counters ("frame",
                                          "overrun", "parity"); Wine reports it as EV_ERR.
    .opened_by(proc) -> bool              whether that Wine process holds the device open.

Clean-up
--------
Leaving the ``with`` block (or h.close()) stops everything. A SIGTERM to the test process
unwinds it the same way (the harness installs a handler when there is none), and every child
is started with PR_SET_PDEATHSIG, so even a test killed outright leaves no Xvfb, socat or
program behind (Wine's own helpers end with their last program).

In ctest
--------
tests/wine/CMakeLists.txt passes the trees through the environment: TALVO_BUILD_DIR (the cross
tree) and TALVO_NATIVE_DIR (the native tree). Every harness has its own display, ports, prefix
and wineserver, so the tests run under ``ctest -j``; the first to start makes the base prefix
while the others wait for it.

Environment knobs: TALVO_HARNESS_KEEP=1 keeps run directories; TALVO_HARNESS_VERBOSE=1 prints
what the harness starts and stops; TALVO_HARNESS_WINEDEBUG replaces WINEDEBUG=-all (for
example "+comm" to see Wine's serial calls in the run directory's procN.err).
"""

import ctypes
import errno
import fcntl
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

WINE_DLL_OVERRIDES = "mscoree,mshtml="
SHIM_NAME = "libtalvo_ptyshim.so"
MISSING_DEVICE = "/nonexistent/talvo-absent-port"
PORT_COUNT = 16

_RATES = {}
for _name in dir(termios):
    if re.fullmatch(r"B\d+", _name):
        _RATES[getattr(termios, _name)] = int(_name[1:])
CMSPAR = 0o10000000000  # not exported by the termios module


def _log(text):
    if os.environ.get("TALVO_HARNESS_VERBOSE"):
        sys.stderr.write("harness: %s\n" % text)


def _wait_for(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(interval)


def _terminate(signum, frame):
    raise SystemExit(128 + signum)


def _die_with_parent():
    """Run in each child before exec: the kernel sends it SIGTERM when the harness dies, so a
    test killed by its time-out leaves no Xvfb, socat or Wine behind."""
    try:
        ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except Exception:
        pass


def _end_process(popen, grace=5.0):
    """Ends one process we started, by its PID: TERM, then KILL."""
    if popen is None or popen.poll() is not None:
        return
    try:
        popen.send_signal(signal.SIGTERM)
        popen.wait(grace)
    except subprocess.TimeoutExpired:
        popen.kill()
        popen.wait(grace)
    except ProcessLookupError:
        pass


# Wine's own binaries and national language tables in a prefix: wineboot writes them, nothing
# else does while the prefix is in use (a program under test writes to its own folder in the
# run directory). A private prefix links them to the base's files instead of copying about
# 700 MB; every other file, the registry above all, is a real copy the test may change.
_SHARED_SUFFIXES = frozenset((".dll", ".exe", ".drv", ".sys", ".acm", ".ocx", ".cpl", ".tlb",
                              ".nls", ".ds", ".ax", ".com", ".icm", ".msstyles"))
_WINE_VERSION = None


def _copy_prefix(base, target):
    """Copies the Wine prefix `base` to `target` (which must not exist): directories and
    symbolic links as they are, the files of _SHARED_SUFFIXES as hard links, the rest as
    copies; the base's .talvo-ready marker is left out. (Debian's Wine names the folder of the
    server's socket in <prefix>/wineserver; the copies share that folder, and the socket in it
    is told apart by the inode of each copy.)"""
    tmp = target + ".part"
    shutil.rmtree(tmp, ignore_errors=True)
    can_link = True
    for folder, dirs, files in os.walk(base):
        relative = os.path.relpath(folder, base)
        into = os.path.normpath(os.path.join(tmp, relative))
        os.makedirs(into, exist_ok=True)
        shutil.copystat(folder, into)
        for name in list(dirs):
            source = os.path.join(folder, name)
            if os.path.islink(source):
                os.symlink(os.readlink(source), os.path.join(into, name))
                dirs.remove(name)
        for name in files:
            source = os.path.join(folder, name)
            destination = os.path.join(into, name)
            if relative == "." and name in (".talvo-ready", ".talvo-ready.tmp"):
                continue
            if os.path.islink(source):
                os.symlink(os.readlink(source), destination)
                continue
            if can_link and os.path.splitext(name)[1].lower() in _SHARED_SUFFIXES:
                try:
                    os.link(source, destination)
                    continue
                except OSError:
                    can_link = False  # another file system: copy them all
            shutil.copy2(source, destination)
    os.rename(tmp, target)


class WineProcess:
    """One program started under Wine by the harness."""

    def __init__(self, popen, out_path, err_path):
        self.popen = popen
        self.pid = popen.pid
        self.out_path = out_path
        self.err_path = err_path

    @property
    def returncode(self):
        return self.popen.poll()

    def running(self):
        return self.popen.poll() is None

    def wait(self, timeout=60):
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("latin-1")

    def errors(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("latin-1")

    def wait_output(self, pattern, timeout=60):
        """Waits until stdout matches the regular expression; returns the match."""
        regex = re.compile(pattern)

        def found():
            match = regex.search(self.output())
            if match is None and not self.running():
                match = regex.search(self.output())
                if match is None:
                    raise RuntimeError("process %d ended (%s) without printing %r:\n%s%s"
                                       % (self.pid, self.returncode, pattern, self.output(),
                                          self.errors()[-2000:]))
            return match
        return _wait_for(found, timeout, "output %r of process %d" % (pattern, self.pid))

    def stop(self):
        _end_process(self.popen)


class Peer:
    """The test's end of one virtual COM port (a socat pty pair)."""

    def __init__(self, harness, com):
        self.harness = harness
        self.com = com
        base = os.path.join(harness.run_dir, "com%d" % com)
        self.device = base + "-wine"
        self.peer_device = base + "-peer"
        log = open(base + "-socat.log", "wb")
        self._socat = subprocess.Popen(
            ["socat", "-d", "-d",
             "pty,raw,echo=0,link=" + self.device,
             "pty,raw,echo=0,link=" + self.peer_device],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True,
            preexec_fn=_die_with_parent)
        log.close()
        _log("socat pid %d for COM%d" % (self._socat.pid, com))
        _wait_for(lambda: os.path.exists(self.device) and os.path.exists(self.peer_device),
                  15, "socat's ptys for COM%d" % com)
        real = os.path.realpath(self.device)
        match = re.fullmatch(r"/dev/pts/(\d+)", real)
        if not match:
            raise RuntimeError("unexpected pty path " + real)
        self.pts = int(match.group(1))
        # The keeper holds the Wine end open for the whole test: socat would end when the last
        # user of a pty closes it (a closePort), and the reopen would find no device. It never
        # reads, so it takes no byte away from Wine. It also serves termios().
        self._keeper = os.open(self.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self._fd = os.open(self.peer_device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        for fd in (self._keeper, self._fd):
            attrs = termios.tcgetattr(fd)
            attrs[0] = 0                      # iflag: no translation of input
            attrs[1] = 0                      # oflag: no output processing
            attrs[3] = 0                      # lflag: raw, no echo
            attrs[6][termios.VMIN] = 0
            attrs[6][termios.VTIME] = 0
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
        self._pending = b""
        self.lines_path = os.path.join(harness.run_dir, "pts%d.lines" % self.pts)
        self.icount_path = os.path.join(harness.run_dir, "pts%d.icount" % self.pts)
        self.termios_path = os.path.join(harness.run_dir, "pts%d.termios" % self.pts)
        self.flushes_path = os.path.join(harness.run_dir, "pts%d.flushes" % self.pts)
        self._counts = [0, 0, 0]

    # ---- bytes ----

    def write(self, data):
        data = bytes(data)
        view = memoryview(data)
        deadline = time.monotonic() + 60
        while view:
            try:
                n = os.write(self._fd, view)
                view = view[n:]
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise TimeoutError("the pty took no more bytes")
                select.select([], [self._fd], [], 0.1)

    def _fill(self, wait):
        ready, _, _ = select.select([self._fd], [], [], wait)
        if not ready:
            return False
        try:
            chunk = os.read(self._fd, 65536)
        except (BlockingIOError, InterruptedError):
            return False
        except OSError as e:
            if e.errno == errno.EIO:
                return False
            raise
        self._pending += chunk
        return bool(chunk)

    def read_until(self, predicate, timeout=10):
        deadline = time.monotonic() + timeout
        while not predicate(self._pending):
            left = deadline - time.monotonic()
            if left <= 0:
                got, self._pending = self._pending, b""
                raise TimeoutError("peer of COM%d received only %r" % (self.com, got[:200]))
            self._fill(min(left, 0.2))
        got, self._pending = self._pending, b""
        return got

    def read(self, n, timeout=10):
        got = self.read_until(lambda b: len(b) >= n, timeout)
        self._pending = got[n:] + self._pending
        return got[:n]

    def drain(self, quiet=0.5, timeout=10):
        deadline = time.monotonic() + timeout
        last = time.monotonic()
        while time.monotonic() < deadline:
            if self._fill(0.05):
                last = time.monotonic()
            elif time.monotonic() - last >= quiet:
                break
        got, self._pending = self._pending, b""
        return got

    # ---- modem lines (as the shim recorded them) ----

    def lines_history(self):
        try:
            with open(self.lines_path) as f:
                text = f.read()
        except FileNotFoundError:
            return []
        records = []
        for line in text.splitlines():
            parts = line.split()
            if len(parts) == 2:
                records.append((int(parts[0]), int(parts[1])))
        return records

    def lines(self):
        history = self.lines_history()
        return history[-1] if history else None

    def clear_lines_history(self):
        try:
            os.unlink(self.lines_path)
        except FileNotFoundError:
            pass

    def wait_lines(self, dtr=None, rts=None, count=None, timeout=30):
        def matches():
            history = self.lines_history()
            if not history or (count is not None and len(history) < count):
                return False
            last = history[-1]
            return (dtr is None or last[0] == dtr) and (rts is None or last[1] == rts)
        _wait_for(matches, timeout, "DTR/RTS of COM%d to be %s/%s (records %r)"
                  % (self.com, dtr, rts, self.lines_history()))
        return self.lines()

    def flushes(self):
        """Every tcflush Wine made on the port, in order: "in", "out" or "both". A PurgeComm
        of the receive queue shows up as "in" (or "both")."""
        try:
            with open(self.flushes_path) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def input_flush_count(self):
        return sum(1 for word in self.flushes() if word in ("in", "both"))

    def wait_input_flush(self, more_than, timeout=30):
        """Waits until more than `more_than` receive-queue flushes have been made."""
        return _wait_for(lambda: self.input_flush_count() > more_than, timeout,
                         "a purge of the receive queue of COM%d" % self.com)

    # ---- line settings, errors ----

    def termios(self):
        """The line settings Wine gave the port. Linux ptys keep the rate and the stop bits
        but force 8 data bits and no parity, so those two come from the shim's record of the
        last tcsetattr (the same call that set the rate); the rate and stop bits are read
        back from the pty itself."""
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(self._keeper)
        asked = cflag
        try:
            with open(self.termios_path) as f:
                asked = int(f.read().split()[1], 8)
        except (FileNotFoundError, IndexError, ValueError):
            pass
        size = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[
            asked & termios.CSIZE]
        if not asked & termios.PARENB:
            parity = "NONE"
        elif asked & CMSPAR:
            parity = "MARK" if asked & termios.PARODD else "SPACE"
        else:
            parity = "ODD" if asked & termios.PARODD else "EVEN"
        rate = _RATES.get(ospeed, ospeed)
        return {"rate": rate, "data_bits": size, "parity": parity,
                "stop_bits": 2 if cflag & termios.CSTOPB else 1,
                "cflag": cflag, "asked_cflag": asked, "iflag": iflag}

    def inject_line_error(self, kind="frame"):
        index = {"frame": 0, "overrun": 1, "parity": 2}[kind]
        self._counts[index] += 1
        tmp = self.icount_path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(struct.pack("<3I", *self._counts))
        os.replace(tmp, self.icount_path)

    def opened_by(self, proc):
        pid = proc.pid if hasattr(proc, "pid") else int(proc)
        target = "/dev/pts/%d" % self.pts
        try:
            fds = os.listdir("/proc/%d/fd" % pid)
        except OSError:
            return False
        for fd in fds:
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == target:
                    return True
            except OSError:
                pass
        return False

    def close(self):
        for fd in (self._fd, self._keeper):
            try:
                os.close(fd)
            except OSError:
                pass
        _end_process(self._socat)


class Harness:
    """Xvfb, a private Wine prefix, virtual COM ports and the programs under test."""

    def __init__(self, build_dir=None, native_dir=None, keep=False):
        self.build_dir = os.path.abspath(build_dir or os.environ.get("TALVO_BUILD_DIR") or ".")
        native = native_dir or os.environ.get("TALVO_NATIVE_DIR") or os.path.join(
            self.build_dir, os.pardir, "native")
        self.native_dir = os.path.abspath(native)
        self.shim = os.path.join(self.native_dir, SHIM_NAME)
        if not os.path.exists(self.shim):
            raise FileNotFoundError("pty shim not built: " + self.shim)
        self.keep = keep or bool(os.environ.get("TALVO_HARNESS_KEEP"))
        self.base_prefix = os.path.join(self.build_dir, "wine-prefix")
        runs = os.path.join(self.build_dir, "harness-runs")
        os.makedirs(runs, exist_ok=True)
        self.run_dir = tempfile.mkdtemp(prefix="run-", dir=runs)
        self.prefix = os.path.join(self.run_dir, "prefix")
        self.display = None
        self._xvfb = None
        self._prefix_made = False
        self._processes = []
        self._peers = {}
        self._mapping = {}
        self._applied = None
        self._wine_started = False
        # A SIGTERM (a time-out's first word) unwinds the test, so everything is stopped.
        if (threading.current_thread() is threading.main_thread()
                and signal.getsignal(signal.SIGTERM) == signal.SIG_DFL):
            signal.signal(signal.SIGTERM, _terminate)

    # ---- context ----

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        for proc in self._processes:
            proc.stop()
        if self._prefix_made:
            self.stop_wine()
        for peer in self._peers.values():
            peer.close()
        self._peers = {}
        if self._xvfb is not None:
            _end_process(self._xvfb)
            self._xvfb = None
            _log("Xvfb stopped")
        if not self.keep:
            shutil.rmtree(self.run_dir, ignore_errors=True)

    # ---- environment ----

    def env(self):
        env = dict(os.environ)
        env.update({
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": os.environ.get("TALVO_HARNESS_WINEDEBUG", "-all"),
            "WINEDLLOVERRIDES": WINE_DLL_OVERRIDES,
            "LD_PRELOAD": self.shim,
            "TALVO_PTY_SHIM_DIR": self.run_dir,
        })
        if self.display:
            env["DISPLAY"] = self.display
        return env

    def _wine_env(self):
        env = self.env()
        env.pop("LD_PRELOAD", None)
        return env

    # ---- display ----

    def start_display(self):
        if self._xvfb is not None:
            return self.display
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.run_dir, "xvfb.log"), "wb")
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", "-noreset"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(write_end,),
            start_new_session=True, preexec_fn=_die_with_parent)
        log.close()
        os.close(write_end)
        text = b""
        deadline = time.monotonic() + 30
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([read_end], [], [], max(left, 0))
            if not ready:
                os.close(read_end)
                raise TimeoutError("Xvfb did not report its display")
            chunk = os.read(read_end, 64)
            if not chunk:
                os.close(read_end)
                raise RuntimeError("Xvfb ended: see " + self.run_dir + "/xvfb.log")
            text += chunk
        os.close(read_end)
        self.display = ":" + text.decode().strip()
        _log("Xvfb pid %d on %s" % (self._xvfb.pid, self.display))
        return self.display

    # ---- prefix ----

    def _base_stamp(self):
        """What the base prefix was made by. A prefix made by another Wine would be updated
        in place by the first program started in a copy of it, and the copy shares the base's
        binaries (see _copy_prefix), so a base whose stamp differs is made again."""
        global _WINE_VERSION
        if _WINE_VERSION is None:
            try:
                _WINE_VERSION = subprocess.run(
                    ["wine", "--version"], stdin=subprocess.DEVNULL, capture_output=True,
                    timeout=60, env=self._base_env()).stdout.decode(errors="replace").strip()
            except (OSError, subprocess.TimeoutExpired):
                _WINE_VERSION = "unknown"
        return "%s\n" % _WINE_VERSION

    def _base_env(self):
        env = self._wine_env()
        env["WINEPREFIX"] = self.base_prefix
        env.pop("DISPLAY", None)
        return env

    def _base_ready(self):
        try:
            with open(os.path.join(self.base_prefix, ".talvo-ready")) as f:
                return f.read() == self._base_stamp()
        except OSError:
            return False

    def _make_base_prefix(self, lock_file):
        """Makes <build>/wine-prefix with wineboot unless it is there already; returns with
        the lock file held shared, so that nobody remakes the base while it is being copied."""
        deadline = time.monotonic() + 1800
        while True:
            fcntl.flock(lock_file, fcntl.LOCK_SH)
            if self._base_ready():
                return
            # Upgrade by letting go and taking the exclusive lock; whoever gets it first makes
            # the base, the others find it ready when they look again.
            fcntl.flock(lock_file, fcntl.LOCK_UN)
            try:
                fcntl.flock(lock_file, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise TimeoutError("the base Wine prefix stayed locked by another test")
                time.sleep(0.2)
                continue
            try:
                if not self._base_ready():
                    self._wineboot()
            finally:
                fcntl.flock(lock_file, fcntl.LOCK_UN)

    def _wineboot(self):
        base = self.base_prefix
        _log("creating the base Wine prefix " + base)
        env = self._base_env()
        # A server left running on an old base would keep serving the files just removed.
        self._wineserver("-k", env=env)
        self._wineserver("-w", timeout=300, env=env)
        shutil.rmtree(base, ignore_errors=True)
        subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        self._wineserver("-w", timeout=300, env=env)
        if not os.path.exists(os.path.join(base, "system.reg")):
            raise RuntimeError("wineboot made no prefix in " + base)
        tmp = os.path.join(base, ".talvo-ready.tmp")
        with open(tmp, "w") as f:
            f.write(self._base_stamp())
        os.replace(tmp, os.path.join(base, ".talvo-ready"))

    def make_base_prefix(self):
        """Makes the build tree's base prefix now, unless it is ready (ctest runs this once
        before the Wine tests: python3 talvo_harness.py base-prefix)."""
        os.makedirs(self.build_dir, exist_ok=True)
        with open(self.base_prefix + ".lock", "a") as lock_file:
            self._make_base_prefix(lock_file)
        return self.base_prefix

    def _prepare_prefix(self):
        """The harness's own prefix: a copy of the base prefix in the run directory, with a
        wineserver of its own (Wine keys the server on the prefix directory), so that tests
        run side by side with nothing shared but the read-only binaries."""
        if self._prefix_made:
            return
        os.makedirs(self.build_dir, exist_ok=True)
        with open(self.base_prefix + ".lock", "a") as lock_file:
            self._make_base_prefix(lock_file)
            started = time.monotonic()
            _copy_prefix(self.base_prefix, self.prefix)
        self._prefix_made = True
        # Wine finds a prefix's server by the device and inode of the prefix folder. A server
        # left by a test killed outright lives on after its folder is gone, and this new folder
        # may have been given the same inode: such a server is ended before the first start.
        self.stop_wine()
        _log("prefix copied to %s in %.2f s" % (self.prefix, time.monotonic() - started))

    def _wineserver(self, flag, timeout=60, env=None):
        try:
            subprocess.run(["wineserver", flag], env=env or self._wine_env(),
                           stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)
        except subprocess.TimeoutExpired:
            pass

    def stop_wine(self):
        """Ends every process of this harness's prefix (a prefix no other test uses)."""
        for proc in self._processes:
            proc.stop()
        self._wineserver("-k")
        self._wineserver("-w", timeout=60)
        self._wine_started = False

    def _write_port_mapping(self):
        wanted = {}
        for n in range(1, PORT_COUNT + 1):
            wanted["COM%d" % n] = self._mapping.get(n, MISSING_DEVICE)
        path = os.path.join(self.prefix, "system.reg")
        with open(path, encoding="latin-1", newline="") as f:
            text = f.read()
        header = "[Software\\\\Wine\\\\Ports]"
        start = text.find("\n" + header)
        body = "".join('"%s"="%s"\n' % (name, value.replace("\\", "\\\\").replace('"', '\\"'))
                       for name, value in wanted.items())
        if start < 0:
            text = text.rstrip("\n") + "\n\n" + header + " 0\n" + body
        else:
            line_end = text.index("\n", start + 1)
            end = text.find("\n\n", line_end)
            end = len(text) if end < 0 else end + 1
            kept = [line for line in text[line_end + 1:end].splitlines()
                    if line.startswith("#")]
            section = text[start + 1:line_end + 1] + "".join(k + "\n" for k in kept) + body
            text = text[:start + 1] + section + text[end:]
        tmp = path + ".talvo-tmp"
        with open(tmp, "w", encoding="latin-1", newline="") as f:
            f.write(text)
        os.replace(tmp, path)
        # Wine's mount manager makes dosdevices/comN from this key, but only a while after the
        # prefix has started: a program that opens COMn before then follows the link as it
        # was (in a fresh copy of the base, COM1 -> /dev/ttyS0, the machine's own UART). So
        # the links are made here the way the mount manager will make them.
        for name, value in wanted.items():
            link = os.path.join(self.prefix, "dosdevices", name.lower())
            try:
                os.unlink(link)
            except FileNotFoundError:
                pass
            os.symlink(value, link)
        self._applied = dict(self._mapping)

    def _prepare_wine(self):
        self._prepare_prefix()
        self.start_display()
        if self._applied != self._mapping:
            # The mapping is read when the prefix starts: rewrite it only with no server up.
            if self._wine_started:
                self.stop_wine()
            self._write_port_mapping()

    # ---- ports ----

    def _check_com(self, n):
        if not 1 <= n <= PORT_COUNT:
            raise ValueError("COM%d is outside COM1..COM16" % n)

    def add_port(self, n):
        self._check_com(n)
        if n in self._peers:
            self._peers[n].close()
        peer = Peer(self, n)
        self._peers[n] = peer
        self._mapping[n] = peer.device
        return peer

    def absent_port(self, n):
        self._check_com(n)
        self._mapping.pop(n, None)
        if n in self._peers:
            self._peers.pop(n).close()

    def map_port(self, n, path):
        self._check_com(n)
        self._mapping[n] = path

    # ---- programs ----

    def start(self, exe, args=(), cwd=None, env=None):
        self._prepare_wine()
        full_env = self.env()
        if env:
            full_env.update(env)
        index = len(self._processes)
        out_path = os.path.join(self.run_dir, "proc%d.out" % index)
        err_path = os.path.join(self.run_dir, "proc%d.err" % index)
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            popen = subprocess.Popen(["wine", os.path.abspath(exe)] + [str(a) for a in args],
                                     env=full_env, cwd=cwd or os.path.dirname(os.path.abspath(exe)),
                                     stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                     preexec_fn=_die_with_parent)
        self._wine_started = True
        proc = WineProcess(popen, out_path, err_path)
        self._processes.append(proc)
        _log("started %s as pid %d" % (exe, popen.pid))
        return proc

    def run(self, exe, args=(), timeout=120, cwd=None, env=None):
        proc = self.start(exe, args, cwd, env)
        code = proc.wait(timeout)
        if code is None:
            proc.stop()
            raise TimeoutError("%s did not end within %s s; output:\n%s%s"
                               % (exe, timeout, proc.output(), proc.errors()))
        # What the last run wrote to its error output (Wine's messages among it), for a
        # caller's failure message.
        self.last_run_errors = proc.errors()
        return code, proc.output()

    # ---- X11 ----

    def xdotool(self, *args, check=True):
        env = dict(os.environ, DISPLAY=self.start_display())
        result = subprocess.run(["xdotool"] + [str(a) for a in args], env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if check and result.returncode != 0:
            raise RuntimeError("xdotool %s failed: %s" % (" ".join(map(str, args)),
                                                          result.stderr.decode(errors="replace")))
        return result.stdout.decode(errors="replace")

    def window_id(self, proc=None, name=None, timeout=30):
        def find():
            # --all: xdotool takes a window that meets any one condition by default, so a
            # dialog's caption asked of a process would also find its main window.
            args = ["search", "--all", "--onlyvisible"]
            if proc is not None:
                args += ["--pid", str(proc.pid if hasattr(proc, "pid") else proc)]
            args += ["--name", name or "."]
            ids = self.xdotool(*args, check=False).split()
            return int(ids[0]) if ids else None
        return _wait_for(find, timeout, "a window (pid %s, name %r)"
                         % (getattr(proc, "pid", proc), name), interval=0.2)

    def window_name(self, wid):
        return self.xdotool("getwindowname", wid).rstrip("\n")

    def key(self, wid, *keys):
        self.xdotool("key", "--window", wid, *keys)

    def type_text(self, wid, text):
        self.xdotool("type", "--window", wid, text)

    def screenshot(self, path, wid=None):
        env = dict(os.environ, DISPLAY=self.start_display())
        subprocess.run(["import", "-window", "root" if wid is None else str(wid), path],
                       env=env, stdin=subprocess.DEVNULL, check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path


if __name__ == "__main__":
    if sys.argv[1:] != ["base-prefix"]:
        sys.exit("usage: talvo_harness.py base-prefix   (TALVO_BUILD_DIR, TALVO_NATIVE_DIR set)")
    with Harness() as harness:
        print("base prefix ready: " + harness.make_base_prefix())
