"""Send file... from the right-click menu through the program's real open dialog (Wine's, or
GTK's in the native program): a 200 KB file to a peer that reads slowly arrives whole and in
order with the progress in the title, then the summary title comes back, and nothing of it is
echoed; Stop sending mid-file stops it (what arrived is the file's start, nothing follows),
the title comes back and the menu offers Send file... again."""
import os
import re
import select
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import extras_support as extras  # noqa: E402
import program  # noqa: E402
import screen_text  # noqa: E402

SEND_DIALOG = "    FILE TO SEND"
SUMMARY = e2e.PROGRAM_TITLE + " " * 16 + "COM1  115200-N-8-1" + " " * 8 + "DTR = OFF, RTS = OFF"
SIZE = 200 * 1024


def progress(title):
    """(sent KB, total KB) of a sending title, or None."""
    match = re.fullmatch(r" " + re.escape(e2e.PROGRAM_TITLE) +
                         r"    Sending data\.bin: (\d+) of (\d+) KB", title)
    return (int(match.group(1)), int(match.group(2))) if match else None


def slow_read(peer, want, per_read, pause, timeout, until=None):
    """Reads from the peer's pty at most `per_read` bytes every `pause` seconds until `want`
    bytes came (or until(got) is true); returns them."""
    got = b""
    end = time.monotonic() + timeout
    while len(got) < want and not (until and until(got)):
        if time.monotonic() > end:
            raise TimeoutError("the peer received %d of %d bytes" % (len(got), want))
        ready, _, _ = select.select([peer._fd], [], [], 0.2)
        if ready:
            try:
                got += os.read(peer._fd, per_read)
            except BlockingIOError:
                pass
        time.sleep(pause)
    return got


class SendFile(unittest.TestCase):
    def start(self, h):
        self.com1 = h.add_port(1)
        talvo = program.start(h, e2e.configuration(Port="COM1", Baud=115200, Mode="ASCII"),
                              env=extras.private_data_home(h) if program.native() else None)
        self.content = bytes((i * 7 + i // 251) & 0xFF for i in range(SIZE))
        with open(os.path.join(talvo.folder, "data.bin"), "wb") as f:
            f.write(self.content)
        app = talvo.proc
        wid = talvo.window()
        e2e.wait_for(lambda: h.window_name(wid) == SUMMARY, 30, "the summary title")
        self.com1.wait_lines()
        cells = extras.Cells(h, wid)
        extras.context_command(h, app, wid, cells, "Send file...")
        extras.choose_file(h, SEND_DIALOG, "data.bin", 0, talvo.folder, saving=False)
        return app, wid, cells

    def test_a_file_to_a_slow_peer_arrives_whole_and_in_order(self):
        with e2e.Harness() as h:
            app, wid, cells = self.start(h)
            titles = set()

            def watch(got):
                titles.add(h.window_name(wid)) if len(got) % 8 == 0 else None
                return False

            got = slow_read(self.com1, SIZE, 512, 0.02, 60, until=watch)
            self.assertEqual(len(got), SIZE)
            if got != self.content:
                self.fail("the file arrived changed (first difference at %d)"
                          % next(i for i in range(SIZE) if got[i] != self.content[i]))
            e2e.wait_for(lambda: h.window_name(wid) == SUMMARY, 20, "the summary title back")
            self.assertEqual(self.com1.drain(quiet=1.0), b"", "nothing after the file")
            shown = sorted(p for p in map(progress, titles) if p)
            self.assertTrue(shown, "no progress title was seen: %s" % titles)
            self.assertTrue(all(total == 200 for _, total in shown), shown)
            self.assertTrue(any(0 < sent < 200 for sent, _ in shown), shown)
            # A sent file is not echoed: no cell shows the sent colour.
            screen = screen_text.Reader(h, wid).look()
            echoed = [(row, column) for row in range(42) for column in range(0, 112, 3)
                      if screen.ink(row, column, e2e.SENT) > 0]
            self.assertEqual(echoed, [], "a sent file is not echoed")
            if program.native():
                self.assertEqual(extras.native_cells(h)[1][0][0][:8], b" " * 8,
                                 "a sent file is not echoed")

    def test_stop_sending_mid_file_stops_it_and_the_title_comes_back(self):
        with e2e.Harness() as h:
            app, wid, cells = self.start(h)
            got = slow_read(self.com1, 30 * 1024, 512, 0.05, 60)
            sent = progress(h.window_name(wid))
            self.assertIsNotNone(sent, h.window_name(wid))
            extras.context_command(h, app, wid, cells, "Stop sending", items=extras.MENU_SENDING)
            e2e.wait_for(lambda: h.window_name(wid) == SUMMARY, 20, "the summary title back")
            got += self.com1.drain(quiet=1.5, timeout=30)
            self.assertLess(len(got), SIZE - 64 * 1024, "the send went on after Stop sending")
            self.assertTrue(got == self.content[:len(got)], "what arrived is not the file's start")
            self.assertEqual(self.com1.drain(quiet=1.5), b"")
            popup = extras.open_menu(h, app, wid, cells)  # Send file... is offered again
            extras.close_menu(h, app, wid, popup)


if __name__ == "__main__":
    unittest.main(verbosity=2)
