"""The keyboard with real key presses: typed bytes reach the peer and are echoed in the sent
colour, Enter and the Alt code 13 with CR/LF not executed, a held key sends once, Alt codes in
decimal and hexadecimal, Alt alone, F1, F strings of 105..112 bytes and an answer of 112 bytes
sent whole, the arrow keys stepping the rate, Esc freezing the display, Alt+Space, Alt+H,
Alt+S, Alt+L (also of a file without its header), a save that cannot write, and Alt+X."""
import os
import re
import shutil
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402
import screen_text  # noqa: E402

FROZEN_TITLE = e2e.PROGRAM_TITLE + " " * 16 + "COMMUNICATION FROZEN"

# What Alt+S writes after a start without configuration file.
DEFAULT_FILE = (b"\r\n\t* TALVO CONFIGURATION LIST *\r\n\r\n"
                b"Port = COM1\r\nBaud = 9600\r\nData bits = 8\r\nParity = NONE\r\n"
                b"Stop bits = 1\r\nDTR = OFF\r\nRTS = OFF\r\nMode = HEX\r\nCR/LF = Execute\r\n"
                b"Error = Count\r\nMinimized = Active\r\n")


# F2..F9 of 105..112 bytes (only a configuration file gives strings beyond 104), and an
# answer A1 of exactly 112 bytes to R1 = "?": each leaves whole.
LONG_STRINGS = [bytes(0x21 + (i * 7 + n) % 90 for i in range(n)) for n in range(105, 113)]
LONG_ANSWER = bytes(0x30 + i % 75 for i in range(112))


def string_lines(key, data):
    """A prepared string as the program writes it: 32 bytes a line, each line with the key."""
    return b"".join(b"%s = %s\r\n" % (key.encode(), data[i:i + 32].hex().upper().encode())
                    for i in range(0, len(data), 32))


def title(rate):
    return (e2e.PROGRAM_TITLE + " " * 16 + "COM1  %d-N-8-1" % rate + " " * 8 +
            "DTR = OFF, RTS = OFF")


def alt(h, wid, *keys):
    """Holds Alt while the keys are pressed and released, then lets Alt go, as a user does
    (xdotool's own alt+key lets Alt go before the key)."""
    h.xdotool("keydown", "--window", str(wid), "Alt_L")
    for key in keys:
        h.key(wid, key)
    h.xdotool("keyup", "--window", str(wid), "Alt_L")


