"""Load and Save Configuration through the real file dialogs (Wine's, GTK's), driven with
clicks and keys: the extension rule, the file as written, the pointer file, a load that reopens
the port, a refused load that changes nothing, a path too long refused inside the dialog, and
the two commands doing nothing while recording."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dialog_support as d  # noqa: E402
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402

STRINGS = "R1 = 41\r\nA1 = 4F4B\r\n"


def title(rate=9600, frame="N-8-1", dtr="OFF"):
    return (e2e.PROGRAM_TITLE + " " * 16 + "COM1  %d-%s" % (rate, frame) + " " * 8 +
            "DTR = %s, RTS = OFF" % dtr)


def saved(rate, dtr):
    """The configuration file as the program writes it for these settings and STRINGS."""
    return ("\r\n\t* TALVO CONFIGURATION LIST *\r\n\r\n"
            "Port = COM1\r\nBaud = %d\r\nData bits = 8\r\nParity = NONE\r\nStop bits = 1\r\n"
            "DTR = %s\r\nRTS = OFF\r\nMode = HEX\r\nCR/LF = Execute\r\nError = Count\r\n"
            "Minimized = Active\r\nR1 = 41\r\nA1 = 4F4B\r\n" % (rate, dtr)).encode()


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ConfigurationDialogs(unittest.TestCase):
    def start(self, h, config):
        self.com1 = h.add_port(1)
        self.talvo, _ = program.start_in_folder(h, config)
        self.folder = self.talvo.folder
        self.pointer = os.path.join(self.folder, "talvo.CFG")
        self.app = self.talvo.proc
        self.wid = self.talvo.window()
        self.com1.wait_lines()
        return self.app, self.wid

    def answers(self):
        """R1 = "A" is answered with A1 = "OK"."""
        self.com1.write(b"A")
        self.assertEqual(self.com1.read(2, timeout=15), b"OK")

    def sends_f1(self, h, wid, expected):
        h.key(wid, "F1")
        self.assertEqual(self.com1.read(len(expected), timeout=15), expected)

    def test_save_with_and_without_the_ini_filter(self):
        with e2e.Harness() as h:
            config = e2e.configuration(Baud=19200, DTR="ON") + STRINGS.encode()
            app, wid = self.start(h, config)
            e2e.wait_for(lambda: h.window_name(wid) == title(19200, dtr="ON"), 30, "the title")

            e2e.choose(h, app, wid, 0, 2)  # FILES, Save Configuration
            d.wait_shown(h, d.SAVE_CONFIGURATION)
            # The dialog proposes the current configuration, the INI filter selected.
            self.assertEqual(d.file_name(h, d.SAVE_CONFIGURATION), "talvo.INI")
            self.assertEqual(d.filter_name(h, d.SAVE_CONFIGURATION),
                             "Configuration files    (*.INI)")
            d.confirm_file(h, d.SAVE_CONFIGURATION, "LAB", 0)
            lab = os.path.join(self.folder, "LAB.INI")
            # The program writes the pointer file after the configuration, into a file it has
            # just created: wait for what it holds, not for its name.
            e2e.wait_for(lambda: os.path.exists(self.pointer) and
                         read(self.pointer) == d.program_path(lab).encode(), 20,
                         "the pointer file to name LAB.INI")
            self.assertEqual(read(lab), saved(19200, "ON"))

            # All files: the name is taken as typed.
            e2e.choose(h, app, wid, 0, 2)
            d.confirm_file(h, d.SAVE_CONFIGURATION, "LAB", 1)
            bare = os.path.join(self.folder, "LAB")
            e2e.wait_for(lambda: read(self.pointer) == d.program_path(bare).encode(), 20,
                         "the pointer file to name LAB")
            self.assertEqual(read(bare), saved(19200, "ON"))

            # A dot in a folder's name does not count (the native program's folder is in
            # ~/.config): LAB typed in the folder DIR.X gets the extension.
            os.makedirs(os.path.join(self.folder, "DIR.X"))
            e2e.choose(h, app, wid, 0, 2)
            d.confirm_file(h, d.SAVE_CONFIGURATION, d.typed_path("DIR.X", "LAB"), 0)
            dotted = os.path.join(self.folder, "DIR.X", "LAB.INI")
            e2e.wait_for(lambda: read(self.pointer) == d.program_path(dotted).encode(), 20,
                         "the pointer file to name DIR.X/LAB.INI")
            self.assertEqual(read(dotted), saved(19200, "ON"))
            self.assertTrue(app.running())

    def test_load_applies_and_a_refused_file_changes_nothing(self):
        with e2e.Harness() as h:
            app, wid = self.start(h, e2e.configuration() + b"R1 = 41\r\nA1 = 5858\r\n")
            e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30, "the title")
            with open(os.path.join(self.folder, "CHANGED.INI"), "wb") as f:
                f.write(e2e.configuration(Baud=19200, Parity="EVEN", DTR="ON") + STRINGS.encode() +
                        b"F1 = 4348\r\n")
            with open(os.path.join(self.folder, "NOHEADER.INI"), "wb") as f:
                f.write(b"Baud = 300\r\nR1 = 41\r\nA1 = 4E4F\r\nF1 = 4E4F\r\n")

            e2e.choose(h, app, wid, 0, 1)  # FILES, Load Configuration
            d.confirm_file(h, d.LOAD_CONFIGURATION, "CHANGED", 0)
            e2e.wait_for(lambda: self.com1.termios()["rate"] == 19200, 20, "the port reopened")
            self.assertEqual(self.com1.termios()["parity"], "EVEN")
            self.com1.wait_lines(dtr=1)
            e2e.wait_for(lambda: h.window_name(wid) == title(19200, "E-8-1", "ON"), 20,
                         "the new settings in the title")
            changed = d.program_path(os.path.join(self.folder, "CHANGED.INI")).encode()
            e2e.wait_for(lambda: os.path.exists(self.pointer) and read(self.pointer) == changed,
                         20, "the pointer file to name CHANGED.INI")
            self.answers()
            self.sends_f1(h, wid, b"CH")
            # The check marks show the loaded settings: 19200, EVEN parity, DTR.
            self.assertEqual(d.menu_marks(h, app, wid, 2), "." * 9 + "x" + "." * 4)
            self.assertEqual(d.menu_marks(h, app, wid, 3), "x... ..x.. x.")
            self.assertEqual(d.menu_marks(h, app, wid, 4), "x.")

            # A file without the header: the message, and nothing changes.
            e2e.choose(h, app, wid, 0, 1)
            d.confirm_file(h, d.LOAD_CONFIGURATION, "NOHEADER", 0)
            d.answer_box(h, "ILLEGAL CONFIGURATION FILE")
            self.assertEqual(read(self.pointer), changed)
            self.assertEqual(h.window_name(wid), title(19200, "E-8-1", "ON"))
            self.answers()
            self.sends_f1(h, wid, b"CH")
            # configPath is CHANGED.INI again: the next dialog proposes it.
            e2e.choose(h, app, wid, 0, 2)
            d.wait_shown(h, d.SAVE_CONFIGURATION)
            self.assertEqual(d.file_name(h, d.SAVE_CONFIGURATION), "CHANGED.INI")
            d.cancel_file(h, d.SAVE_CONFIGURATION)
            self.assertEqual(read(self.pointer), changed)
            self.assertEqual(self.com1.termios()["rate"], 19200)

    def test_a_path_too_long_for_the_dialog_is_refused(self):
        # Typed into Wine's dialog, such a path once ended the program inside the dialog. The
        # native dialog takes it; the program refuses a path longer than its buffer the same
        # way.
        with e2e.Harness() as h:
            app, wid = self.start(h, e2e.configuration())
            e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30, "the title")
            for position, dialog, message in (
                    (2, d.SAVE_CONFIGURATION, "CANNOT WRITE CONFIGURATION FILE"),
                    (1, d.LOAD_CONFIGURATION, "ILLEGAL CONFIGURATION FILE")):
                e2e.choose(h, app, wid, 0, position)
                d.refuse_too_long(h, dialog, message)
                self.assertTrue(app.running(), "the program ended in " + dialog)
                self.assertFalse(os.path.exists(self.pointer))
                self.assertEqual(h.window_name(wid), e2e.DEFAULT_TITLE)
            # The dialog still works after the refusals.
            e2e.choose(h, app, wid, 0, 2)
            d.confirm_file(h, d.SAVE_CONFIGURATION, "LAB", 0)
            e2e.wait_for(lambda: os.path.exists(self.pointer), 20, "the pointer file")
            self.assertTrue(os.path.exists(os.path.join(self.folder, "LAB.INI")))
            self.assertTrue(app.running())

    def test_no_dialog_while_recording(self):
        with e2e.Harness() as h:
            app, wid = self.start(h, e2e.configuration())
            e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30, "the title")
            e2e.choose(h, app, wid, 0, 0)  # FILES, Record to file
            d.confirm_file(h, d.RECORD, "LOG", 1)  # HEX files
            recording = " " + e2e.PROGRAM_TITLE + "    Recording to LOG.HEX"
            e2e.wait_for(lambda: h.window_name(wid) == recording, 20, "the recording title")
            for position, dialog in ((1, d.LOAD_CONFIGURATION), (2, d.SAVE_CONFIGURATION)):
                e2e.choose(h, app, wid, 0, position)
                time.sleep(3)
                self.assertFalse(d.shown(h, dialog), dialog + " opened while recording")
            self.assertFalse(os.path.exists(self.pointer))
            self.assertEqual(h.window_name(wid), recording)


if __name__ == "__main__":
    unittest.main(verbosity=2)
