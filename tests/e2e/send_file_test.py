"""Send file... from the right-click menu through Wine's real open dialog: a 200 KB file to a
peer that reads slowly arrives whole and in order with the progress in the title, then the
summary title comes back; Stop sending mid-file stops it (what arrived is the file's start,
nothing follows) and the title comes back."""
import os
import re
import select
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dialog_support as d  # noqa: E402
import e2e_support as e2e  # noqa: E402
import extras_support as extras  # noqa: E402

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
        exe = e2e.private_program(h, e2e.configuration(Port="COM1", Baud=115200, Mode="ASCII"))
        self.content = bytes((i * 7 + i // 251) & 0xFF for i in range(SIZE))
        with open(os.path.join(os.path.dirname(exe), "data.bin"), "wb") as f:
            f.write(self.content)
        app = h.start(exe)
        wid = h.window_id(app, name="T A L V O")
        e2e.wait_for(lambda: h.window_name(wid) == SUMMARY, 30, "the summary title")
        self.com1.wait_lines()
        cells = extras.Cells(h, wid)
        extras.context_command(h, app, wid, cells, "Send file...")
        d.confirm_file(h, SEND_DIALOG, "data.bin", 0)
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
            e2e.close_popup(h, app, wid, popup)


if __name__ == "__main__":
    unittest.main(verbosity=2)
