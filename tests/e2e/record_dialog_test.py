"""Record to file through the real save dialog (Wine's, GTK's): the name and filter rules, a
second dialog cancelled while a recording runs (the recording goes on), a second file confirmed
(the first is written, the new one starts), Esc stopping a recording, Exit from the menu writing
the running recording, a typed path too long for the dialog (Wine's) or the program (the native
one) refused in the record dialog (the recording intact) while the longest that fits is
recorded to, and the same refusal in the send dialog of the right-click menu."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dialog_support as d  # noqa: E402
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402


def recording(name):
    return " " + e2e.PROGRAM_TITLE + "    Recording to " + name


def dump(data):
    out = b""
    for offset in range(0, len(data), 16):
        out += b"%04X        " % offset
        out += b"".join(b"%02X " % byte for byte in data[offset:offset + 16]) + b"\r\n"
    return out


def start(h):
    """COM1 and the program started in a folder of its own, its window up with the summary
    and the port open: (com1, program, the folder its dialogs open in, window)."""
    com1 = h.add_port(1)
    talvo, folder = program.start_in_folder(h)
    wid = talvo.window()
    e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30, "the title")
    com1.wait_lines()
    return com1, talvo, folder, wid


class RecordDialog(unittest.TestCase):
    def test_cancel_keeps_the_recording_and_a_new_file_writes_the_first(self):
        with e2e.Harness() as h:
            com1, talvo, folder, wid = start(h)
            app = talvo.proc

            # All files: the name as typed, the bytes raw.
            e2e.choose(h, app, wid, 0, 0)
            d.wait_shown(h, d.RECORD)
            self.assertEqual(d.filter_name(h, d.RECORD), "Text files    (*.TXT)")
            d.confirm_file(h, d.RECORD, "RAW", 2)
            e2e.wait_for(lambda: h.window_name(wid) == recording("RAW"), 20, "recording RAW")
            raw = os.path.join(folder, "RAW")
            self.assertEqual(os.path.getsize(raw), 0)  # created; written only at the stop
            first = bytes(range(256)) + b"before the second dialog\r\n"
            com1.write(first)
            time.sleep(1)

            # The dialog again, cancelled: nothing is written, the recording goes on.
            e2e.choose(h, app, wid, 0, 0)
            d.wait_shown(h, d.RECORD)
            com1.write(b"while the dialog is open\r\n")
            time.sleep(1)
            d.cancel_file(h, d.RECORD)
            self.assertEqual(h.window_name(wid), recording("RAW"))
            self.assertEqual(os.path.getsize(raw), 0)
            com1.write(b"after the cancel\r\n")
            time.sleep(1)

            # A new file, LOG with the HEX filter: RAW is written whole, LOG.HEX starts empty.
            e2e.choose(h, app, wid, 0, 0)
            d.confirm_file(h, d.RECORD, "LOG", 1)
            e2e.wait_for(lambda: h.window_name(wid) == recording("LOG.HEX"), 20,
                         "recording LOG.HEX")
            with open(raw, "rb") as f:
                self.assertEqual(f.read(), first + b"while the dialog is open\r\n" +
                                 b"after the cancel\r\n")
            second = b"into the dump\r\n" + bytes([0, 0x7F, 0x80, 0xFF])
            com1.write(second)
            time.sleep(1)

            # Esc stops the recording and writes it; the display is not frozen by that key.
            h.key(wid, "Escape")
            e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 20, "the summary title")
            with open(os.path.join(folder, "LOG.HEX"), "rb") as f:
                self.assertEqual(f.read(), dump(second))

            # Exit from the menu writes the running recording before the process ends.
            e2e.choose(h, app, wid, 0, 0)
            d.confirm_file(h, d.RECORD, "LAST", 2)
            e2e.wait_for(lambda: h.window_name(wid) == recording("LAST"), 20, "recording LAST")
            com1.write(b"the last bytes")
            time.sleep(1)
            d.choose_exit(h, app, wid)
            self.assertEqual(app.wait(30), 0, app.errors())
            with open(os.path.join(folder, "LAST"), "rb") as f:
                self.assertEqual(f.read(), b"the last bytes")

    def test_a_path_too_long_for_the_dialog_keeps_the_recording(self):
        # Typed into Wine's dialog during a recording, such a path once ended the program
        # inside the dialog, and the recording was lost.
        with e2e.Harness() as h:
            com1, talvo, folder, wid = start(h)
            app = talvo.proc
            e2e.choose(h, app, wid, 0, 0)
            d.confirm_file(h, d.RECORD, "FIRST", 2)
            e2e.wait_for(lambda: h.window_name(wid) == recording("FIRST"), 20, "recording FIRST")
            before = bytes(range(256)) * 3 + b"before the long name\r\n"
            com1.write(before)
            time.sleep(1)

            e2e.choose(h, app, wid, 0, 0)
            d.wait_shown(h, d.RECORD)
            com1.write(b"while the dialog is open\r\n")
            d.refuse_too_long(h, d.RECORD, "CANNOT WRITE RECORD FILE")
            self.assertTrue(app.running(), "the program ended in the dialog")
            self.assertEqual(h.window_name(wid), recording("FIRST"))
            com1.write(b"after the refusal\r\n")
            time.sleep(1)
            h.key(wid, "Escape")
            e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 20, "the summary title")
            with open(os.path.join(folder, "FIRST"), "rb") as f:
                self.assertEqual(f.read(), before + b"while the dialog is open\r\n" +
                                 b"after the refusal\r\n")

            # The longest path the dialog and the program take is recorded to.
            typed, longest = d.longest_name(h, folder)
            e2e.choose(h, app, wid, 0, 0)
            d.confirm_file(h, d.RECORD, typed, 2)
            e2e.wait_for(lambda: os.path.exists(longest), 20, "the longest path created")
            com1.write(b"into the longest path")
            time.sleep(1)
            h.key(wid, "Escape")
            e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 20, "the summary title")
            with open(longest, "rb") as f:
                self.assertEqual(f.read(), b"into the longest path")

    def test_a_path_too_long_for_the_send_dialog_is_refused_one_that_fits_is_sent(self):
        # The right-click menu's Send file dialog is the same dialog, with the same guard.
        send = "    FILE TO SEND"
        with e2e.Harness() as h:
            com1, talvo, folder, wid = start(h)
            app = talvo.proc

            def choose_send_file():
                d.context_command(h, app, wid, "Send file...")

            choose_send_file()
            d.refuse_too_long(h, send, "CANNOT READ FILE")
            self.assertTrue(app.running(), "the program ended in the dialog")
            self.assertEqual(h.window_name(wid), e2e.DEFAULT_TITLE)
            # And a name that fits is sent.
            with open(os.path.join(folder, "send.txt"), "wb") as f:
                f.write(b"sent from the file\r\n")
            choose_send_file()
            d.confirm_file(h, send, "send.txt", 0)
            self.assertEqual(com1.read(20, timeout=20), b"sent from the file\r\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
