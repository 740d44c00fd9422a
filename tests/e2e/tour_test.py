"""`make run` without a display: tools/run.sh hands over to the scripted tour (tools/tour.py),
which plays the terminal against the simulated instrument on a private X server and leaves
screenshots, the record file and the instrument's log. Checked here, for the native program
(what `make run` starts) and the Win32 one (`make run WINE=1`): it ends 0 and says where the
files are; what was said on the line; the record file holds exactly the stream's readings;
and the screenshots show what their names say (the received text in ASCII, then in HEX with
the hexadecimal digits from column 24, the typed request in the sent colour) below the
window's title line as it was at that moment (no window manager draws one under Xvfb)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import launcher_support  # noqa: E402
import program  # noqa: E402

RUN_SCRIPT = os.path.join(e2e.HERE, "..", "..", "tools", "run.sh")
READING = rb"[+-]\d\.\d{5}E[+-]\d\d\r\n"
IDENTITY = b"TALVO,SIM-1 BENCH INSTRUMENT,000001,1.0"
TITLE_BAR = 22        # the tour's title bar above each capture
CAPTION = (0x0A, 0x24, 0x6A)


def native_dir():
    return os.environ.get("TALVO_NATIVE_DIR", os.path.join(e2e.build_dir(), "..", "native"))


def grid_top(image, column_x):
    """The first row of pixels of the grid: below the tour's title bar and the window's menu
    bar, where the background colour starts (at the column of x = column_x, right of the
    received text)."""
    for y in range(TITLE_BAR, image.height):
        if e2e.near(image.at(column_x, y), e2e.BACKGROUND, 10):
            return y
    raise AssertionError("no grid below the menu bar")


def ink_rows(image, colour, left, right, cell_height, top):
    """Rows of the grid's 42 (counted from the first below the menu bar at y = top) whose band
    between x = left and right holds pixels of `colour`."""
    rows = set()
    for y in range(top, min(image.height, top + 42 * cell_height)):
        for x in range(left, min(right, image.width)):
            if e2e.near(image.at(x, y), colour, 40):
                rows.add((y - top) // cell_height)
                break
    return rows


class Tour(unittest.TestCase):
    def test_make_run_without_a_display_plays_the_tour(self):
        if program.native():
            # make run itself, on a machine without Wine and the cross compiler: it builds
            # the optimised native program and plays the tour with it.
            env = dict(os.environ, DISPLAY="", PATH=launcher_support.path_without_wine())
            result = launcher_support.make("run", env)
            out = os.path.join(launcher_support.make_dir(), "tour")
            self.assertEqual(result.returncode, 0, result.stdout)
            self.check_tour(out, result.stdout)
            return
        out = tempfile.mkdtemp(prefix="tour-", dir=e2e.build_dir())
        try:
            env = dict(os.environ, DISPLAY="")
            env.pop("LD_PRELOAD", None)
            result = subprocess.run(["bash", RUN_SCRIPT, "--tools", native_dir(), "--tour", out,
                                     e2e.program_exe()], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, timeout=600)
            self.assertEqual(result.returncode, 0, result.stdout)
            self.check_tour(out, result.stdout)
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def check_tour(self, out, output):
        self.assertIn("done; the screenshots, the record file and the instrument's log are in "
                      + out, output)
        shots = ["1-automatic-answer.png", "2-typed-idn.png", "3-stream-ascii.png",
                 "4-stream-hex.png", "5-recording-stopped.png"]
        titles = {}
        lines = output.splitlines()
        for name in shots:
            self.assertIn("tour: " + name, output)
            self.assertTrue(os.path.getsize(os.path.join(out, name)) > 0, name)
            said = lines[next(n for n, line in enumerate(lines) if "tour: " + name in line) + 1]
            titles[name] = said.split("title: ", 1)[1]
        # The title line as the terminal had it: port settings, or the recording.
        self.assertIn("COM1  9600-N-8-1", titles["2-typed-idn.png"])
        self.assertIn("Recording to record.TXT", titles["3-stream-ascii.png"])

        def title_band(name):
            image = e2e.Image(os.path.join(out, name))
            return image, [image.at(x, y) for y in range(TITLE_BAR)
                           for x in range(0, image.width)]
        _, idn_band = title_band("2-typed-idn.png")
        _, recording_band = title_band("3-stream-ascii.png")
        _, stopped_band = title_band("5-recording-stopped.png")
        caption = sum(1 for p in idn_band if e2e.near(p, CAPTION, 10))
        letters = sum(1 for p in idn_band if e2e.near(p, (255, 255, 255), 60))
        self.assertGreater(caption, len(idn_band) // 2, "no title bar above the window")
        self.assertGreater(letters, 100, "no title in the title bar")
        # (Compared as flags: the pixel lists are too long for a failure message.)
        self.assertTrue(idn_band != recording_band, "the recording's title is not shown")
        self.assertTrue(idn_band == stopped_band, "the same title drawn differently")

        # The line: the prompt answered by the automatic answer, the typed request answered,
        # the stream started and stopped by typed commands.
        with open(os.path.join(out, "instrument.log"), "rb") as f:
            log = f.read()
        for said in (b"> READY?<0D><0A>\n< GO<0D>\n> RUNNING<0D><0A>\n",
                     b"< *IDN?<0D>\n> " + IDENTITY + b"<0D><0A>\n",
                     b"< STREAM ON<0D>\n", b"< STREAM OFF<0D>\n"):
            self.assertIn(said, log)

        # The record file: the readings as received, from the stream's first reading (5 V
        # exactly) on, whole lines only, in the order the instrument sent them.
        with open(os.path.join(out, "record.TXT"), "rb") as f:
            record = f.read()
        self.assertTrue(re.fullmatch(b"(" + READING + b")+", record), record[:200])
        self.assertTrue(record.startswith(b"+5.00000E+00\r\n"), record[:40])
        sent = b"".join(re.findall(rb"^> ([+-]\d\.\d{5}E[+-]\d\d)<0D><0A>$", log, re.M))
        self.assertIn(record.replace(b"\r\n", b""), sent)
        self.assertGreaterEqual(record.count(b"\r\n"), 37)  # 25 in ASCII and 12 in HEX at least

        # The pictures. Readings are 12 characters: in ASCII nothing is received right of
        # column 12, in HEX their digits fill the columns from 24 on.
        with e2e.Harness() as h:
            if program.native():
                program.start(h)  # the cell size is the program's, asked on its test channel
            width, height = e2e.cell_size(h)
        ascii_shot = e2e.Image(os.path.join(out, "3-stream-ascii.png"))
        hex_shot = e2e.Image(os.path.join(out, "4-stream-hex.png"))
        idn_shot = e2e.Image(os.path.join(out, "2-typed-idn.png"))
        top = grid_top(ascii_shot, 100 * width)
        self.assertGreaterEqual(len(ink_rows(ascii_shot, e2e.RECEIVED, 0, 12 * width, height,
                                             top)), 20)
        self.assertEqual(ink_rows(ascii_shot, e2e.RECEIVED, 14 * width, 112 * width, height,
                                  top), set(), "ASCII: nothing right of the readings")
        self.assertGreaterEqual(len(ink_rows(hex_shot, e2e.RECEIVED, 24 * width, 70 * width,
                                             height, top)), 20, "HEX: the digits from column 24")
        # *IDN? in the sent colour, on a row of its own, the identity below it received.
        sent_rows = ink_rows(idn_shot, e2e.SENT, 0, 6 * width, height, top)
        received_rows = ink_rows(idn_shot, e2e.RECEIVED, 0, 40 * width, height, top)
        typed = [r for r in sent_rows if r not in received_rows]
        self.assertTrue(typed, "the typed *IDN? shows in the sent colour")
        self.assertIn(min(typed) + 1, received_rows, "the identity line below it")


if __name__ == "__main__":
    unittest.main(verbosity=2)
