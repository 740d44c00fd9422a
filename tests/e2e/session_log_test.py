"""Log to file... / Stop log from the right-click menu through the program's real save dialog
(Wine's, or GTK's in the native program); a name typed without an extension gets the log's
(".LOG"; Wine's dialog writes ".log"). A stream with automatic answers and a typed key, while
Record to file runs too: the log's lines reassembled equal exactly the bytes on the wire in
both directions (what the peer sent, what it received), their timestamps never go back, and
the record file is as Record makes it. A log into an existing file grows it, and Exit writes
the log's open line.

TALVO_LOG_STREAM_BYTES sets the stream's size (1 MB here; tests/soak.sh runs 10 MB)."""
import os
import random
import re
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dialog_support as d  # noqa: E402
import e2e_support as e2e  # noqa: E402
import extras_support as extras  # noqa: E402
import program  # noqa: E402

LOG_DIALOG = "    LOG TO FILE"
# The record file, named with an extension of its own: the native program's dialog opens with
# its first filter (TXT), which would give a bare name one.
RECORD_FILE = "REC.DAT"
# The log file of the name "session" typed: the extension comes from the dialog, and Wine's
# writes the filter's in lower case (its file names match without regard to case).
LOG_FILE = "session.LOG" if program.native() else "session.log"
STREAM_BYTES = int(os.environ.get("TALVO_LOG_STREAM_BYTES", str(1024 * 1024)))
LINE = re.compile(rb"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) ([<>]) (.*)")


def parse(text):
    """[(stamp, direction, bytes)] of a log file; fails on a line of the wrong form."""
    lines = []
    for raw in text.split(b"\r\n")[:-1]:
        match = LINE.fullmatch(raw)
        if not match:
            raise AssertionError("not a log line: %r" % raw[:100])
        data = re.sub(rb"<([0-9A-F]{2})>", lambda m: bytes([int(m.group(1), 16)]), match.group(3))
        if b"<" in re.sub(rb"<[0-9A-F]{2}>", b"", match.group(3)):
            raise AssertionError("a bare < in %r" % raw[:100])
        lines.append((match.group(1), match.group(2), data))
    if not text.endswith(b"\r\n"):
        raise AssertionError("the log ends inside a line: %r" % text[-100:])
    return lines


def logged(path, direction):
    """The bytes of one direction in the log's whole lines so far (the log is written while
    it is read: a last line still without its line end is left out)."""
    with open(path, "rb") as f:
        text = f.read()
    text = text[:text.rfind(b"\r\n") + 2]
    return b"".join(data for _, d, data in parse(text) if d == direction)


def stream(size, seed=5):
    """Lines of printable and binary bytes; every seventh asks "Q?"."""
    rng = random.Random(seed)
    out = bytearray()
    n = 0
    while len(out) < size:
        n += 1
        if n % 7 == 0:
            out += b"line %07d Q?\r\n" % n
        else:
            body = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 120)))
            out += b"%07d " % n + body.replace(b"Q?", b"q?") + (b"\r\n" if n % 3 else b"")
    return bytes(out[:size])