class Keyboard(unittest.TestCase):
    def start(self, h, config):
        self.com1 = h.add_port(1)
        self.talvo = program.start(h, config)
        self.ini = self.talvo.config_file
        self.app = self.talvo.proc
        self.wid = self.talvo.window()
        self.h = h
        self.com1.wait_lines(dtr=0, rts=0)
        self.reader = screen_text.Reader(h, self.wid)

    def wait_title(self, text, what):
        e2e.wait_for(lambda: self.h.window_name(self.wid) == text, 20, what)

    def wait_screen(self, predicate, what):
        return e2e.wait_for(lambda: (lambda s: s if predicate(s) else None)(self.reader.look()),
                            20, what)

    def test_typing_alt_codes_function_keys_rates_and_freezing(self):
        config = e2e.configuration(Port="COM1", Baud=57600, Mode="ASCII",
                                   CR_LF="Don't execute") + b"F1 = 414243\r\n" + \
            b"".join(string_lines("F%d" % n, s) for n, s in enumerate(LONG_STRINGS, start=2)) + \
            b"R1 = 3F\r\n" + string_lines("A1", LONG_ANSWER)
        with e2e.Harness() as h:
            self.start(h, config)
            h, wid, com1 = self.h, self.wid, self.com1
            self.wait_title(title(57600), "the title at 57600")

            # Typed keys leave at once, one byte each, and are echoed in the sent colour.
            h.key(wid, "h", "i")
            self.assertEqual(com1.read(2), b"hi")
            screen = self.wait_screen(lambda s: s.ink(0, 1, e2e.SENT) > 0, "the echo of hi")
            for column in (0, 1):
                self.assertGreater(screen.ink(0, column, e2e.SENT), 0)
                self.assertEqual(screen.ink(0, column, e2e.RECEIVED), 0)

            # A typed Enter starts a new line although CR/LF is not executed; the Alt code 13
            # is sent the same but stays on its line, so x follows it on row 1.
            h.key(wid, "Return")
            self.assertEqual(com1.read(1), b"\r")
            alt(h, wid, "KP_1", "KP_3")
            self.assertEqual(com1.read(1), b"\r")
            h.key(wid, "x")
            self.assertEqual(com1.read(1), b"x")
            screen = self.wait_screen(lambda s: s.ink(1, 1, e2e.SENT) > 0, "x on row 1")
            self.assertGreater(screen.ink(1, 0, e2e.SENT), 0, "the CR's glyph on row 1")
            self.assertTrue(screen.blank(2, 0), "the Alt code 13 must not break the line")

            # A held key: the key-down messages repeat, the byte goes once.
            h.xdotool("keydown", "--window", str(wid), "a")
            time.sleep(1)
            h.xdotool("keydown", "--window", str(wid), "a", "keydown", "--window", str(wid), "a")
            h.xdotool("keyup", "--window", str(wid), "a")
            self.assertEqual(com1.read(1), b"a")
            self.assertEqual(com1.drain(quiet=1), b"", "a held key sends once")

            # Alt codes: keypad decimal, digit-row hexadecimal, a letter that is no digit,
            # 256 wrapping to 0, Esc as a byte, and Alt alone sending nothing.
            for keys, sent in [(("KP_6", "KP_5"), b"A"), (("4", "1"), b"A"), (("q",), b"\0"),
                               (("KP_2", "KP_5", "KP_6"), b"\0"), (("KP_2", "KP_7"), b"\x1b"),
                               ((), b"")]:
                alt(h, wid, *keys)
                if sent:
                    self.assertEqual(com1.read(len(sent)), sent, "Alt with %s" % (keys,))
                self.assertEqual(com1.drain(quiet=1), b"", "Alt with %s" % (keys,))

            # F1 sends its string from the configuration file.
            h.key(wid, "F1")
            self.assertEqual(com1.read(3), b"ABC")
            self.assertEqual(com1.drain(quiet=0.5), b"")
            # Held, F1 goes again with every repeated key-down.
            if program.native():
                # The GTK window has the input focus, so xdotool presses through XTEST, where
                # the server drops a press of a key that is down: the repeats are the server's
                # own auto-repeat while the key is held.
                h.xdotool("keydown", "--window", str(wid), "F1")
                time.sleep(1)
                h.xdotool("keyup", "--window", str(wid), "F1")
                got = com1.drain(quiet=1)
                self.assertGreaterEqual(len(got), 9, "F1 repeated while held")
                self.assertEqual(got, b"ABC" * (len(got) // 3), "each repeat the whole string")
            else:
                h.xdotool(*(["keydown", "--window", str(wid), "F1"] * 3))
                h.xdotool("keyup", "--window", str(wid), "F1")
                self.assertEqual(com1.read(9), b"ABC" * 3)
                self.assertEqual(com1.drain(quiet=1), b"")
            for n, string in enumerate(LONG_STRINGS, start=2):
                h.key(wid, "F%d" % n)
                self.assertEqual(com1.read(len(string)), string, "F%d whole" % n)
                self.assertEqual(com1.drain(quiet=0.3), b"", "F%d once" % n)
            com1.write(b"?")
            self.assertEqual(com1.read(112), LONG_ANSWER, "the 112-byte answer whole")
            self.assertEqual(com1.drain(quiet=0.5), b"")

            # The arrows step the rate and reopen the port; at the top RIGHT and UP do nothing.
            for key, rate in [("Right", 115200), ("Left", 57600), ("Down", 38400),
                              ("Up", 57600), ("Up", 115200)]:
                h.key(wid, key)
                self.wait_title(title(rate), "%s to %d" % (key, rate))
                e2e.wait_for(lambda: com1.termios()["rate"] == rate, 20, "the pty at %d" % rate)
            flushes = com1.input_flush_count()
            for key in ("Right", "Up"):
                h.key(wid, key)
            time.sleep(1.5)
            self.assertEqual(com1.input_flush_count(), flushes, "no reopening at 115200")
            self.assertEqual(h.window_name(wid), title(115200))
            # LEFT from 115200 / 8 = 14400 goes to 115200 / 9 = 12800; the rate off the table
            # is what the title shows.
            h.key(wid, "Down", "Down", "Down", "Down", "Down", "Left")
            self.wait_title(title(12800), "LEFT from 14400")
            e2e.wait_for(lambda: com1.input_flush_count() >= flushes + 6, 20, "six reopenings")

            # Alt+Space clears the screen; Esc freezes: received bytes are not shown, and the
            # next key only unfreezes and is not sent.
            alt(h, wid, "space")
            self.assertEqual(com1.drain(quiet=1), b"", "Alt+Space sends nothing")
            self.wait_screen(lambda s: all(s.blank(r, c) for r in (0, 1) for c in range(1, 8)),
                             "a cleared screen")
            h.key(wid, "Escape")
            self.wait_title(FROZEN_TITLE, "the frozen title")
            self.assertEqual(com1.drain(quiet=0.5), b"", "Esc is not sent")
            com1.write(b"ZZZZ")
            time.sleep(1.5)
            screen = self.reader.look()
            self.assertTrue(all(screen.blank(0, c) for c in range(1, 8)), "nothing shown frozen")
            h.key(wid, "k")
            self.wait_title(title(12800), "the summary title again")
            self.assertEqual(com1.drain(quiet=1), b"", "the unfreezing key is not sent")
            com1.write(b"W")
            screen = self.wait_screen(lambda s: s.ink(0, 0, e2e.RECEIVED) > 0, "W at row 0")
            # (The caret blinks at column 1, where the cursor stands.)
            self.assertTrue(screen.blank(0, 2) and screen.blank(0, 3),
                            "the bytes received while frozen stay dropped")

            # Alt+H: HEX on a cleared screen, then back to ASCII on a cleared screen.
            alt(h, wid, "h")
            com1.write(b"A")
            self.wait_screen(lambda s: s.ink(0, 24, e2e.RECEIVED) > 0 and s.blank(0, 2),
                             "A with its digits in HEX")
            alt(h, wid, "h")
            com1.write(b"B")
            screen = self.wait_screen(lambda s: s.ink(0, 0, e2e.RECEIVED) > 0, "B in ASCII")
            self.assertTrue(screen.blank(0, 24) and screen.blank(0, 2), "ASCII, cleared")
            self.assertEqual(com1.drain(quiet=0.5), b"", "Alt+H sends nothing")

            # Alt+X ends the program (the window goes before Alt is let go).
            h.xdotool("keydown", "--window", str(wid), "Alt_L")
            h.xdotool("key", "--window", str(wid), "x", check=False)
            self.assertEqual(self.app.wait(30), 0, self.app.errors())
            h.xdotool("keyup", "Alt_L", check=False)
            self.assertFalse(com1.opened_by(self.app))

    def test_alt_s_and_alt_l(self):
        with e2e.Harness() as h:
            self.start(h, None)
            h, wid, com1 = self.h, self.wid, self.com1
            self.wait_title(title(9600), "the default title")
            self.assertFalse(os.path.exists(self.ini))

            alt(h, wid, "s")
            e2e.wait_for(lambda: os.path.exists(self.ini), 20, "the configuration file")
            e2e.wait_for(lambda: self.ini_bytes() == DEFAULT_FILE, 10, "the default file")
            self.assertEqual(self.box(), None, "a successful save shows nothing")
            self.assertEqual(com1.drain(quiet=0.5), b"", "Alt+S sends nothing")
            # F1 = A T CR, made in the STRINGS editor with Alt codes, saved by Alt+S while the
            # editor is still shown: no Mode line then.
            e2e.probe(h, "command", 40052)
            for code in ("65", "84", "13"):
                alt(h, wid, *["KP_" + digit for digit in code])
            alt(h, wid, "s")
            e2e.wait_for(lambda: b"F1" in self.ini_bytes(), 20, "the file with F1")
            self.assertEqual(self.ini_bytes(), DEFAULT_FILE.replace(b"Mode = HEX\r\n", b"")
                             .replace(b"Active\r\n", b"Active\r\nF1 = 41540D\r\n"))
            # Left with Esc, the same save is the 205-byte example.
            h.key(wid, "Escape")
            alt(h, wid, "s")
            e2e.wait_for(lambda: len(self.ini_bytes()) == 205, 20, "the 205-byte file")
            self.assertEqual(self.ini_bytes(), DEFAULT_FILE.replace(
                b"Active\r\n", b"Active\r\nF1 = 41540D\r\n"))
            self.assertEqual(com1.drain(quiet=0.5), b"", "nothing sent from the editor")

            # A changed file: its settings apply and the port is reopened with them.
            with open(self.ini, "wb") as f:
                f.write(e2e.configuration(Port="COM1", Baud=19200) + b"F1 = 5859\r\n")
            alt(h, wid, "l")
            self.wait_title(title(19200), "the loaded rate in the title")
            e2e.wait_for(lambda: com1.termios()["rate"] == 19200, 20, "the pty at 19200")
            h.key(wid, "F1")
            self.assertEqual(com1.read(2), b"XY")

            # A file without its header: the message, and the port stays as it is.
            with open(self.ini, "wb") as f:
                f.write(b"Baud = 4800\r\nF1 = 5A\r\n")
            flushes = com1.input_flush_count()
            alt(h, wid, "l")
            self.assertEqual(e2e.wait_for(self.box, 20, "the message box"),
                             "ILLEGAL CONFIGURATION FILE")
            self.answer_box()
            self.assertEqual(com1.input_flush_count(), flushes, "not reopened")
            self.assertEqual(com1.termios()["rate"], 19200)
            self.assertEqual(h.window_name(wid), title(19200))
            h.key(wid, "F1")
            self.assertEqual(com1.read(2), b"XY", "the failed load changed no string")

            # A file that cannot be written (a folder in its place) is reported.
            os.remove(self.ini)
            os.mkdir(self.ini)
            alt(h, wid, "s")
            self.assertEqual(e2e.wait_for(self.box, 20, "the message box"),
                             "CANNOT WRITE CONFIGURATION FILE")
            self.answer_box()
            shutil.rmtree(self.ini)

    def test_function_key_soak_with_answers(self):
        """Thousands of F1 strings sent by the window thread while the reader thread answers
        received bytes through the same port: every string leaves whole, and no answer lands
        inside one."""
        presses = 3000
        config = e2e.configuration(Port="COM1", Mode="ASCII", Baud=115200) + \
            b"F1 = 4142434445464748\r\nR1 = 3F\r\nA1 = 21\r\n"
        with e2e.Harness() as h:
            self.start(h, config)
            h, wid, com1 = self.h, self.wid, self.com1
            self.wait_title(title(115200), "the title")
            stop = threading.Event()
            asked = [0]

            def ask():
                while not stop.is_set():
                    try:
                        com1.write(b"?")
                    except TimeoutError:
                        return  # the program takes nothing more: the read below reports it
                    asked[0] += 1
                    time.sleep(0.003)

            asker = threading.Thread(target=ask)
            asker.start()
            try:
                h.xdotool("key", "--window", str(wid), "--repeat", str(presses), "--delay", "1",
                          "F1")
                got = com1.read_until(lambda b: b.count(b"ABCDEFGH") >= presses, timeout=300)
            finally:
                stop.set()
                asker.join()
            got += com1.drain(quiet=1)
            answers = got.count(b"!")
            self.assertEqual(re.sub(rb"!", b"", got), b"ABCDEFGH" * presses,
                             "an F1 string broken or interleaved")
            self.assertGreater(answers, 0)
            self.assertLessEqual(answers, asked[0])
            print("%d F1 strings, %d answers to %d questions" % (presses, answers, asked[0]))

    def ini_bytes(self):
        with open(self.ini, "rb") as f:
            return f.read()

    def box(self):
        code, out = e2e.probe(self.h, "box")
        return out.strip() if code == 0 else None

    def answer_box(self):
        code, out = e2e.probe(self.h, "box", "ok")
        self.assertEqual(code, 0, out)
        e2e.wait_for(lambda: self.box() is None, 20, "the box to close")
        self.talvo.focus()


if __name__ == "__main__":
    unittest.main(verbosity=2)
