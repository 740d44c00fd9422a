#!/usr/bin/env python3
"""A scripted tour of the terminal against the simulated instrument, for a machine without a
display (`make run` starts it when DISPLAY is empty).

    tools/tour.py --program build/release/talvo --tools build/release --out build/tour
    tools/tour.py --program build/win/talvo.exe --tools build/native --out build/tour

On a private X server (Xvfb) it starts the terminal (the native program, or the Win32 one
under Wine when the program is an .exe) with COM1 on a pty pair whose other end the
instrument (talvo-instrument) holds, and plays a user's first minutes with real key presses
and mouse clicks:

  1. the instrument asks READY? and the terminal answers GO by itself: an automatic answer
     (R1 = READY?, A1 = GO CR) armed from the program's configuration file;
  2. *IDN? typed, followed by Enter: the identity line comes back;
  3. FILES "Record to file", a file named in the save dialog: recording starts;
  4. STREAM ON typed: a reading every 100 ms, shown in ASCII, then in HEX (DISPLAY menu);
  5. STREAM OFF typed, then Esc: the recording stops and its file is written.

It leaves in the output folder one screenshot per step (the terminal's window), the record
file (record.TXT), the instrument's log of everything said on the line (instrument.log) and
the program's configuration (program/talvo.INI); prints where they are and exits 0. A step
that does not happen within its time ends the tour with status 1 and says which.

It uses the end-to-end test harness (tests/harness, tests/e2e) for the X server, the pty shim
and, for the exe, the Wine prefix of the build tree.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "harness"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

IDENTITY = b"TALVO,SIM-1 BENCH INSTRUMENT,000001,1.0"
RECORD_NAME = "record"
RECORD_DIALOG = "    FILE TO RECORD DATA"
# The keys that type a character, as on a US keyboard: xdotool sends keys to a window
# without pressing Shift for a shifted keysym, so the tour names Shift itself.
KEYS = {" ": "space", "*": "shift+8", "?": "shift+slash", "\r": "Return"}


class TourFailed(Exception):
    pass


EXAMPLE = os.path.join(SOURCE, "examples", "instrument.INI")


def configuration():
    """The example configuration that make run gives a first start with the instrument:
    port COM1 at 9600, ASCII, and the READY?/GO pair as automatic answer 1."""
    with open(EXAMPLE, "rb") as f:
        return f.read()


TITLE_BAR_HEIGHT = 22
TITLE_BAR = "#0A246A"  # a caption's blue


def with_title(capture, title, out):
    """`capture` with a title bar above it holding `title` (spaces kept: the terminal lays out
    its title with them), written to `out`."""
    # ImageMagick reads % and \ in a text as escapes, and drops leading spaces: no-break
    # spaces, as wide in a fixed-pitch font, keep the layout.
    text = title.replace("\\", "\\\\").replace("%", "%%").replace(" ", "\u00a0")
    width = subprocess.run(["identify", "-format", "%w", capture], check=True,
                           stdout=subprocess.PIPE, text=True).stdout.strip()
    subprocess.run(["convert", "-size", "%sx%d" % (width, TITLE_BAR_HEIGHT), "xc:" + TITLE_BAR,
                    "-font", "DejaVu-Sans-Mono", "-pointsize", "12", "-fill", "white",
                    "-annotate", "+4+15", text, capture, "-append", "+repage", out],
                   check=True)


class Tour:
    def __init__(self, args):
        self.exe = os.path.abspath(args.exe)
        self.tools = os.path.abspath(args.tools)
        self.out = os.path.abspath(args.out)
        self.log_path = os.path.join(self.out, "instrument.log")
        self.shots = []
        self.talvo = None
        self.socat = None
        self.instrument = None
        self.keeper = None

    # ---- the line ----

    def start_instrument(self, run_dir):
        """A socat pair in the harness's run folder; the instrument takes one end, COM1 the
        other. The tour keeps COM1's end open as well, so the pair outlives the terminal's
        closing and reopening of its port."""
        com1 = os.path.join(run_dir, "com1")
        peer = os.path.join(run_dir, "instrument")
        self.socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + com1, "pty,raw,echo=0,link=" + peer],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait(lambda: os.path.exists(com1) and os.path.exists(peer), 15, "socat's ptys")
        self.keeper = os.open(com1, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.instrument = subprocess.Popen(
            [os.path.join(self.tools, "talvo-instrument"), "--ready", "2", "--log",
             self.log_path, peer], stdin=subprocess.DEVNULL)
        return com1

    def stop_instrument(self):
        for process in (self.instrument, self.socat):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.keeper is not None:
            os.close(self.keeper)
            self.keeper = None

    def line_log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def readings(self):
        return len(re.findall(rb"^> [+-]\d\.\d{5}E[+-]\d\d<0D><0A>$", self.line_log(), re.M))

    # ---- helpers ----

    @staticmethod
    def wait(predicate, timeout, what):
        end = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > end:
                raise TourFailed("timed out waiting for " + what)
            time.sleep(0.1)

    def say(self, text):
        print("tour: " + text, flush=True)

    def type_line(self, text):
        keys = [KEYS.get(c, "shift+" + c.lower() if c.isupper() else c) for c in text + "\r"]
        self.h.key(self.wid, *keys)

    def logged(self, text):
        return lambda: text in self.line_log()

    def screenshot(self, name, caption):
        # Give the terminal a moment to paint what has just arrived.
        time.sleep(0.8)
        path = os.path.join(self.out, name)
        client = os.path.join(self.out, "window-" + name)
        self.h.screenshot(client, self.wid)
        # The X server has no window manager, so the capture has no title bar; yet the title
        # line is the terminal's status display (port settings, "Recording to ...").
        # Draw it, as the window has it now, above the capture.
        title = self.h.window_name(self.wid)
        with_title(client, title, path)
        os.remove(client)
        self.shots.append((name, caption))
        self.say("%-22s %s" % (name, caption))
        self.say("%-22s title: %s" % ("", title.strip()))

    # ---- the tour ----

    def run(self):
        native = not self.exe.lower().endswith(".exe")
        # The e2e helpers drive either program (tests/e2e/program.py).
        os.environ["TALVO_PROGRAM"] = "native" if native else "win"
        os.environ["TALVO_NATIVE_PROGRAM"] = self.exe
        # The e2e helpers find talvo_probe.exe beside the exe.
        os.environ["TALVO_BUILD_DIR"] = os.path.dirname(self.exe)
        import e2e_support as e2e
        import program
        from talvo_harness import Harness

        if os.path.isdir(self.out):
            shutil.rmtree(self.out)
        os.makedirs(self.out)
        folder = os.path.join(self.out, "program")
        os.makedirs(folder)

        self.say("starting the terminal against the simulated instrument on a private display")
        with Harness(build_dir=os.path.dirname(self.exe), native_dir=self.tools) as h:
            self.h = h
            try:
                h.start_display()
                h.map_port(1, self.start_instrument(h.run_dir))
                if native:
                    self.talvo = program.start(h, config=configuration())
                    app = self.talvo.proc
                else:
                    shutil.copy(self.exe, os.path.join(folder, "talvo.exe"))
                    with open(os.path.join(folder, "talvo.INI"), "wb") as f:
                        f.write(configuration())
                    app = h.start(os.path.join(folder, "talvo.exe"))
                    self.talvo = None
                self.wid = h.window_id(app, name="T A L V O", timeout=240)
                self.focus()
                self.wait(lambda: "COM1  9600-N-8-1" in h.window_name(self.wid), 60,
                          "the terminal to open COM1")
                self.steps(h, app, e2e)
                program.alt_f4(h, self.wid)
                if app.wait(60) is None:
                    raise TourFailed("the terminal did not end")
                if native:
                    shutil.copy(self.talvo.config_file, os.path.join(folder, "talvo.INI"))
            finally:
                self.stop_instrument()
        self.say("done; the screenshots, the record file and the instrument's log are in "
                 + self.out)

    def focus(self, title=None):
        """A GTK window takes keys only with the input focus, which no window manager hands
        out here (Wine keeps its own)."""
        if self.talvo is not None:
            if title is None:
                self.talvo.focus(self.wid)
            else:
                self.talvo.focus_dialog(title)

    def name_file(self, h, d, path):
        """Types the file's path into the record dialog and confirms it."""
        if self.talvo is None:
            d.confirm_file(h, RECORD_DIALOG, d.windows_path(path), 0)
            return
        # The GTK file chooser: its name field has the focus, the first filter (TXT) is on.
        # Real keys, to the focus (GTK takes a dialog's keys on a focus window of its own).
        self.focus(RECORD_DIALOG)
        h.xdotool("key", "ctrl+a")
        h.xdotool("type", path)
        time.sleep(0.5)
        h.xdotool("key", "Return")
        self.wait(lambda: not d.shown(h, RECORD_DIALOG), 30, "the record dialog to close")
        self.focus()

    def steps(self, h, app, e2e):
        # 1. The automatic answer.
        self.wait(self.logged(b"> READY?<0D><0A>\n< GO<0D>\n> RUNNING<0D><0A>"), 60,
                  "the terminal to answer READY? with GO (automatic answer 1)")
        self.screenshot("1-automatic-answer.png",
                        "READY? from the instrument, GO sent back by the terminal itself")

        # 2. A typed request.
        self.type_line("*IDN?")
        self.wait(self.logged(b"< *IDN?<0D>\n> " + IDENTITY), 30,
                  "the identity line in answer to the typed *IDN?")
        self.screenshot("2-typed-idn.png", "*IDN? typed, followed by Enter; the identity line")

        # 3. Recording, through FILES "Record to file" and its save dialog.
        import dialog_support as d
        record = os.path.join(self.out, RECORD_NAME + ".TXT")
        e2e.choose(h, app, self.wid, 0, 0)
        self.name_file(h, d, os.path.join(self.out, RECORD_NAME))
        self.wait(lambda: re.search(r"Recording to %s\.TXT$" % RECORD_NAME,
                                    h.window_name(self.wid), re.I), 30,
                  "the title to say Recording to " + RECORD_NAME + ".TXT")
        self.wait(lambda: os.path.exists(record), 10, "the record file to be created")

        # 4. A stream, in ASCII and in HEX.
        self.type_line("STREAM ON")
        start = self.readings()
        self.wait(lambda: self.readings() >= start + 25, 60, "readings of the stream")
        self.screenshot("3-stream-ascii.png", "STREAM ON typed; readings every 100 ms in ASCII")
        e2e.choose(h, app, self.wid, 5, 0)  # DISPLAY, HEX
        self.focus()
        start = self.readings()
        self.wait(lambda: self.readings() >= start + 12, 60, "readings in HEX")
        self.screenshot("4-stream-hex.png", "the same stream in HEX (DISPLAY menu)")

        # 5. The end of the stream and of the recording.
        self.type_line("STREAM OFF")
        self.wait(self.logged(b"< STREAM OFF<0D>"), 30, "STREAM OFF to reach the instrument")
        time.sleep(0.5)  # the last readings already on their way
        h.key(self.wid, "Escape")
        self.wait(lambda: "Recording" not in h.window_name(self.wid), 30,
                  "Esc to stop the recording")
        self.wait(lambda: os.path.getsize(record) > 0, 30, "the record file to be written")
        self.screenshot("5-recording-stopped.png", "STREAM OFF typed, Esc: the recording "
                        "written to " + os.path.basename(record))
        self.say("%-22s %d bytes received while recording" % (os.path.basename(record),
                                                             os.path.getsize(record)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", "--exe", dest="exe", required=True,
                        help="the native program, or talvo.exe of the cross build")
    parser.add_argument("--tools", required=True,
                        help="folder with talvo-instrument and libtalvo_ptyshim.so")
    parser.add_argument("--out", required=True, help="folder for the screenshots and files")
    tour = Tour(parser.parse_args())
    try:
        tour.run()
    except (TourFailed, TimeoutError, AssertionError) as failure:
        print("tour: stopped: %s (what there is so far: %s)" % (failure, tour.out),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