class SessionLog(unittest.TestCase):
    def start(self, h):
        self.com1 = h.add_port(1)
        config = e2e.configuration(Port="COM1", Baud=115200, Mode="ASCII", CR_LF="Execute")
        config += b"R1 = 513F\r\nA1 = 41210D0A\r\n"  # "Q?" is answered "A!\r\n"
        self.talvo = program.start(h, config,
                                   env=extras.private_data_home(h) if program.native() else None)
        self.folder = self.talvo.folder
        app = self.talvo.proc
        wid = self.talvo.window()
        e2e.wait_for(lambda: "COM1" in h.window_name(wid), 30, "the title")
        self.com1.wait_lines()
        return app, wid, extras.Cells(h, wid)

    def start_record(self, h, app, wid):
        e2e.choose(h, app, wid, 0, 0)  # FILES, Record to file
        extras.choose_file(h, d.RECORD, RECORD_FILE, 2, self.folder)

    def start_log(self, h, app, wid, cells):
        extras.context_command(h, app, wid, cells, "Log to file...")
        # A name without an extension gets the log's.
        extras.choose_file(h, LOG_DIALOG, "session", 0, self.folder)
        self.log = os.path.join(self.folder, LOG_FILE)
        e2e.wait_for(lambda: os.path.exists(self.log), 10, "the log file")

    def test_the_log_gives_back_both_directions_of_a_stream_with_answers(self):
        with e2e.Harness() as h:
            app, wid, cells = self.start(h)
            self.start_record(h, app, wid)  # Record to file, at the same time
            self.start_log(h, app, wid, cells)

            data = stream(STREAM_BYTES)
            writer = threading.Thread(target=self.com1.write, args=(data,))
            began = time.monotonic()
            writer.start()
            answers = b""
            while writer.is_alive():
                answers += self.com1.drain(quiet=0.2, timeout=1)
            writer.join()
            # The stream has been handled once every byte of it is in the log; the answers
            # keep being read meanwhile (quiet on the line alone can be a stall of the
            # program on a loaded machine).
            collected = [answers]

            def all_received_logged():
                collected.append(self.com1.drain(quiet=0.2, timeout=1))
                return len(logged(self.log, b"<")) >= len(data)
            e2e.wait_for(all_received_logged, 180, "every received byte in the log")
            answers = b"".join(collected) + self.com1.drain(quiet=2.0, timeout=120)
            spent = time.monotonic() - began
            h.key(wid, "x")  # a typed key is logged as sent too
            answers += self.com1.read_until(lambda got: b"x" in got, timeout=30)
            answers += self.com1.drain(quiet=1.5, timeout=60)
            expected_answers = data.count(b"Q?")
            self.assertGreater(answers.count(b"A!\r\n"), 0)
            # Only the typed key holds an x (on a loaded machine answers may still follow it).
            self.assertEqual(answers.count(b"x"), 1, answers[-20:])

            extras.context_command(h, app, wid, cells, "Stop log", items=extras.MENU_LOGGING)
            with open(self.log, "rb") as f:
                lines = parse(f.read())
            got_in = b"".join(data for _, direction, data in lines if direction == b"<")
            got_out = b"".join(data for _, direction, data in lines if direction == b">")
            if got_in != data:
                at = next((i for i in range(min(len(got_in), len(data)))
                           if got_in[i] != data[i]), min(len(got_in), len(data)))
                self.fail("received bytes in the log differ from the wire at %d of %d (log: %d)"
                          % (at, len(data), len(got_in)))
            self.assertEqual(got_out, answers, "sent bytes in the log differ from the wire")
            stamps = [stamp for stamp, _, _ in lines]
            self.assertEqual(stamps, sorted(stamps), "timestamps went back")
            self.assertTrue(all(len(data) <= 1024 for _, _, data in lines))

            # Record to file ran beside it, unchanged: the first 32768 bytes shown, raw.
            e2e.wait_for(lambda: "Recording" not in h.window_name(wid), 10, "the recording's end")
            with open(os.path.join(self.folder, RECORD_FILE), "rb") as f:
                self.assertEqual(f.read(), data[:32768])
            print("MEASURE session log: %d bytes received, %d answers of %d requests, %d lines, "
                  "%.1f s" % (len(data), answers.count(b"A!\r\n"), expected_answers, len(lines),
                              spent))
            sys.stdout.flush()

    def test_exit_writes_the_open_line(self):
        """A stream without line ends (a line stays open up to a second) runs into Exit, with
        Record to file running too. Exit writes the recording first and closes the port after
        it, so every byte the recording got is in the log, the open line's included, and the
        log has nothing the stream did not send. (Closing the port discards what the program
        had not read yet, so the stream itself is no measure of what it got.) The log file was
        there before: it grows."""
        with e2e.Harness() as h:
            app, wid, cells = self.start(h)
            with open(os.path.join(self.folder, LOG_FILE), "wb") as f:
                f.write(b"an earlier session\r\n")
            self.start_record(h, app, wid)
            self.start_log(h, app, wid, cells)
            self.com1.write(b"first\n")
            written = [b"first\n"]
            stop = threading.Event()

            def trickle():
                n = 0
                while not stop.is_set():
                    chunk = b"%06d," % n
                    self.com1.write(chunk)
                    written.append(chunk)
                    n += 1
                    time.sleep(0.01)

            writer = threading.Thread(target=trickle)
            writer.start()
            shown = None
            try:
                time.sleep(1.5)
                if program.native():
                    # What the screen shows just before Exit (the test channel's grid).
                    (row, column), rows = extras.native_cells(h)
                    shown = (rows[row - 1][0] if row > 0 else b"") + rows[row][0][:column]
                d.choose_exit(h, app, wid)
                self.assertEqual(app.wait(30), 0, app.errors())
            finally:
                stop.set()
                writer.join()
            with open(os.path.join(self.folder, RECORD_FILE), "rb") as f:
                recorded = f.read()
            with open(self.log, "rb") as f:
                text = f.read()
            self.assertTrue(text.startswith(b"an earlier session\r\n"), text[:40])
            lines = parse(text[len(b"an earlier session\r\n"):])
            logged = b"".join(data for _, direction, data in lines if direction == b"<")
            self.assertEqual(lines[0][2], b"first\n")
            self.assertGreater(len(recorded), 100)
            self.assertEqual(logged[:len(recorded)], recorded,
                             "bytes the program got before Exit are missing from the log")
            self.assertEqual(b"".join(written)[:len(logged)], logged)
            if shown is not None:
                last = re.findall(rb"\d{6},", shown)[-1]
                self.assertIn(last, logged, "the bytes shown before Exit are in the log")

if __name__ == "__main__":
    unittest.main(verbosity=2)
